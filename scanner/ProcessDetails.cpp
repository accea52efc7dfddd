#include "scanner/ProcessDetails.h"

#include "core/Log.h"
#include "platform/ProcessStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroSignal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ProcessDetailsLimits::fileBytes;

constexpr qsizetype longestName = 200;

// At most `cap` bytes of a regular file; none for anything else. A named pipe or a device under a project
// file's name must neither block the reader nor feed it for ever.
std::optional<QByteArray> readCapped(const QString &path, qint64 cap = fileBytes)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info{};
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    // Asked again of the open file: it may have been swapped since.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The size the file says it has, when it says one (/proc files do not); never past the cap.
    const qint64 want = info.st_size > 0 ? std::min<qint64>(cap, info.st_size) : cap;
    QByteArray bytes(want, Qt::Uninitialized);
    qint64 total = 0;
    while (total < want) {
        const ssize_t got = ::read(fd, bytes.data() + total, static_cast<size_t>(want - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += got;
    }
    ::close(fd);
    bytes.truncate(total);
    return bytes;
}

// A name from someone else's file, fit for one line of the row: control characters become spaces.
QString cleanName(QString name)
{
    for (QChar &c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            c = u' ';
    }
    return name.simplified().left(longestName);
}

std::optional<QString> nonEmpty(const QString &name)
{
    const QString cleaned = cleanName(name);
    return cleaned.isEmpty() ? std::nullopt : std::optional(cleaned);
}

std::optional<QString> packageJsonName(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    return nonEmpty(document.object().value(QLatin1String("name")).toString());
}

// `name = "..."` in the TOML table `table`: enough of TOML for the two project files that hold one.
std::optional<QString> tomlName(const QByteArray &bytes, QStringView table)
{
    static const QRegularExpression header(QStringLiteral(R"(^\s*\[\s*([^\[\]]+?)\s*\]\s*(#.*)?$)"));
    static const QRegularExpression nameLine(
        QStringLiteral(R"re(^\s*name\s*=\s*(?:"((?:[^"\\]|\\.)*)"|'([^']*)')\s*(#.*)?$)re"));
    const QString text = QString::fromUtf8(bytes);
    QString current;
    for (const QStringView line : QStringView(text).tokenize(u'\n')) {
        if (line.trimmed().startsWith(u"[[")) {
            current.clear();
            continue;
        }
        if (const QRegularExpressionMatch match = header.match(line); match.hasMatch()) {
            current = match.captured(1);
            continue;
        }
        if (current != table)
            continue;
        if (const QRegularExpressionMatch match = nameLine.match(line); match.hasMatch()) {
            QString name = match.captured(1);
            name.replace(QLatin1String("\\\""), QLatin1String("\"")).replace(QLatin1String("\\\\"), QLatin1String("\\"));
            return nonEmpty(match.capturedLength(2) > 0 ? match.captured(2) : name);
        }
    }
    return std::nullopt;
}

// The module path's last element; a major-version suffix ("/v2") names no project, so the element before it.
std::optional<QString> goModuleName(const QByteArray &bytes)
{
    static const QRegularExpression majorVersion(QStringLiteral(R"(^v[0-9]+$)"));
    const QString text = QString::fromUtf8(bytes);
    for (const QStringView raw : QStringView(text).tokenize(u'\n')) {
        QStringView line = raw.trimmed();
        if (!line.startsWith(u"module") || line.size() == 6 || !(line[6].isSpace() || line[6] == u'"'))
            continue;
        line = line.sliced(6);
        if (const qsizetype comment = line.indexOf(u"//"); comment >= 0)
            line = line.first(comment);
        line = line.trimmed();
        if (line.size() >= 2 && (line.front() == u'"' || line.front() == u'`') && line.back() == line.front())
            line = line.sliced(1, line.size() - 2);
        QList<QStringView> parts;
        for (const QStringView part : line.tokenize(u'/', Qt::SkipEmptyParts))
            parts.append(part);
        if (parts.size() > 1 && majorVersion.match(parts.last()).hasMatch())
            parts.removeLast();
        return parts.isEmpty() ? std::nullopt : nonEmpty(parts.last().toString());
    }
    return std::nullopt;
}

// The project a folder is the root of, or none when it holds no project file.
std::optional<QString> projectInFolder(const QString &folder)
{
    const QString own = cleanName(QFileInfo(folder).fileName());
    const auto file = [&folder](const char *name) { return readCapped(folder + u'/' + QLatin1String(name)); };
    if (const std::optional<QByteArray> bytes = file("package.json"))
        return packageJsonName(*bytes).value_or(own);
    if (const std::optional<QByteArray> bytes = file("Cargo.toml"))
        return tomlName(*bytes, u"package").value_or(own);
    if (const std::optional<QByteArray> bytes = file("pyproject.toml"))
        return tomlName(*bytes, u"project").value_or(own);
    if (const std::optional<QByteArray> bytes = file("go.mod"))
        return goModuleName(*bytes).value_or(own);
    // A folder, or a file in a worktree or submodule.
    const QFileInfo git(folder + QLatin1String("/.git"));
    if (git.isDir() || git.isFile())
        return own;
    return std::nullopt;
}

QString readLink(const QString &path)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof target))
        return {};
    return QFile::decodeName(QByteArray(target, static_cast<qsizetype>(length)));
}

// Arguments joined by spaces and cut to the length a tooltip shows; the program is the first one's file name.
void readCommandLine(qint64 pid, ProcessDetails &details)
{
    // Enough bytes for the shown length in any script.
    constexpr qint64 bytesNeeded = 8 * 1024;
    std::optional<QByteArray> bytes = readCapped(QStringLiteral("/proc/%1/cmdline").arg(pid), bytesNeeded);
    if (!bytes)
        return;
    while (bytes->endsWith('\0'))
        bytes->chop(1);
    if (bytes->isEmpty())
        return;
    const qsizetype firstEnd = bytes->indexOf('\0');
    const QByteArray first = firstEnd < 0 ? *bytes : bytes->left(firstEnd);
    details.program = cleanName(QFile::decodeName(first.mid(first.lastIndexOf('/') + 1)));
    bytes->replace('\0', ' ');
    QString text = QFile::decodeName(*bytes);
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    using ProcessDetailsLimits::commandLineLength;
    if (text.size() > commandLineLength) {
        qsizetype cut = commandLineLength - 1;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text = text.left(cut) + QChar(0x2026);
    }
    details.commandLine = text;
}

// One thread for all reads, apart from the shared pool: a read stuck on a hung mount blocks only later reads.
// Never destroyed, so leaving the app does not wait for such a read either.
QThreadPool &readerPool()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        return threads;
    }();
    return *pool;
}

} // namespace

QString projectNameOfFolder(const QString &folder, const QString &home)
{
    const QString start = QDir::cleanPath(folder);
    const QString top = home.isEmpty() ? QString() : QDir::cleanPath(home);
    const QString root = QStringLiteral("/");
    if (!QDir::isAbsolutePath(start) || start == root || start == top)
        return {};
    for (QString at = start; at != root && at != top; at = QFileInfo(at).path()) {
        if (const std::optional<QString> name = projectInFolder(at))
            return *name;
    }
    return cleanName(QFileInfo(start).fileName());
}

ProcessDetails readProcessDetails(qint64 pid, const QString &home)
{
    ProcessDetails details;
    if (pid <= 0)
        return details;
    readCommandLine(pid, details);
    // Another user's process, or one gone already, has no working folder to read.
    const QString folder = readLink(QStringLiteral("/proc/%1/cwd").arg(pid));
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        details.projectName = projectNameOfFolder(folder, home);
    return details;
}

QCoro::Task<ProcessDetailsTable> readProcessDetails(QList<ProcessKey> processes, std::chrono::milliseconds deadline)
{
    const QString home = QDir::homePath();
    QFuture<ProcessDetailsTable> reading = QtConcurrent::run(&readerPool(), [processes = std::move(processes), home] {
        ProcessDetailsTable read;
        read.reserve(processes.size());
        for (const ProcessKey &process : processes) {
            ProcessDetails details = readProcessDetails(process.pid, home);
            // The pid went to another program while we read: nothing read belongs to the listed one.
            if (processStartTime(process.pid).value_or(0) != process.startTime)
                details = ProcessDetails();
            read.insert(process, details);
        }
        return read;
    });
    QFutureWatcher<ProcessDetailsTable> watcher;
    watcher.setFuture(reading);
    if (!reading.isFinished()) {
        const auto finished = co_await qCoro(&watcher, &QFutureWatcherBase::finished, deadline);
        if (!finished) {
            Log::write(QStringLiteral("⚠️ Process details not read within %1 s: ports listed without them")
                           .arg(std::chrono::duration<double>(deadline).count()));
            co_return {};
        }
    }
    co_return reading.result();
}

void ProcessDetailsCache::update(const ProcessDetailsTable &read, const QList<PortInfo> &ports)
{
    m_known.insert(read);
    ProcessDetailsTable listed;
    for (const PortInfo &port : ports) {
        const ProcessKey process = processKey(port);
        if (const auto known = m_known.constFind(process); known != m_known.cend())
            listed.insert(process, known.value());
    }
    m_known = std::move(listed);
}
