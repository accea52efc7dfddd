#pragma once

#include "core/PortInfo.h"

#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <chrono>

// What /proc tells about a listening process beyond the listing, read once per process.
struct ProcessDetails
{
    QString projectName; // the project the process runs in; empty for none
    QString commandLine; // its arguments joined by spaces, at most 300 characters; empty when unreadable
    QString program;     // the file name of its first argument, for the quiet rules; empty when unreadable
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
} // namespace ProcessDetailsLimits

// The project a process working in `folder` runs in. The nearest folder upwards, stopping below `home` and `/`,
// that holds a project file names it: package.json ("name"), Cargo.toml ([package] name), pyproject.toml
// ([project] name), go.mod (the module path's last element) or .git (the folder's own name); a project file
// whose name cannot be read gives its folder's name. Without one, the folder's own name; empty for `/` and
// `home` themselves.
[[nodiscard]] QString projectNameOfFolder(const QString &folder, const QString &home);

// One process's details from /proc: its project (from its working folder) and its command line. Blocks on the
// file system: for a pool thread.
[[nodiscard]] ProcessDetails readProcessDetails(qint64 pid, const QString &home);

// The details of each process, read on a thread of their own. A folder on a hung mount must not hold the
// scan: past the deadline the result is empty, and those ports are listed without details.
[[nodiscard]] QCoro::Task<ProcessDetailsTable> readProcessDetails(QList<ProcessKey> processes,
                                                                  std::chrono::milliseconds deadline
                                                                  = std::chrono::seconds(2));

// The details read so far, so that each process is read once however many ports it opens.
class ProcessDetailsCache
{
public:
    [[nodiscard]] bool contains(const ProcessKey &process) const { return m_known.contains(process); }
    [[nodiscard]] const ProcessDetailsTable &table() const { return m_known; }
    // Takes the newly read details and forgets the processes no longer listed.
    void update(const ProcessDetailsTable &read, const QList<PortInfo> &ports);

private:
    ProcessDetailsTable m_known;
};
