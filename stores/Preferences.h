#pragma once

#include "stores/PreferenceKeys.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <sys/types.h>

// The per-user preferences: one JSON object in a file, values typed (text, Boolean, integer, floating point,
// date, data, array, dictionary). Safe to use from any thread and beside other processes that write the same
// file through this class: every change is made under a lock on a file beside it (`<file>.lock`), on what the
// file holds then, and written at once, atomically. An edit of the file from outside is picked up by the next read.
class Preferences : public QObject
{
    Q_OBJECT

public:
    // The store for `path`; an unreadable file there is moved aside and the store starts empty.
    explicit Preferences(const QString &path, QObject *parent = nullptr);

    // The user's store under the XDG config folder.
    [[nodiscard]] static QString defaultPath();

    [[nodiscard]] QString path() const { return m_path; }

    // The values a preferences file's bytes hold, typed as stored; none, with the reason in `error`, when they are
    // not one JSON object.
    [[nodiscard]] static std::optional<QVariantMap> decode(const QByteArray &bytes, QString *error = nullptr);
    // The bytes of a preferences file that holds `values`.
    [[nodiscard]] static QByteArray encode(const QVariantMap &values);

    // Through the table of keys: the stored value when it has the key's type, otherwise the key's default.
    [[nodiscard]] QVariant value(PreferenceKey key) const;
    [[nodiscard]] QString string(PreferenceKey key) const;
    [[nodiscard]] bool boolean(PreferenceKey key) const;
    [[nodiscard]] qint64 integer(PreferenceKey key) const;
    [[nodiscard]] std::optional<QDateTime> date(PreferenceKey key) const;
    [[nodiscard]] QByteArray data(PreferenceKey key) const;
    // Whether anything is stored under the key, whatever its type.
    [[nodiscard]] bool contains(PreferenceKey key) const;
    // A value of another type than the key's is refused (and logged): it would only ever read as the default.
    // An invalid value removes the key.
    void setValue(PreferenceKey key, const QVariant &value);
    void remove(PreferenceKey key);
    // Reads the key's value (as value() does) and stores what `change` makes of it, both under the store's locks
    // and after picking up outside edits, so that a write made meanwhile by anyone else is built on, not lost.
    // Returns what is stored afterwards; nothing is written when `change` returns what it was given. `change`
    // must not use this store.
    QVariant update(PreferenceKey key, const std::function<QVariant(const QVariant &stored)> &change);

Q_SIGNALS:
    // A key (its stored name) changed through this store, not by an outside edit. Emitted on the writing thread.
    void valueChanged(const QString &key);

private:
    // By name, raw: no type check, no default.
    [[nodiscard]] QVariant stored(const QString &name) const;
    void store(const QString &name, const QVariant &value);
    void erase(const QString &name);

    struct FileStamp
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedNs = 0;
        friend bool operator==(const FileStamp &, const FileStamp &) = default;
    };

    [[nodiscard]] FileStamp stampOfFile() const;
    void reloadIfChangedLocked() const;
    // Under the file lock, before a change: the bytes decide, since a write by another process within one tick
    // of the clock can leave the stamp as it was.
    void reloadBeforeWriteLocked();
    // Takes the file lock and returns its descriptor (closing it lets go), or -1 when the lock file cannot be
    // opened: the change is then made without it, as before there was one, and that is logged once.
    [[nodiscard]] int takeFileLockLocked();
    // At start-up an unreadable file is moved aside; while running it is most likely being written by someone
    // else, so the last good values stay and the file is left alone until it changes again.
    enum class LoadMoment { StartUp, Running };
    void loadLocked(LoadMoment moment) const;
    void takeBytesLocked(QByteArray bytes, LoadMoment moment) const;
    void moveAsideLocked(const QString &reason) const;
    bool saveLocked();

    QString m_path;
    mutable QMutex m_mutex;
    mutable QVariantMap m_values;
    mutable FileStamp m_stamp;
    // What the file held when last read or written here.
    mutable QByteArray m_bytes;
    bool m_lockFileWarned = false;
    // Set while the file on disk is one that failed to parse: nothing is written over it.
    mutable bool m_fileUnreadable = false;
};
