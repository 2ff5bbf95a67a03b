#include "command_jobs.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "core/app_settings.h"
#include "core/settings_location.h"

namespace pellora {

namespace {

constexpr int kMinimumPasswordLength = 8;

void printError(const QString& text) {
    std::fprintf(stderr, "pellora: %s\n", qUtf8Printable(text));
}

QCoro::Task<> runJobs(CommandLineOptions options, std::optional<QString> password, int* exitCode) {
    *exitCode = 1;
    try {
        AppSettings settings{SettingsLocation(options.configDir)};
        co_await settings.load();
        if (options.setUnattendedPassword) {
            co_await settings.setUnattendedPassword(*password, true);
            if (!settings.unattendedEnabled()) {
                printError(QStringLiteral("unattended access could not be switched on"));
                co_return;
            }
        }
        if (options.printId) {
            std::fprintf(stdout, "%s\n", qUtf8Printable(settings.deviceId()));
            std::fflush(stdout);
        }
        *exitCode = 0;
    } catch (const std::exception& error) {
        printError(QString::fromUtf8(error.what()));
    }
}

}  // namespace

std::optional<QString> readSecretLine() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return QString::fromStdString(line);
}

int runCommandJobs(const CommandLineOptions& options) {
    std::optional<QString> password;
    if (options.setUnattendedPassword) {
        password = readSecretLine();
        if (!password || password->isEmpty()) {
            printError(QStringLiteral("no password on standard input"));
            return 1;
        }
        if (password->size() < kMinimumPasswordLength) {
            printError(QStringLiteral("Use at least 8 characters."));
            return 1;
        }
    }
    int exitCode = 1;
    bool done = false;
    QTimer::singleShot(0, [&] {
        [](CommandLineOptions opts, std::optional<QString> pass, int* code,
           bool* finished) -> QCoro::Task<> {
            co_await runJobs(std::move(opts), std::move(pass), code);
            *finished = true;
            QCoreApplication::exit(0);
        }(options, password, &exitCode, &done);
    });
    if (!done) QCoreApplication::exec();
    return exitCode;
}

}  // namespace pellora
