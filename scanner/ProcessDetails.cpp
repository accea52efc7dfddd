#include "scanner/ProcessDetails.h"

#include "core/Log.h"
#include "platform/ProcessStart.h"
#include "scanner/ProjectFiles.h"
#include "scanner/ProjectWalk.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QMutex>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroSignal>

#include <atomic>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

// An open file descriptor, closed by whoever lets go of it last: a walk that hangs keeps it past its awaiter.
class SharedFd
{
public:
    explicit SharedFd(int fd)
        : m_fd(fd)
    {
    }
    ~SharedFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SharedFd(const SharedFd &) = delete;
    SharedFd &operator=(const SharedFd &) = delete;
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

QString readLinkAt(int dirFd, const char *name)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(dirFd, name, target, sizeof target);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof target))
        return {};
    return QFile::decodeName(QByteArray(target, static_cast<qsizetype>(length)));
}

// /proc/{pid} itself, opened: once its process ends, nothing read through it belongs to another that got the pid.
int openProcessFolder(qint64 pid)
{
    return ::open(QFile::encodeName(QStringLiteral("/proc/%1").arg(pid)).constData(),
                  O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The walk inside the process's root, from its working folder as it sees it. Blocks on the file system.
QString projectNameThrough(int processFd, const QString &home)
{
    const std::optional<QString> folder = folderInsideRoot(readLinkAt(processFd, "root"), readLinkAt(processFd, "cwd"));
    if (!folder)
        return {};
    const int rootFd = ::openat(processFd, "root", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return {};
    // Mount points as the process sees them: relative to its root, like its working folder.
    const std::optional<QByteArray> mountinfo =
        readRegularFile(::openat(processFd, "mountinfo", O_RDONLY | O_CLOEXEC), 4 * 1024 * 1024);
    const QString name = projectName({rootFd, *folder, home, MountTable::parse(mountinfo.value_or(QByteArray()))});
    ::close(rootFd);
    return name;
}

// Arguments joined by spaces and cut to the length a tooltip shows; the program is the first one's file name.
ProcessDetails commandLineOf(qint64 pid)
{
    ProcessDetails details;
    // Enough bytes for the shown length in any script.
    constexpr qint64 bytesNeeded = 8 * 1024;
    std::optional<QByteArray> bytes = readRegularFile(
        ::open(QFile::encodeName(QStringLiteral("/proc/%1/cmdline").arg(pid)).constData(), O_RDONLY | O_CLOEXEC),
        bytesNeeded);
    if (!bytes)
        return details;
    while (bytes->endsWith('\0'))
        bytes->chop(1);
    if (bytes->isEmpty())
        return details;
    const qsizetype firstEnd = bytes->indexOf('\0');
    const QByteArray first = firstEnd < 0 ? *bytes : bytes->left(firstEnd);
    details.program = ProjectFiles::cleanName(QFile::decodeName(first.mid(first.lastIndexOf('/') + 1)));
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
    return details;
}

// Threads for the walks, apart from the shared pool, enough that the walks hung at once never hold all of them.
// Never destroyed, so leaving the app does not wait for a hung walk either.
QThreadPool &walkPool()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(2 * ProcessDetailsLimits::hungWalks);
        return threads;
    }();
    return *pool;
}

std::atomic<int> hungWalkCount{0};

// Threads for the command lines, apart from the shared pool as the walks' are: a process that holds its memory
// lock holds the thread reading it. One more than may hang, so a read that starts always gets one.
QThreadPool &commandLinePool()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(ProcessDetailsLimits::hungCommandLineReads + 1);
        return threads;
    }();
    return *pool;
}

// Reads started and not ended: past its deadline, a read is still out until its process lets it go.
std::atomic<int> commandLineReadsOut{0};

QMutex commandLineHookMutex;
std::shared_ptr<const std::function<void(qint64)>> commandLineHook;

void runCommandLineHook(qint64 pid)
{
    std::shared_ptr<const std::function<void(qint64)>> hook;
    {
        QMutexLocker lock(&commandLineHookMutex);
        hook = commandLineHook;
    }
    if (hook && *hook)
        (*hook)(pid);
}

using CommandLines = QList<std::pair<ProcessKey, ProcessDetails>>;

qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where one walk is, shared by its thread and its awaiter.
struct WalkRun
{
    enum Phase { Queued, Running, Done, Abandoned };
    std::atomic<int> phase{Queued};
    std::atomic<qint64> startedNs{0};
};

QCoro::Task<> walkInto(std::weak_ptr<ProcessDetailsCache::State> state, ProcessKey process)
{
    const std::optional<QString> name = co_await walkProjectName(process);
    const std::shared_ptr<ProcessDetailsCache::State> alive = state.lock();
    if (!alive || !name || name->isEmpty())
        co_return;
    const auto known = alive->known.find(process);
    if (known == alive->known.end())
        co_return;
    known->projectName = *name;
    if (alive->detailsArrived)
        alive->detailsArrived();
}

// Puts the command lines of the processes still being read into the table, and starts their walks. False when
// none was.
bool takeCommandLines(const std::shared_ptr<ProcessDetailsCache::State> &state, const CommandLines &read)
{
    bool taken = false;
    for (const auto &[process, details] : read) {
        // Gone from the list while it was read.
        if (!state->reading.remove(process))
            continue;
        state->known.insert(process, details);
        walkInto(state, process);
        taken = true;
    }
    return taken;
}

// The rest of a read that went past its deadline.
QCoro::Task<> lateCommandLinesInto(std::weak_ptr<ProcessDetailsCache::State> state, QFuture<CommandLines> reading)
{
    const CommandLines read = co_await reading;
    const std::shared_ptr<ProcessDetailsCache::State> alive = state.lock();
    if (alive && takeCommandLines(alive, read) && alive->detailsArrived)
        alive->detailsArrived();
}

} // namespace

ProcessDetails readCommandLine(const ProcessKey &process)
{
    if (process.pid <= 0)
        return {};
    ProcessDetails details = commandLineOf(process.pid);
    // The pid went to another program while we read: nothing read belongs to the listed one.
    if (processStartTime(process.pid).value_or(0) != process.startTime)
        return {};
    return details;
}

ProcessDetails readProcessDetails(qint64 pid, const QString &home)
{
    if (pid <= 0)
        return {};
    ProcessDetails details = commandLineOf(pid);
    const int processFd = openProcessFolder(pid);
    if (processFd >= 0) {
        details.projectName = projectNameThrough(processFd, home);
        ::close(processFd);
    }
    return details;
}

QCoro::Task<std::optional<QString>> walkProjectName(ProcessKey process, std::chrono::milliseconds deadline)
{
    if (process.pid <= 0)
        co_return QString();
    // Opened before the start time is checked: if it matches, the folder is the listed process's.
    const auto processFd = std::make_shared<SharedFd>(openProcessFolder(process.pid));
    if (processFd->get() < 0 || processStartTime(process.pid).value_or(0) != process.startTime)
        co_return QString();
    if (hungWalkCount >= ProcessDetailsLimits::hungWalks) {
        Log::write(QStringLiteral("⚠️ %1 walks for project names hang: process %2 listed without its project")
                       .arg(hungWalkCount.load())
                       .arg(process.pid));
        co_return std::nullopt;
    }
    const auto run = std::make_shared<WalkRun>();
    QFuture<QString> walking = QtConcurrent::run(&walkPool(), [processFd, run, home = QDir::homePath()] {
        run->startedNs = steadyNanoseconds();
        run->phase = WalkRun::Running;
        QString name = projectNameThrough(processFd->get(), home);
        if (run->phase.exchange(WalkRun::Done) == WalkRun::Abandoned)
            --hungWalkCount;
        return name;
    });
    QFutureWatcher<QString> watcher;
    watcher.setFuture(walking);
    // The deadline counts from the walk's start, not from its wait for a thread.
    std::chrono::milliseconds wait = deadline;
    while (!walking.isFinished()) {
        co_await qCoro(&watcher, &QFutureWatcherBase::finished, wait);
        if (walking.isFinished())
            break;
        wait = deadline;
        if (run->phase != WalkRun::Running)
            continue;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(steadyNanoseconds() - run->startedNs));
        if (elapsed < deadline) {
            wait = deadline - elapsed;
            continue;
        }
        ++hungWalkCount;
        int running = WalkRun::Running;
        if (run->phase.compare_exchange_strong(running, WalkRun::Abandoned)) {
            Log::write(QStringLiteral("⚠️ The working folder of process %1 did not answer within %2 s: listed "
                                      "without its project, and not asked again")
                           .arg(process.pid)
                           .arg(std::chrono::duration<double>(deadline).count()));
            co_return std::nullopt;
        }
        // It ended just now.
        --hungWalkCount;
    }
    co_return walking.result();
}

ProcessDetailsCache::ProcessDetailsCache()
    : m_state(std::make_shared<State>())
{
}

QCoro::Task<> ProcessDetailsCache::read(QList<ProcessKey> unread, QList<PortInfo> ports,
                                        std::function<void()> detailsArrived)
{
    m_state->detailsArrived = std::move(detailsArrived);
    QSet<ProcessKey> listed;
    listed.reserve(ports.size());
    for (const PortInfo &port : std::as_const(ports))
        listed.insert(processKey(port));
    m_state->known.removeIf(
        [&listed](const ProcessDetailsTable::iterator &known) { return !listed.contains(known.key()); });
    m_state->reading.removeIf([&listed](const ProcessKey &process) { return !listed.contains(process); });
    QList<ProcessKey> toRead;
    for (const ProcessKey &process : std::as_const(unread)) {
        if (listed.contains(process) && !contains(process)) {
            m_state->reading.insert(process);
            toRead.append(process);
        }
    }
    if (toRead.isEmpty())
        co_return;

    if (commandLineReadsOut >= ProcessDetailsLimits::hungCommandLineReads) {
        Log::write(QStringLiteral("⚠️ %1 reads of command lines hang: %2 new processes listed without theirs")
                       .arg(commandLineReadsOut.load())
                       .arg(toRead.size()));
        // Taken as unreadable, so that they still get their projects.
        CommandLines unreadable;
        for (const ProcessKey &process : std::as_const(toRead))
            unreadable.append({process, {}});
        takeCommandLines(m_state, unreadable);
        co_return;
    }
    // One task for the batch: reading a command line takes microseconds, unless its process holds it.
    ++commandLineReadsOut;
    QFuture<CommandLines> reading = QtConcurrent::run(&commandLinePool(), [toRead] {
        CommandLines read;
        read.reserve(toRead.size());
        for (const ProcessKey &process : toRead) {
            runCommandLineHook(process.pid);
            read.append({process, readCommandLine(process)});
        }
        --commandLineReadsOut;
        return read;
    });
    // From here on this cache may be destroyed under us: only the state, if it is still there.
    const std::weak_ptr<State> state = m_state;
    QFutureWatcher<CommandLines> watcher;
    watcher.setFuture(reading);
    if (!reading.isFinished())
        co_await qCoro(&watcher, &QFutureWatcherBase::finished, ProcessDetailsLimits::commandLineDeadline);
    if (!reading.isFinished()) {
        Log::write(QStringLiteral("⚠️ The command lines of %1 new processes were not read within %2 s: listed "
                                  "without them until they are")
                       .arg(toRead.size())
                       .arg(std::chrono::duration<double>(ProcessDetailsLimits::commandLineDeadline).count()));
        lateCommandLinesInto(state, reading);
        co_return;
    }
    if (const std::shared_ptr<State> alive = state.lock())
        takeCommandLines(alive, reading.result());
}

void ProcessDetailsTesting::setCommandLineHook(std::function<void(qint64 pid)> hook)
{
    QMutexLocker lock(&commandLineHookMutex);
    commandLineHook = hook ? std::make_shared<const std::function<void(qint64)>>(std::move(hook)) : nullptr;
}
