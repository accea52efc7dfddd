/*
 * Maps installed desktop entries to icons so a running process can be given one. The constructor
 * walks each folder recursively for ".desktop" files and hands each to readEntry, which records
 * the icon under two keys: the file name of the Exec program, and the lowercased StartupWMClass. A
 * key already present is never overwritten, so the first entry read for a program keeps it.
 * Lookups go from a pid through the process's executable link to that table.
 */
#include "platform/DesktopApplications.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <limits>

namespace {

// Launchers that start something else: their name says nothing about the process.
bool isLauncher(const QString &program)
{
    static const QStringList launchers{QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("dash"),
                                       QStringLiteral("zsh"), QStringLiteral("env"), QStringLiteral("flatpak"),
                                       QStringLiteral("snap")};
    return launchers.contains(program);
}

// The program of an Exec line: its first word, unquoted, as a bare file name.
QString execProgram(const QString &exec)
{
    QString first;
    const QString text = exec.trimmed();
    if (text.startsWith(QLatin1Char('"'))) {
        const qsizetype end = text.indexOf(QLatin1Char('"'), 1);
        first = text.mid(1, end < 0 ? -1 : end - 1);
    } else {
        // An empty Exec gives an empty name, which readEntry skips.
        first = text.section(QLatin1Char(' '), 0, 0);
    }
    return QFileInfo(first).fileName();
}

} // namespace

// Folders are read in the order given. Since later duplicates are ignored, the earlier folders
// take precedence.
DesktopApplications::DesktopApplications(const QStringList &folders)
{
    for (const QString &folder : folders) {
        QDirIterator entries(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (entries.hasNext())
            readEntry(entries.next());
    }
}

QStringList DesktopApplications::defaultFolders()
{
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

void DesktopApplications::readEntry(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    bool inMainGroup = false;
    QString exec;
    QString wmClass;
    QString icon;
    bool hidden = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Each group header switches parsing on or off, so keys in other groups such as actions
        // are ignored.
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Lines with no '=' or with an empty key are skipped. Keys are matched exactly, so
        // localized variants such as "Exec[de]" never match.
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("StartupWMClass"))
            wmClass = value;
        else if (key == QLatin1String("Icon"))
            icon = value;
        else if (key == QLatin1String("Hidden"))
            hidden = hidden || value == QLatin1String("true");
    }
    // An entry with no icon or marked hidden adds nothing to the table.
    if (icon.isEmpty() || hidden)
        return;
    // Shell and sandbox launchers are skipped, because the process they start runs under another
    // name.
    for (const QString &program : {execProgram(exec), wmClass.toLower()}) {
        if (!program.isEmpty() && !isLauncher(program) && !m_iconByProgram.contains(program))
            m_iconByProgram.insert(program, icon);
    }
}

std::optional<QString> DesktopApplications::iconForExecutable(const QString &executableName) const
{
    if (executableName.isEmpty())
        return std::nullopt;
    // The exact name is tried first, then the lowercase form, which is how StartupWMClass keys are
    // stored.
    auto found = m_iconByProgram.constFind(executableName);
    if (found == m_iconByProgram.constEnd())
        found = m_iconByProgram.constFind(executableName.toLower());
    if (found == m_iconByProgram.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<QString> DesktopApplications::iconForProcess(qint64 pid) const
{
    // Pids outside 1 to the 32-bit maximum are rejected before any path is built.
    if (pid <= 0 || pid > std::numeric_limits<qint32>::max())
        return std::nullopt;
    // An unreadable link gives an empty target and so an empty name, which iconForExecutable
    // answers with nullopt.
    const QString executable =
        QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return iconForExecutable(QFileInfo(executable).fileName());
}
