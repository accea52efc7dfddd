#pragma once

#include <QString>

// The login item as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/kestrum.desktop.
class XdgAutostart
{
public:
    // `entryPath` empty: the user's autostart folder.
    explicit XdgAutostart(QString entryPath = {});

    [[nodiscard]] QString entryPath() const { return m_entryPath; }

    // The entry exists, is ours, and no desktop setting has switched it off.
    [[nodiscard]] bool isEnabled() const;
    // Writes the entry, atomically, starting `executable`. False with `error` set on failure.
    bool enable(const QString &executable, QString *error);
    // Our entry's Exec line starts exactly `executable`.
    [[nodiscard]] bool startsExecutable(const QString &executable) const;
    // Removes our entry; an entry that is not ours is left alone.
    bool disable(QString *error);

    // `path` quoted for an Exec line, so that no character of it is read as a field code or separator.
    [[nodiscard]] static QString quoteExecArgument(const QString &path);

private:
    [[nodiscard]] bool isOurs() const;

    QString m_entryPath;
};
