#pragma once

#include "core/PortInfo.h"

#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// What /proc tells about a listening process beyond the listing, read once per process.
struct ProcessDetails
{
    QString projectName; // the project the process runs in; empty for none, and until its walk comes back
    QString commandLine; // its arguments joined by spaces, at most 300 characters; empty when unreadable
    QString program;     // the file name of its first argument, for the quiet rules; empty when unreadable

    friend bool operator==(const ProcessDetails &, const ProcessDetails &) = default;
};

// One process for good: its pid and when it started, since pids are reused and start times are not.
struct ProcessKey
{
    qint64 pid = 0;
    quint64 startTime = 0; // 0 when it could not be read

    friend bool operator==(const ProcessKey &, const ProcessKey &) = default;
    friend size_t qHash(const ProcessKey &key, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, key.pid, key.startTime);
    }
};

[[nodiscard]] inline ProcessKey processKey(const PortInfo &port)
{
    return {port.pid, port.startTime.value_or(0)};
}

// The details by process, beside the port records rather than in them: a scan makes, sorts and copies records
// by the thousand, and a scan where nothing changed must cost what it did before.
using ProcessDetailsTable = QHash<ProcessKey, ProcessDetails>;

namespace ProcessDetailsLimits {
// No file is read further than this, whatever it holds.
inline constexpr qint64 fileBytes = 64 * 1024;
inline constexpr qsizetype commandLineLength = 300;
// How long one walk for a project name may take once it has started.
inline constexpr std::chrono::milliseconds walkDeadline{2000};
// Walks that went past their deadline and still hold their threads; past this many no walk starts, so a dead
// mount cannot use up the walk threads.
inline constexpr int hungWalks = 8;
// How long a scan waits for the command lines of its new processes before it lists them without.
inline constexpr std::chrono::milliseconds commandLineDeadline{2000};
// Reads of command lines that went past their deadline and are still out; past this many no read starts.
inline constexpr int hungCommandLineReads = 4;
} // namespace ProcessDetailsLimits

// The command line and program of the listed process. Empty when unreadable or when the pid names another
// process by now. Blocks on that process: its arguments are read under its memory lock, which it may hold for
// long (a storm of page faults, a debugger stopping it at the wrong time). For a worker thread, and for tests.
[[nodiscard]] ProcessDetails readCommandLine(const ProcessKey &process);

// Everything at once for the process with `pid`, whatever it is: its command line, and its project from a walk
// up its working folder (see projectName in ProjectWalk.h) inside its own root, which differs from ours in a
// container or a sandbox. Blocks on the file system: for a walk thread, and for tests.
[[nodiscard]] ProcessDetails readProcessDetails(qint64 pid, const QString &home);

// The project of the listed process, walked on a thread of its own. None when the walk did not end within
// `deadline` of its start (it is left to end or hang on its thread, and what it finds is dropped), or when too
// many walks hang already; empty when the process has none, or the pid names another process by now.
[[nodiscard]] QCoro::Task<std::optional<QString>> walkProjectName(
    ProcessKey process, std::chrono::milliseconds deadline = ProcessDetailsLimits::walkDeadline);

// The details read so far, so that each process is read once however many ports it opens, and a walk that hung
// is never started again for the same process.
class ProcessDetailsCache
{
public:
    ProcessDetailsCache();

    // Read, or being read.
    [[nodiscard]] bool contains(const ProcessKey &process) const
    {
        return m_state->known.contains(process) || m_state->reading.contains(process);
    }
    // A process is in it once its command line has come in.
    [[nodiscard]] const ProcessDetailsTable &table() const { return m_state->known; }
    // Forgets the processes no longer in `ports` and reads the command lines of `unread` on a worker thread; ends
    // once they are in the table, or once `commandLineDeadline` has passed. A walk for its project starts as each
    // command line comes in. `detailsArrived` runs on this thread each time details come in later for a process
    // still known: a project name, or a command line past the deadline. The cache may be gone by the time this ends.
    QCoro::Task<> read(QList<ProcessKey> unread, QList<PortInfo> ports, std::function<void()> detailsArrived);

    struct State
    {
        ProcessDetailsTable known;
        QSet<ProcessKey> reading; // command lines still out
        std::function<void()> detailsArrived;
    };

private:
    std::shared_ptr<State> m_state;
};

// What the tests change to see command lines that take long to read.
namespace ProcessDetailsTesting {
// Called on the reading thread before each command line is read; none by default. A hook that blocks stands in for
// a process that holds its memory lock.
void setCommandLineHook(std::function<void(qint64 pid)> hook);
} // namespace ProcessDetailsTesting
