#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The installed desktop applications, for the icon of a running process: a process belongs to the entry whose
// Exec program or StartupWMClass names its executable.
class DesktopApplications
{
public:
    // Reads the entries under the given applications folders; earlier folders win, as in the XDG lookup.
    explicit DesktopApplications(const QStringList &folders);

    // The desktop's own applications folders.
    [[nodiscard]] static QStringList defaultFolders();

    // The icon name (or absolute path) of the application running as this process, if it has one.
    [[nodiscard]] std::optional<QString> iconForProcess(qint64 pid) const;
    [[nodiscard]] std::optional<QString> iconForExecutable(const QString &executableName) const;

private:
    void readEntry(const QString &path);

    QHash<QString, QString> m_iconByProgram;
};
