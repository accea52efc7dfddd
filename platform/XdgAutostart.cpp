/*
 * Manages one XDG autostart desktop entry: it reads the entry's [Desktop Entry] keys, writes the
 * whole entry with a quoted Exec line and an owner marker, and removes it. Every query rereads the
 * file through desktopEntryGroup, so nothing but the path is kept between calls. An entry counts
 * as ours only when the marker key equals "true"; enable overwrites whatever is at the path, while
 * disable leaves an entry without the marker in place.
 */
#include "platform/XdgAutostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString ownerKey = QStringLiteral("X-Kestrum-Autostart");

// The key=value lines of the [Desktop Entry] group.
QHash<QString, QString> desktopEntryGroup(const QString &path)
{
    QHash<QString, QString> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Any later group header switches reading off, so keys of other groups (such as
            // desktop actions) are never taken.
            inGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // equals <= 0 drops lines with no '=' and lines with an empty key such as "=x".
        if (!inGroup || line.startsWith(u'#') || equals <= 0)
            continue;
        // A repeated key keeps its last value, since insert replaces the earlier one.
        entries.insert(line.first(equals).trimmed(), line.sliced(equals + 1).trimmed());
    }
    return entries;
}

} // namespace

XdgAutostart::XdgAutostart(QString entryPath)
    : m_entryPath(entryPath.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                            + QStringLiteral("/autostart/kestrum.desktop")
                                      : std::move(entryPath))
{
}

bool XdgAutostart::isOurs() const
{
    return desktopEntryGroup(m_entryPath).value(ownerKey) == QStringLiteral("true");
}

bool XdgAutostart::isEnabled() const
{
    const QHash<QString, QString> entry = desktopEntryGroup(m_entryPath);
    // A missing Hidden or X-GNOME-Autostart-enabled key counts as on; only these exact values
    // switch the entry off.
    return entry.value(ownerKey) == QStringLiteral("true") && entry.value(QStringLiteral("Hidden")) != QStringLiteral("true")
           && entry.value(QStringLiteral("X-GNOME-Autostart-enabled")) != QStringLiteral("false");
}

bool XdgAutostart::startsExecutable(const QString &executable) const
{
    const QHash<QString, QString> entry = desktopEntryGroup(m_entryPath);
    return entry.value(ownerKey) == QStringLiteral("true")
           && entry.value(QStringLiteral("Exec")) == quoteExecArgument(executable);
}

QString XdgAutostart::quoteExecArgument(const QString &path)
{
    // Inside double quotes the Exec grammar reserves ", `, $ and \ (escaped with a backslash); a literal %
    // is written %%. Desktop entry values then escape each backslash once more.
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    // Example: the path a\b%c becomes "a\\\\b%%c" (four backslashes).
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}

bool XdgAutostart::enable(const QString &executable, QString *error)
{
    // A line break would end the Exec= line and begin a new key in the entry.
    if (executable.contains(u'\n') || executable.contains(u'\r')) {
        *error = QStringLiteral("the program path holds a line break");
        return false;
    }
    if (!QDir().mkpath(QFileInfo(m_entryPath).absolutePath())) {
        *error = QStringLiteral("cannot create %1").arg(QFileInfo(m_entryPath).absolutePath());
        return false;
    }
    QSaveFile file(m_entryPath);
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Kestrum\n"
                                        "Comment=Lists the processes listening on TCP ports\n"
                                        "Exec=%1\n"
                                        "Icon=kestrum\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n"
                                        "%2=true\n")
                             .arg(quoteExecArgument(executable), ownerKey);
    // QSaveFile replaces the entry only on commit, so a failed write leaves the old file as it
    // was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool XdgAutostart::disable(QString *error)
{
    // A missing entry, or one without our marker, counts as already disabled.
    if (!QFileInfo::exists(m_entryPath) || !isOurs())
        return true;
    QFile file(m_entryPath);
    if (!file.remove()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
