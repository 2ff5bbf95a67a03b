/*
 * Tests how parseServerOptions turns a command line and a configuration file into ServerOptions.
 * The helpers build an argv, write a temporary file whose path replaces "@" in the arguments, and
 * collect flag names from the usage text. Most tests are tables of cases: accepted input is judged
 * by the resulting fields, refused input by empty options and a message. The last test reads the
 * packaged configuration file and manual page and holds them against the parser and the usage
 * text, so a new flag needs an entry in the manual page too.
 */
#include "server_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "signal_test_harness.h"

namespace pellora {
namespace {

using testing::readFile;
using testing::TempDir;

// The pointers in argv point into the strings of args, which is taken by value and so lives until
// the call returns. The leading program name fills argv[0], which the parser skips; without it the
// first real argument would be lost.
ParsedOptions parse(std::vector<std::string> args) {
    std::vector<const char*> argv{"pellora-signal"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return parseServerOptions(static_cast<int>(argv.size()), argv.data());
}

// Writes `text` as a configuration file and parses `args`, where "@" stands for its path.
ParsedOptions parseWithConfig(const TempDir& dir, const std::string& text,
                              std::vector<std::string> args) {
    // The error test rebuilds this same path with dir.file("signal.conf") to compare whole
    // messages, so the name must stay the same in both places.
    const std::string path = dir.file("signal.conf");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before parse reads it. Binary mode keeps "\r\n" in a case exactly as written.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // Replaces "@" anywhere in an argument, so both "--config", "@" and "--config=@" work. Only
    // the arguments are changed: an "@" inside the file's text, as in a Redis URL, stays.
    for (auto& a : args) a = std::regex_replace(a, std::regex("@"), path);
    return parse(args);
}

// The flags the usage text lists, without their dashes.
std::set<std::string> flagsInUsage() {
    // A set, so that a flag listed twice counts once and the names can be looked up from the
    // manual page side.
    std::set<std::string> flags;
    // The regex iterator keeps pointing into this string, so it needs a named variable that
    // outlives the loop.
    const std::string usage = serverUsage();
    // Matches only a flag that starts a line after exactly two spaces; a flag mentioned inside a
    // description is not counted. The name ends at the first character that is neither a
    // lower-case letter nor "-".
    const std::regex flag(R"(\n  --([a-z-]+))");
    for (std::sregex_iterator it(usage.begin(), usage.end(), flag), end; it != end; ++it) {
        flags.insert((*it)[1]);
    }
    return flags;
}

TEST(ServerOptions, DefaultsAndFlags) {
    auto d = parse({});
    ASSERT_TRUE(d.options);
    EXPECT_EQ(d.options->listenHost, "127.0.0.1");
    EXPECT_EQ(d.options->listenPort, 8787);
    EXPECT_EQ(d.options->idleTimeout, std::chrono::milliseconds(60000));
    EXPECT_NE(d.options->dbPath.find("Pellora"), std::string::npos);

    // Mixes "--flag value" with "--flag=value", and gives --listen twice to show that the last one
    // replaces the first, while --stun collects both values in order. The brackets of "[::1]:0"
    // are not part of the stored host. The secret file is there because --turn alone is refused.
    auto o = parse({"--listen", "0.0.0.0:9000", "--stun", "stun:a", "--stun=stun:b", "--turn",
                    "turn:t", "--turn-secret-file", "/s", "--idle-timeout-ms", "250",
                    "--rate-limit=7", "--threads", "3", "--listen", "[::1]:0"});
    ASSERT_TRUE(o.options) << o.message;
    EXPECT_EQ(o.options->listenHost, "::1");
    EXPECT_EQ(o.options->listenPort, 0);
    EXPECT_EQ(o.options->stunUrls, (std::vector<std::string>{"stun:a", "stun:b"}));
    EXPECT_EQ(o.options->idleTimeout, std::chrono::milliseconds(250));
    EXPECT_EQ(o.options->rateLimitMessages, 7u);
    EXPECT_EQ(o.options->threads, 3u);

    // The limits against hostile clients: on by default, each a flag.
    EXPECT_EQ(d.options->idExpiry, std::chrono::hours(24 * 180));
    EXPECT_EQ(d.options->maxConnectionsPerAddress, 256u);
    EXPECT_EQ(d.options->registerTimeout, std::chrono::milliseconds(15000));
    EXPECT_EQ(d.options->statsInterval, std::chrono::milliseconds(0));
    // The expiry is given in days and may be a fraction: 0.5 days is expected to become 12 hours.
    auto limits = parse({"--id-expiry-days", "0.5", "--max-connections-per-address", "3",
                         "--presence-ids-per-minute=400", "--redis-password-file", "/run/pw"});
    ASSERT_TRUE(limits.options) << limits.message;
    EXPECT_EQ(limits.options->idExpiry, std::chrono::hours(12));
    EXPECT_EQ(limits.options->maxConnectionsPerAddress, 3u);
    EXPECT_EQ(limits.options->presenceIdsPerMinute, 400u);
    EXPECT_EQ(limits.options->redisPasswordFile, "/run/pw");
    EXPECT_EQ(parse({"--id-expiry-days", "0"}).options->idExpiry.count(), 0);  // keep forever
}

TEST(ServerOptions, RejectsBadInputWithAReason) {
    // Each row must fail by itself. Some rows are well formed but incomplete: --tls-cert without a
    // key, and --turn without its secret file.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--listen"},
        {"--listen", "nohostport"},
        {"--listen", "1.2.3.4:99999"},
        {"--idle-timeout-ms", "-5"},
        {"--idle-timeout-ms", "abc"},
        {"--max-connections", "0"},
        {"--tls-cert", "c.pem"},
        {"--turn", "turn:t"},
        {"--redis", "redis://:secret@127.0.0.1:6379"},  // a password belongs in a file
        {"--id-expiry-days", "-1"},
        {"--id-expiry-days", "nan"},
        {"--max-connections-per-address", "0"},
        {"--presence-ids-per-minute", "0"},
        {"--register-timeout-ms", "0"},
    };
    for (const auto& args : bad) {
        auto r = parse(args);
        EXPECT_FALSE(r.options) << args[0];
        EXPECT_FALSE(r.message.empty()) << args[0];
    }
    EXPECT_TRUE(parse({"--help"}).help);
    // A valid --listen before --version still yields no options, so a caller that starts only when
    // options are set does not start here.
    auto version = parse({"--listen", "0.0.0.0:1", "--version"});
    EXPECT_TRUE(version.version);
    EXPECT_FALSE(version.options);
}

TEST(ServerOptions, ConfigFileSetsWhatFlagsSetAndFlagsWin) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> args;
        // Runs only once the options are known to be present, so a check can take them by
        // reference without testing first.
        std::function<void(const ServerOptions&)> check;
    };
    const std::vector<Case> cases = {
        {"a flag wins over the file, the file fills in the rest",
         "listen = 0.0.0.0:9000\nidle-timeout-ms = 500\nrate-limit = 9\n",
         {"--config", "@", "--listen", "127.0.0.1:0"},
         [](const ServerOptions& o) {
             EXPECT_EQ(o.listenHost, "127.0.0.1");
             EXPECT_EQ(o.listenPort, 0);
             EXPECT_EQ(o.idleTimeout, std::chrono::milliseconds(500));
             EXPECT_EQ(o.rateLimitMessages, 9u);
         }},
        {"the flag wins also when it comes before --config",
         "idle-timeout-ms = 500\n",
         {"--idle-timeout-ms=70", "--config=@"},
         [](const ServerOptions& o) { EXPECT_EQ(o.idleTimeout, std::chrono::milliseconds(70)); }},
        {"comments, blank lines, spaces and CRLF line ends are skipped",
         "# a comment\n\n   # an indented comment\r\n\t listen=  [::1]:7000  \r\n\r\nthreads = 2",
         {"--config", "@"},
         [](const ServerOptions& o) {
             // The file of this case ends without a line break after "threads = 2", so the last
             // line must count as well.
             EXPECT_EQ(o.listenHost, "::1");
             EXPECT_EQ(o.listenPort, 7000);
             EXPECT_EQ(o.threads, 2u);
         }},
        {"a file of comments leaves the defaults",
         "# listen = 0.0.0.0:1\n#verbose = true\n",
         {"--config", "@"},
         [](const ServerOptions& o) {
             EXPECT_EQ(o.listenHost, "127.0.0.1");
             EXPECT_EQ(o.listenPort, 8787);
             EXPECT_FALSE(o.verbose);
         }},
        {"a repeated list key adds to the list",
         "stun = stun:a\nturn = turn:t\nstun = stun:b\nturn-secret-file = /s\n",
         {"--config", "@"},
         [](const ServerOptions& o) {
             EXPECT_EQ(o.stunUrls, (std::vector<std::string>{"stun:a", "stun:b"}));
             EXPECT_EQ(o.turnUrls, (std::vector<std::string>{"turn:t"}));
         }},
        {"a list on the command line replaces the file's, other lists stay",
         "stun = stun:a\nstun = stun:b\nturn = turn:t\nturn-secret-file = /s\n",
         {"--stun", "stun:c", "--config", "@", "--stun=stun:d"},
         [](const ServerOptions& o) {
             // The --stun flags stand on both sides of --config, yet both are kept in command-line
             // order and the file's stun:a and stun:b are gone.
             EXPECT_EQ(o.stunUrls, (std::vector<std::string>{"stun:c", "stun:d"}));
             EXPECT_EQ(o.turnUrls, (std::vector<std::string>{"turn:t"}));
         }},
        {"true and false, and a log level flag wins over the file's",
         "verbose = true\n",
         {"--config", "@", "--quiet"},
         [](const ServerOptions& o) {
             // The file turns verbose on, then --quiet is applied after it and must also clear
             // verbose.
             EXPECT_TRUE(o.quiet);
             EXPECT_FALSE(o.verbose);
         }},
        {"a later false undoes an earlier true",
         "quiet = true\nverbose = true\nverbose = false\n",
         {"--config", "@"},
         [](const ServerOptions& o) {
             // Step by step: quiet is set, verbose = true clears it, and verbose = false then
             // clears only verbose. Quiet does not come back, so both end up false.
             EXPECT_FALSE(o.verbose);
             EXPECT_FALSE(o.quiet);  // verbose = true came after it
         }},
        {"paths and the Redis URL",
         "db = /var/lib/pellora-signal/ownership.db\nredis = redis://10.0.0.5:6379/2\n"
         "redis-password-file = /run/credentials/x/redis\n",
         {"--config", "@"},
         [](const ServerOptions& o) {
             EXPECT_EQ(o.dbPath, "/var/lib/pellora-signal/ownership.db");
             EXPECT_EQ(o.redisUrl, "redis://10.0.0.5:6379/2");
             EXPECT_EQ(o.redisPasswordFile, "/run/credentials/x/redis");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so no case sees the file of another.
        TempDir dir;
        auto r = parseWithConfig(dir, c.file, c.args);
        ASSERT_TRUE(r.options) << r.message;
        c.check(*r.options);
    }
}

TEST(ServerOptions, ConfigFileErrorsNameTheFileAndLineAndStopTheStart) {
    struct Case {
        std::string file;
        std::string error;  // after "FILE:"
        // Rows that leave this out load just the file; the last row sets its own to put a flag
        // before --config.
        std::vector<std::string> args = {"--config", "@"};
    };
    const std::vector<Case> cases = {
        {"listen = 0.0.0.0:1\nbogus = 1\n", "2: unknown setting bogus"},
        {"\n\ndb =\n", "3: missing value for db"},
        {"# just the name\nverbose\n", "2: missing value for verbose"},
        {"idle-timeout-ms = 12x\n", "1: invalid value for idle-timeout-ms: 12x"},
        {"max-connections = -1\n", "1: invalid value for max-connections: -1"},
        {"listen = 1.2.3.4:99999\n", "1: invalid value for listen: 1.2.3.4:99999"},
        {"verbose = yes\n", "1: invalid value for verbose: yes"},
        {"= 5\n", "1: a setting without a name"},
        {"--listen = 0.0.0.0:1\n", "1: unknown setting --listen"},
        {"config = /etc/other.conf\n", "1: unknown setting config"},
        // A secret is never a setting: only the file that holds it is.
        {"turn-secret = hunter2\n", "1: unknown setting turn-secret"},
        {"redis-password = hunter2\n", "1: unknown setting redis-password"},
        // The file is checked whole, also where a flag would override the bad line.
        {"idle-timeout-ms = soon\n",
         "1: invalid value for idle-timeout-ms: soon",
         {"--idle-timeout-ms", "5", "--config", "@"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        auto r = parseWithConfig(dir, c.file, c.args);
        EXPECT_FALSE(r.options);
        EXPECT_TRUE(r.configFileError);
        EXPECT_EQ(r.message, dir.file("signal.conf") + ":" + c.error);
    }

    TempDir dir;
    // The file is never created, so opening it must fail, and the message ends with the system's
    // own error text.
    auto missing = parse({"--config", dir.file("absent.conf")});
    EXPECT_FALSE(missing.options);
    EXPECT_EQ(missing.message, "cannot read the configuration file " + dir.file("absent.conf") +
                                   ": No such file or directory");
    // An empty name gives the path of the directory itself, which must be refused with its own
    // reason.
    auto directory = parse({"--config", dir.file("")});
    EXPECT_FALSE(directory.options);
    EXPECT_NE(directory.message.find("it is a directory"), std::string::npos) << directory.message;

    // A password in the URL is refused from the file as from the command line.
    auto url = parseWithConfig(dir, "redis = redis://:pw@127.0.0.1:6379\n", {"--config", "@"});
    EXPECT_FALSE(url.options);
    EXPECT_TRUE(url.configFileError);
    EXPECT_NE(url.message.find("must not carry a password"), std::string::npos) << url.message;

    EXPECT_EQ(parse({"--config"}).message, "missing value for --config");
    // An empty file is a valid configuration, so the repeated --config is the only thing left to
    // refuse, even though both name the same file.
    EXPECT_EQ(parseWithConfig(dir, "", {"--config", "@", "--config=@"}).message,
              "--config given twice");
}

// The configuration file and manual page that the package installs, against the flags.
TEST(ServerOptions, ShippedConfigFileAndManualPageMatchTheFlags) {
    const std::string configPath =
        std::string(PELLORA_PACKAGING_DIR) + "/config/pellora-signal.conf";
    const std::string config = readFile(configPath);
    // Stops here on an empty text, since the steps below would find no examples in it to check.
    ASSERT_FALSE(config.empty()) << configPath;

    // As shipped: the defaults, with the database in the service's state directory.
    auto shipped = parse({"--config", configPath});
    ASSERT_TRUE(shipped.options) << shipped.message;
    EXPECT_EQ(shipped.options->listenHost, "127.0.0.1");
    EXPECT_EQ(shipped.options->listenPort, 8787);
    EXPECT_EQ(shipped.options->dbPath, "/var/lib/pellora-signal/ownership.db");
    EXPECT_TRUE(shipped.options->redisUrl.empty());

    // Every commented-out example is a valid setting once uncommented.
    const std::regex example(R"(^#([a-z-]+ = .*)$)", std::regex::multiline);
    // An example has its key right after "#" and " = " behind it, so prose written as "# text"
    // does not match. The key is the part before the first space.
    std::set<std::string> exampleKeys;
    for (std::sregex_iterator it(config.begin(), config.end(), example), end; it != end; ++it) {
        const std::string line = (*it)[1];
        exampleKeys.insert(line.substr(0, line.find(' ')));
    }
    TempDir dir;
    // "$1" keeps the line without its "#". All examples are switched on at once, so they must be
    // valid together and not just one by one.
    auto uncommented =
        parseWithConfig(dir, std::regex_replace(config, example, "$1"), {"--config", "@"});
    EXPECT_TRUE(uncommented.options) << uncommented.message;
    for (const char* key : {"listen", "tls-cert", "tls-key", "stun", "turn", "turn-secret-file",
                            "redis", "redis-password-file"}) {
        EXPECT_TRUE(exampleKeys.count(key)) << key << " is not in the shipped file";
    }

    // The manual page describes every flag and no other.
    const std::string manPath = std::string(PELLORA_PACKAGING_DIR) + "/man/pellora-signal.1";
    const std::string man = readFile(manPath);
    ASSERT_FALSE(man.empty()) << manPath;
    const std::set<std::string> flags = flagsInUsage();
    // Guards the pattern in flagsInUsage: if the layout of the usage text changed and few flags
    // were found, the comparison below would prove little.
    EXPECT_GT(flags.size(), 30u);
    std::set<std::string> described;
    // In the page's source a dash is written "\-", so an entry is a line that starts with .B, .BI
    // or .BR and then "\-\-name". Flags mentioned elsewhere in a line are not taken as described.
    const std::regex entry(R"(^\.(?:B|BI|BR) \\-\\-((?:[a-z]|\\-)+))", std::regex::multiline);
    for (std::sregex_iterator it(man.begin(), man.end(), entry), end; it != end; ++it) {
        // Turns the escaped name back into the flag's spelling: "idle\-timeout\-ms" becomes
        // "idle-timeout-ms".
        described.insert(std::regex_replace((*it)[1].str(), std::regex(R"(\\-)"), "-"));
    }
    // The two loops check both directions: the first finds flags the page lacks, the second finds
    // entries for flags that the usage text does not list.
    for (const auto& flag : flags) EXPECT_TRUE(described.count(flag)) << "--" << flag;
    for (const auto& name : described) EXPECT_TRUE(flags.count(name)) << "--" << name;
}

}  // namespace
}  // namespace pellora
