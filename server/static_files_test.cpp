// The web client's files: which targets reach which file, and what the real server sends.

#include "static_files.h"

#include <gtest/gtest.h>

#include <boost/beast/http.hpp>

#include "signal_test_harness.h"

namespace pellora::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

// root/ holds the site; a secret lies beside it, and links inside point out and in.
struct Site {
    // `dir` is already constructed when this body runs, although it is declared last. The secret
    // is written outside root(), so a target can reach it only by climbing out or through
    // link-out.txt.
    Site() {
        fs::create_directories(root() / "sub");
        fs::create_directories(root() / ".git");
        write(root() / "index.html", "<!doctype html><title>t</title>");
        write(root() / "app.js", "export const x = 1;\n");
        write(root() / "sub/index.html", "sub page");
        write(root() / "sub/style.CSS", "body{}");
        write(root() / ".git/config", "hidden");
        write(root() / "a b.txt", "spaced");
        write(fs::path(dir.file("secret.txt")), "SECRET");
        fs::create_symlink(dir.file("secret.txt"), root() / "link-out.txt");
        fs::create_symlink(root() / "app.js", root() / "link-in.js");
    }
    fs::path root() const { return fs::path(dir.file("root")); }
    static void write(const fs::path& file, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next call. Binary mode keeps the byte count equal to the string's length.
        std::ofstream(file, std::ios::binary) << text;
    }
    TempDir dir;
};

// Calls reply() directly, without a server. The refused targets fail at different stages:
// malformed escapes, NULs, dot names and empty segments in the text checks, a missing name when
// the path is resolved, link-out.txt in the root comparison, and the folder "/sub" in the
// regular-file check. A change to one stage should keep rows that reach it.
TEST(StaticFiles, TargetsReachOnlyFilesBelowTheRoot) {
    Site site;
    StaticFiles files(site.root());
    struct Case {
        const char* target;
        const char* file;  // below the root; null: not found
        const char* type = "";
    };
    // The file column holds the resolved name, so "/link-in.js" expects app.js. "/%2Fetc%2Fpasswd"
    // decodes to "//etc/passwd" and must fail for the same empty first segment.
    const Case cases[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/index.html?v=2#top", "index.html", "text/html; charset=utf-8"},
        {"/app.js", "app.js", "text/javascript; charset=utf-8"},
        {"/sub/", "sub/index.html", "text/html; charset=utf-8"},
        {"/sub/style.CSS", "sub/style.CSS", "text/css; charset=utf-8"},
        {"/a%20b.txt", "a b.txt", "text/plain; charset=utf-8"},
        {"/link-in.js", "app.js", "text/javascript; charset=utf-8"},
        {"/missing.js", nullptr},
        {"/sub", nullptr},  // a folder
        {"/../secret.txt", nullptr},
        {"/sub/../../secret.txt", nullptr},
        {"/%2e%2e/secret.txt", nullptr},
        {"/sub/%2E%2E%2F%2E%2E%2Fsecret.txt", nullptr},
        {"/..%5csecret.txt", nullptr},
        {"/sub/./index.html", nullptr},
        {"/link-out.txt", nullptr},
        {"/.git/config", nullptr},
        {"//etc/passwd", nullptr},
        {"/%2Fetc%2Fpasswd", nullptr},
        {"/index.html%00.js", nullptr},
        {"/%zz", nullptr},
        {"/%2", nullptr},
        {"index.html", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const StaticReply reply = files.reply("GET", c.target);
        if (c.file == nullptr) {
            EXPECT_EQ(reply.status, http::status::not_found) << c.target;
            // A refusal must also leave the file unset, so that no path goes along with the 404.
            EXPECT_FALSE(reply.file) << c.target;
            continue;
        }
        // Has to be an ASSERT: the next line dereferences reply.file, which is empty for an error.
        ASSERT_EQ(reply.status, http::status::ok) << c.target;
        // reply() returns a canonical path, so the expected one is resolved too; otherwise a
        // temporary folder reached through a link would fail the comparison.
        EXPECT_EQ(*reply.file, fs::canonical(site.root() / c.file)) << c.target;
        EXPECT_EQ(reply.size, fs::file_size(site.root() / c.file)) << c.target;
        auto type = std::find_if(reply.headers.begin(), reply.headers.end(),
                                 [](const auto& h) { return h.first == "Content-Type"; });
        ASSERT_NE(type, reply.headers.end()) << c.target;
        EXPECT_EQ(type->second, c.type) << c.target;
    }
    // "/" is servable with GET, so the 405 can come only from the method.
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
        const StaticReply reply = files.reply(method, "/");
        EXPECT_EQ(reply.status, http::status::method_not_allowed) << method;
        EXPECT_FALSE(reply.file);
    }
    // Only the name counts for the media type; neither of these files exists.
    EXPECT_EQ(mediaTypeFor("x.bin"), "application/octet-stream");
    EXPECT_EQ(mediaTypeFor("worklet.mjs"), "text/javascript; charset=utf-8");
    // The two throws come from different places: a missing path fails while it is made canonical,
    // and app.js resolves but fails the folder check.
    EXPECT_THROW(StaticFiles(site.root() / "missing"), fs::filesystem_error);
    EXPECT_THROW(StaticFiles(site.root() / "app.js"), fs::filesystem_error);
}

// One HTTP request to the server; HEAD answers are read without a body.
http::response<http::string_body> request(int port, http::verb method, const std::string& target) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    // 11 stands for HTTP/1.1, which requires the Host header set below. The target goes out as
    // given, so an escaped ".." reaches the server undecoded.
    http::request<http::empty_body> req(method, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A HEAD answer carries a Content-Length but no body. Without the skip, the parser would wait
    // for bytes that never come.
    parser.skip(method == http::verb::head);
    boost::system::error_code ec;
    http::read(stream, buffer, parser, ec);
    return parser.release();
}

// Runs the real server and checks that what reply() decides arrives as HTTP, then that a desk can
// still register over the same port.
TEST(StaticFilesServer, ServesTheSiteBesideTheWebSocketPath) {
    Site site;
    SignalServer server({"--web-root", site.root().string()}, site.dir);
    ASSERT_TRUE(server.ok()) << server.log();

    auto page = request(server.port(), http::verb::get, "/");
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(page.body(), "<!doctype html><title>t</title>");
    EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
    const std::string policy(page["Content-Security-Policy"]);
    // Looks for single rules rather than the whole string, so directives can be added or reordered
    // without breaking the test.
    for (const char* rule : {"default-src 'none'", "script-src 'self'", "connect-src 'self'",
                             "frame-ancestors 'none'", "base-uri 'none'"}) {
        EXPECT_NE(policy.find(rule), std::string::npos) << rule << " in " << policy;
    }
    EXPECT_EQ(page["X-Content-Type-Options"], "nosniff");

    auto head = request(server.port(), http::verb::head, "/app.js");
    EXPECT_EQ(head.result(), http::status::ok);
    // The length of "export const x = 1;\n", 19 characters and the newline: HEAD must announce the
    // size that GET would send.
    EXPECT_EQ(head[http::field::content_length], "20");
    EXPECT_TRUE(head.body().empty());
    EXPECT_EQ(head[http::field::content_type], "text/javascript; charset=utf-8");

    auto post = request(server.port(), http::verb::post, "/");
    EXPECT_EQ(post.result(), http::status::method_not_allowed);
    EXPECT_EQ(post[http::field::allow], "GET, HEAD");
    auto escape = request(server.port(), http::verb::get, "/%2e%2e/secret.txt");
    EXPECT_EQ(escape.result(), http::status::not_found);
    EXPECT_EQ(escape.body().find("SECRET"), std::string::npos);
    // A plain GET on the WebSocket path asks for an upgrade. A 404 here would mean the path had
    // been looked up as a file.
    EXPECT_EQ(request(server.port(), http::verb::get, "/ws").result(),
              http::status::upgrade_required);

    Client desk;
    ASSERT_TRUE(desk.connect(server.port()));
    desk.send(registerMessage(kAlice, secretFor('a')));
    auto reply = desk.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["type"], "registered");
}

TEST(StaticFilesServer, NoWebServesOnlyTheWebSocketAndABadRootIsRefused) {
    Site site;
    // The root given here is valid and has an index.html, so the 404 below shows that --no-web
    // wins over --web-root.
    SignalServer off({"--web-root", site.root().string(), "--no-web"}, site.dir, "off");
    ASSERT_TRUE(off.ok()) << off.log();
    EXPECT_EQ(request(off.port(), http::verb::get, "/").result(), http::status::not_found);
    Client desk;
    EXPECT_TRUE(desk.connect(off.port()));

    // Built in the tree, the server serves the tree's own client without being told.
    SignalServer byDefault({}, site.dir, "default");
    ASSERT_TRUE(byDefault.ok()) << byDefault.log();
    auto page = request(byDefault.port(), http::verb::get, "/");
    EXPECT_EQ(page.result(), http::status::ok);
    // Site's index.html has other content, so a match shows that the tree's page was served and
    // not the one in the temporary folder.
    EXPECT_EQ(page.body(), readFile(std::string(PELLORA_SOURCE_WEB_DIR) + "/index.html"));

    const std::string missing = site.dir.file("nowhere");
    // Started as a bare process because the exit code is what counts. Port 0 lets the system pick
    // a free one, so a port already in use cannot be the cause of the failure.
    ChildProcess bad({PELLORA_SIGNAL_BINARY, "--listen", "127.0.0.1:0", "--db",
                      site.dir.file("bad.db"), "--web-root", missing},
                     site.dir.file("bad.log"));
    EXPECT_EQ(bad.waitExit(10s * waitScale()), 1);
    // The message must name the folder; the exit code alone would also fit other start-up
    // failures.
    EXPECT_NE(
        readFile(site.dir.file("bad.log")).find("cannot serve the web client from " + missing),
        std::string::npos)
        << readFile(site.dir.file("bad.log"));
}

}  // namespace
}  // namespace pellora::testing
