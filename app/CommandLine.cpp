/*
 * Parses only the tray app's own options with Qt's parser: -h/--help, -v/--version and --show.
 * Help and version are printed here and become exit status 0, and every parse failure or
 * positional word prints its error and the help to standard error and becomes status 2. Only a
 * clean parse yields a CommandLine.
 */
#include "app/CommandLine.h"

#include "backend/DeploymentConfig.h"

#include <QCommandLineParser>

#include <cstdio>

std::variant<CommandLine, int> parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Kestrum lists the local processes that listen on TCP ports, from the tray.\n"
        "\n"
        "From a terminal (see kestrum COMMAND --help):\n"
        "  kestrum ls           List every listening TCP socket.\n"
        "  kestrum who PORT...  Show what listens on those ports.\n"
        "  kestrum free PORT... Stop what listens on those ports, and check they are free."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    const QCommandLineOption show(QStringLiteral("show"),
                                  QStringLiteral("Open the panel (of the Kestrum already running, if there is one)."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(show);

    // The help names the program as it was started.
    const QStringList args = arguments.isEmpty() ? QStringList{QStringLiteral("kestrum")} : arguments;
    // Asked before the application exists, Qt's help has no program name of its own.
    const QString helpText = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("kestrum"));
    // A stray word is named by the first of them, for example `kestrum ls` gives "Unexpected
    // argument 'ls'."; otherwise the parser's own error text is shown.
    if (!parser.parse(args) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.positionalArguments().isEmpty()
            ? parser.errorText()
            : QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
        std::fprintf(stderr, "%s\n\n%s", qPrintable(error), qPrintable(helpText));
        return 2;
    }
    // Help is checked before version, so `--help --version` prints only the help.
    if (parser.isSet(help)) {
        std::printf("%s", qPrintable(helpText));
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("kestrum %s\n", qPrintable(AppVersion::shortVersion()));
        return 0;
    }
    // Reached only when neither help nor version was asked for.
    return CommandLine{.show = parser.isSet(show)};
}
