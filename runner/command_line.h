#pragma once
// The command line of the `pellora` program.
//
//   pellora [--minimized | -minimized | --tray] [--config-dir DIR] [--signaling URL]
//           [--connect ID [--password-stdin] | pellora://ID] [--set-unattended-password]
//           [--print-id] [--version] [--help]
//
// --minimized, -minimized, --tray: start with the window hidden (the tray item stays).
// --config-dir DIR: settings and secrets of a separate installation kept under DIR.
// --signaling URL: the signaling server for this run (the stored one is kept).
// --connect ID: connect to that desk at start-up; --password-stdin reads the desk's
//   unattended password from the first line of standard input.
// --set-unattended-password: reads a new unattended password (first line of standard input),
//   stores it, switches unattended access on and exits.
// pellora://ID: a desk link (what the desktop hands over when a link is opened); the window
//   asks whether to connect to that desk. The link never connects by itself.
// --print-id: prints this desk's ID and exits (after --set-unattended-password when both are
//   given).
// --version: prints "pellora <version>" and exits.

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace pellora {

struct CommandLineOptions {
    bool startHidden = false;
    QString configDir;  // "" = the standard location
    std::optional<QString> signalingUrl;
    std::optional<QString> connectId;  // a valid desk ID
    std::optional<QString> linkId;     // the desk ID of a pellora:// link
    bool passwordFromStdin = false;
    bool setUnattendedPassword = false;
    bool printId = false;
    bool version = false;
    bool help = false;

    // True when the program does its job and exits without a window.
    bool isCommandOnly() const { return setUnattendedPassword || printId || version || help; }
};

struct CommandLineError {
    QString message;  // what is wrong, e.g. "--config-dir needs a value"
};

using CommandLineResult = std::variant<CommandLineOptions, CommandLineError>;

// Parses the arguments after the program name. Every argument must be one of the options
// above (the toolkit's own options have been taken out before: withoutToolkitOptions).
CommandLineResult parseCommandLine(const QStringList& arguments);

// `arguments` without the toolkit's own options (-platform NAME, -display NAME, -style NAME,
// -reverse, ..., also spelt with two dashes), which the toolkit reads itself. Lets the
// program check its command line before it opens a display.
QStringList withoutToolkitOptions(const QStringList& arguments);

// The usage line, "Usage: pellora [options]" with every option.
QString commandLineUsage();

// The desk ID of a pellora:// link, normalized; nothing when `argument` is not a link to a desk.
// Takes the forms a browser or the desktop may pass: "pellora://123456789",
// "pellora://123 456 789" (also with its spaces written %20) and a trailing "/"; the scheme in
// any case.
std::optional<QString> deskIdFromLink(const QString& argument);

// "pellora <version>", what --version prints.
QString versionLine();

}  // namespace pellora
