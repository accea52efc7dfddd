#include "stores/Preferences.h"

#include "core/Log.h"
#include "stores/TypedJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString dateTag = QStringLiteral("$date");
const QString dataTag = QStringLiteral("$data");

QString nameOf(PreferenceKey key)
{
    return QString::fromLatin1(PreferenceKeys::name(key));
}

// Dates and data have no JSON type of their own: each is an object with one tagged member.
QVariant toJsonValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        // Converted to UTC first, so a local time reads back as the same instant in UTC.
        return QVariantMap{{dateTag, value.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::QByteArray:
        return QVariantMap{{dataTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QVariant &item : value.toList())
            list.append(toJsonValue(item));
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it)
            map.insert(it.key(), toJsonValue(it.value()));
        return map;
    }
    // Smaller integer types are widened to qint64, so an int given for a LongLong key passes the
    // type checks in setValue and update, which compare types after this round trip.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
        return QVariant(value.toLongLong());
    default:
        return value;
    }
}

QVariant fromJsonValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant &item : value.toList())
            list.append(fromJsonValue(item));
        return list;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap source = value.toMap();
        // A one-member $date map whose text does not parse as a date falls through and stays an
        // ordinary map.
        if (source.size() == 1 && source.contains(dateTag) && source[dateTag].typeId() == QMetaType::QString) {
            QDateTime date = QDateTime::fromString(source[dateTag].toString(), Qt::ISODateWithMs);
            if (date.isValid())
                return date.toUTC();
        }
        if (source.size() == 1 && source.contains(dataTag) && source[dataTag].typeId() == QMetaType::QString) {
            // With AbortOnBase64DecodingErrors a bad Base64 text gives no result, so the map is
            // kept as a map rather than turned into partial bytes.
            const auto decoded = QByteArray::fromBase64Encoding(source[dataTag].toString().toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                return *decoded;
        }
        // Any other map, including one with a tag beside other members, is converted member by
        // member.
        QVariantMap map;
        for (auto it = source.cbegin(); it != source.cend(); ++it)
            map.insert(it.key(), fromJsonValue(it.value()));
        return map;
    }
    default:
        return value;
    }
}

// Holds the lock on the file beside the preferences while it lives.
class FileLock
{
public:
    explicit FileLock(int fd)
        : m_fd(fd)
    {
    }
    // Closing the descriptor releases the flock. A descriptor of -1, from a failed
    // takeFileLockLocked, owns nothing.
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int m_fd;
};

} // namespace

Preferences::Preferences(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
    QMutexLocker lock(&m_mutex);
    // A plain first load, which only flags a file that fails to parse.
    loadLocked(LoadMoment::Running);
    if (m_fileUnreadable) {
        // Moving the file aside is a write: it is done under the file lock, on what the file holds by then.
        const FileLock fileLock(takeFileLockLocked());
        // Loading as StartUp moves aside a file that still fails to parse; a file fixed meanwhile
        // loads normally.
        loadLocked(LoadMoment::StartUp);
    }
}

QString Preferences::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/kestrum/preferences.json");
}

Preferences::FileStamp Preferences::stampOfFile() const
{
    struct stat info = {};
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0)
        return {};
    // Seconds and the sub-second part are combined into nanoseconds, so two writes within one
    // second still differ when the file system records finer times.
    return {true, info.st_dev, info.st_ino, info.st_size,
            static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void Preferences::reloadIfChangedLocked() const
{
    // A stamp that differs in any field, including a file that appeared or vanished, triggers a
    // full reload.
    if (stampOfFile() != m_stamp)
        loadLocked(LoadMoment::Running);
}

void Preferences::reloadBeforeWriteLocked()
{
    const FileStamp stamp = stampOfFile();
    // When the file is absent now or was absent before, there are no bytes to compare, so the
    // stamp alone decides.
    if (!stamp.exists || !m_stamp.exists) {
        if (stamp != m_stamp)
            loadLocked(LoadMoment::Running);
        return;
    }
    QFile file(m_path);
    // A file that cannot be opened falls back to the stamp as well.
    if (!file.open(QIODevice::ReadOnly)) {
        if (stamp != m_stamp)
            loadLocked(LoadMoment::Running);
        return;
    }
    QByteArray bytes = file.readAll();
    // Unchanged bytes are not parsed again, and a change that could not be saved stays in memory.
    if (bytes == m_bytes) {
        m_stamp = stamp;
        return;
    }
    m_stamp = stamp;
    // Different bytes are taken as a running load: a half-written file sets m_fileUnreadable and
    // the last good values stay.
    takeBytesLocked(std::move(bytes), LoadMoment::Running);
}

int Preferences::takeFileLockLocked()
{
    const QString lockPath = m_path + QStringLiteral(".lock");
    // The folder is made first so the lock file can be created even before the preferences file
    // exists.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    int error = errno;
    if (fd >= 0) {
        // Another writer holds it only for one read and one write of the file.
        int locked = 0;
        // flock is retried when a signal interrupts the wait; any other failure falls through to
        // the warning.
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked == 0)
            return fd;
        error = errno;
        ::close(fd);
    }
    // Warned once per store, however many writes follow without the lock.
    if (!m_lockFileWarned) {
        m_lockFileWarned = true;
        Log::write(QStringLiteral("⚠️ Preferences lock %1 could not be taken (%2): changes are saved without it")
                       .arg(lockPath, qt_error_string(error)));
    }
    return -1;
}

void Preferences::loadLocked(LoadMoment moment) const
{
    // The stamp is taken before reading, so a change that lands during the read differs from it
    // and is picked up by the next check.
    m_stamp = stampOfFile();
    m_fileUnreadable = false;
    m_bytes.clear();
    // A missing file means no values: every key then reads as its default.
    if (!m_stamp.exists) {
        m_values.clear();
        return;
    }

    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable for lack of rights, not for its content: leave it where it is.
        Log::write(QStringLiteral("⚠️ Preferences file %1 could not be opened: %2").arg(m_path, file.errorString()));
        return;
    }
    takeBytesLocked(file.readAll(), moment);
}

void Preferences::takeBytesLocked(QByteArray bytes, LoadMoment moment) const
{
    m_fileUnreadable = false;
    QString error;
    std::optional<QVariantMap> values = decode(bytes, &error);
    // The bytes are kept even when they fail to parse, so reloadBeforeWriteLocked finds them equal
    // and does not parse the same broken bytes again on each write.
    m_bytes = std::move(bytes);
    if (!values) {
        if (moment == LoadMoment::Running) {
            // An editor caught halfway through its write: wait for its next change.
            m_fileUnreadable = true;
            return;
        }
        // At start-up the store begins empty and the file is renamed, so the bytes no longer
        // describe any file.
        m_values.clear();
        m_bytes.clear();
        moveAsideLocked(error);
        return;
    }
    m_values = std::move(*values);
}

std::optional<QVariantMap> Preferences::decode(const QByteArray &bytes, QString *error)
{
    const std::optional<QVariant> parsed = TypedJson::parse(bytes, error);
    // A JSON array or scalar at the top parses but is refused; only that case has its reason
    // written here.
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap) {
        if (parsed && error)
            *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    QVariantMap values;
    const QVariantMap map = parsed->toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        values.insert(it.key(), fromJsonValue(it.value()));
    return values;
}

QByteArray Preferences::encode(const QVariantMap &values)
{
    QVariantMap json;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        json.insert(it.key(), toJsonValue(it.value()));
    return TypedJson::write(json);
}

void Preferences::moveAsideLocked(const QString &reason) const
{
    // Never delete what the user had: pick a name that is not taken yet.
    QString aside = m_path + QStringLiteral(".corrupt");
    // With preferences.json.corrupt and preferences.json.corrupt.2 taken, the file becomes
    // preferences.json.corrupt.3.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_path + QStringLiteral(".corrupt.%1").arg(n);
    if (QFile::rename(m_path, aside)) {
        Log::write(QStringLiteral("⚠️ Preferences file could not be read (%1); moved it to %2 and started with defaults")
                       .arg(reason, aside));
    } else {
        Log::write(QStringLiteral("⚠️ Preferences file could not be read (%1) nor moved aside; started with defaults")
                       .arg(reason));
    }
    // The stamp now describes the absent file, or the same file if the rename failed, so the next
    // read does not reload it.
    m_stamp = stampOfFile();
}

bool Preferences::saveLocked()
{
    // Writing now would overwrite an outside edit still in progress; the change stays in m_values
    // until a reload replaces it.
    if (m_fileUnreadable) {
        Log::write(QStringLiteral("⚠️ Preferences file %1 is being changed elsewhere; this change is kept in memory only")
                       .arg(m_path));
        return false;
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    QByteArray bytes = encode(m_values);
    // QSaveFile writes a temporary file and renames it over the target on commit, so readers see
    // either the old or the new file whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0 || !file.commit()) {
        Log::write(QStringLiteral("❌ Failed to save preferences to %1: %2").arg(m_path, file.errorString()));
        return false;
    }
    // Stamp and bytes come from this write, so the next read sees no change and skips the reload.
    m_stamp = stampOfFile();
    m_bytes = std::move(bytes);
    return true;
}

QVariant Preferences::stored(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    // Reads take only the mutex, not the file lock: a file replaced by rename is always seen
    // whole.
    reloadIfChangedLocked();
    return m_values.value(name);
}

void Preferences::store(const QString &key, const QVariant &value)
{
    // An invalid value means removal, as setValue documents.
    if (!value.isValid()) {
        erase(key);
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        const FileLock fileLock(takeFileLockLocked());
        // A change made elsewhere since the last read is kept, not overwritten by the stale copy.
        reloadBeforeWriteLocked();
        // The round trip stores the value as a reload would read it, so an int is kept as qint64
        // and memory matches the file.
        m_values.insert(key, fromJsonValue(toJsonValue(value)));
        saveLocked();
    }
    // Emitted after both locks are released, so a slot can read this store again without blocking
    // on the non-recursive mutex.
    Q_EMIT valueChanged(key);
}

void Preferences::erase(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        const FileLock fileLock(takeFileLockLocked());
        reloadBeforeWriteLocked();
        // Removing an absent key writes nothing and emits nothing.
        if (m_values.remove(key) == 0)
            return;
        saveLocked();
    }
    Q_EMIT valueChanged(key);
}

QVariant Preferences::update(PreferenceKey key, const std::function<QVariant(const QVariant &stored)> &change)
{
    const QString name = nameOf(key);
    QVariant result;
    {
        QMutexLocker lock(&m_mutex);
        const FileLock fileLock(takeFileLockLocked());
        reloadBeforeWriteLocked();
        const QVariant stored = m_values.value(name);
        // A stored value of the wrong type reaches `change` as the default, the same value value()
        // would return.
        const QVariant current = stored.typeId() == PreferenceKeys::type(key) ? stored : PreferenceKeys::defaultValue(key);
        const QVariant changed = change(current);
        // No change means no write and no signal; returning here also releases both locks.
        if (changed == current)
            return current;
        // An invalid result removes the key; the default is returned because that is what value()
        // reads afterwards.
        if (!changed.isValid()) {
            if (m_values.remove(name) == 0)
                return PreferenceKeys::defaultValue(key);
            saveLocked();
            result = PreferenceKeys::defaultValue(key);
        } else {
            const QVariant normalised = fromJsonValue(toJsonValue(changed));
            // The type is checked after the round trip, so a QStringList given for a list key
            // passes as a QVariantList.
            if (normalised.typeId() != PreferenceKeys::type(key)) {
                Log::write(QStringLiteral("❌ Preference %1 not saved: a %2 where a %3 belongs")
                               .arg(name, QString::fromLatin1(QMetaType(normalised.typeId()).name()),
                                    QString::fromLatin1(QMetaType(PreferenceKeys::type(key)).name())));
                return current;
            }
            m_values.insert(name, normalised);
            saveLocked();
            result = normalised;
        }
    }
    Q_EMIT valueChanged(name);
    return result;
}

QVariant Preferences::value(PreferenceKey key) const
{
    const QVariant stored = this->stored(nameOf(key));
    return stored.typeId() == PreferenceKeys::type(key) ? stored : PreferenceKeys::defaultValue(key);
}

QString Preferences::string(PreferenceKey key) const
{
    Q_ASSERT(PreferenceKeys::type(key) == QMetaType::QString);
    return value(key).toString();
}

bool Preferences::boolean(PreferenceKey key) const
{
    Q_ASSERT(PreferenceKeys::type(key) == QMetaType::Bool);
    return value(key).toBool();
}

qint64 Preferences::integer(PreferenceKey key) const
{
    Q_ASSERT(PreferenceKeys::type(key) == QMetaType::LongLong);
    return value(key).toLongLong();
}

std::optional<QDateTime> Preferences::date(PreferenceKey key) const
{
    Q_ASSERT(PreferenceKeys::type(key) == QMetaType::QDateTime);
    const QVariant v = value(key);
    // An invalid value, meaning one that is absent or of another type, becomes no date.
    return v.isValid() ? std::optional(v.toDateTime()) : std::nullopt;
}

QByteArray Preferences::data(PreferenceKey key) const
{
    Q_ASSERT(PreferenceKeys::type(key) == QMetaType::QByteArray);
    return value(key).toByteArray();
}

bool Preferences::contains(PreferenceKey key) const
{
    QMutexLocker lock(&m_mutex);
    reloadIfChangedLocked();
    return m_values.contains(nameOf(key));
}

void Preferences::setValue(PreferenceKey key, const QVariant &value)
{
    if (value.isValid()) {
        // Compared after the same round trip that store() applies, so the check sees the type that
        // will be written.
        const int stored = fromJsonValue(toJsonValue(value)).typeId();
        if (stored != PreferenceKeys::type(key)) {
            Log::write(QStringLiteral("❌ Preference %1 not saved: a %2 where a %3 belongs")
                           .arg(nameOf(key), QString::fromLatin1(QMetaType(stored).name()),
                                QString::fromLatin1(QMetaType(PreferenceKeys::type(key)).name())));
            return;
        }
    }
    store(nameOf(key), value);
}

void Preferences::remove(PreferenceKey key)
{
    erase(nameOf(key));
}
