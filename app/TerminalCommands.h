#pragma once

#include "platform/ProcessHandle.h"
#include "scanner/PortOwners.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

// What a command from the terminal is wired to. Left as they are, each is the real one; tests bring their own.
struct TerminalSetup
{
    PortOwnersSetup owners;
    Signalling signalling;
    QString preferencesPath; // empty: the app's own preferences, where the kill history lives
    // Where the answer and the complaints go: standard output and standard error.
    std::function<void(const QByteArray &)> out;
    std::function<void(const QByteArray &)> err;
    // Whether someone at a terminal could answer polkit's agent; none: standard input is a terminal.
    std::optional<bool> interactive;
};

// The exit statuses of the subcommands.
namespace TerminalStatus {
inline constexpr int done = 0;
inline constexpr int failed = 1; // a stop failed, or a port is still in use
inline constexpr int nothingListens = 2;
inline constexpr int badUsage = 64; // EX_USAGE
} // namespace TerminalStatus

// Whether the arguments (the program's first) name a subcommand: "ls", "who" or "free".
[[nodiscard]] bool isTerminalCommand(const QStringList &arguments);

// Runs the subcommand the arguments name, the program's name first; resolves to the exit status. Needs a
// QCoreApplication and its event loop.
[[nodiscard]] QCoro::Task<int> runTerminalCommand(QStringList arguments, TerminalSetup setup = {});

// The whole run of a subcommand from main(): no GUI platform, no single-instance lock, nothing sent anywhere.
[[nodiscard]] int terminalMain(int argc, char *argv[]);
