#pragma once

#include <QStringList>

#include <variant>

// What the command line asks for.
struct CommandLine
{
    // Open the panel as soon as the app is up (a running instance is asked anyway).
    bool show = false;
};

// Reads the arguments. --version and --help are answered here (standard output, status 0); an unknown option
// or a stray argument prints the error and the help to standard error (status 2). Either way the app goes no
// further: the answer is the status to exit with. Otherwise, what to do.
[[nodiscard]] std::variant<CommandLine, int> parseCommandLine(const QStringList &arguments);
