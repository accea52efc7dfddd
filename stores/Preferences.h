#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <sys/types.h>

// The per-user preferences: one JSON object in a file, values typed (text, Boolean, integer, floating point,
// date, data, array, dictionary). Safe to use from any thread. Every change is written at once, atomically;
// an edit of the file from outside is picked up by the next read.
class Preferences : public QObject
{
    Q_OBJECT

public:
    // The store for `path`; an unreadable file there is moved aside and the store starts empty.
    explicit Preferences(const QString &path, QObject *parent = nullptr);

    // The user's store under the XDG config folder.
    [[nodiscard]] static Preferences &shared();
    [[nodiscard]] static QString defaultPath();

    [[nodiscard]] QString path() const { return m_path; }

    // The stored value: QString, bool, qint64, double, QDateTime, QByteArray, QVariantList or QVariantMap;
    // invalid when absent.
    [[nodiscard]] QVariant value(const QString &key) const;
    [[nodiscard]] bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Typed reads: the stored value when it has the type, otherwise the fallback.
    [[nodiscard]] QString string(const QString &key, const QString &fallback = {}) const;
    [[nodiscard]] bool boolean(const QString &key, bool fallback) const;
    [[nodiscard]] std::optional<qint64> integer(const QString &key) const;
    [[nodiscard]] std::optional<double> real(const QString &key) const;
    [[nodiscard]] std::optional<QDateTime> date(const QString &key) const;
    [[nodiscard]] std::optional<QByteArray> data(const QString &key) const;

Q_SIGNALS:
    // A key changed through this store (not by an outside edit). Emitted on the writing thread.
    void valueChanged(const QString &key);

private:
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
    void loadLocked() const;
    void moveAsideLocked(const QString &reason) const;
    bool saveLocked();

    QString m_path;
    mutable QMutex m_mutex;
    mutable QVariantMap m_values;
    mutable FileStamp m_stamp;
};
