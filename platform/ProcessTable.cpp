/*
 * Reads process facts from /proc with plain POSIX calls: the pids it lists with their directory
 * inodes, which processes hold given socket inodes (found by reading every fd link), and each
 * process's comm, cgroup line, parent pid and owner. It also maps cgroup v2 ids to paths. Both
 * socket lookups share one walker: it gathers the pids first, searches their fd folders on several
 * threads, each result going into that pid's own slot, and reports the results afterwards in
 * pid-list order. CgroupPaths keeps an inode-to-path map that is rebuilt by a full walk on a miss.
 * cgroupPathOfId puts one shared instance behind a mutex.
 */
#include "platform/ProcessTable.h"

#include "core/Decimal.h"
#include "platform/ProcPath.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A pid from a /proc file name; 0 for anything else.
qint64 pidNamed(const char *name)
{
    const std::optional<quint64> value = parseUnsignedDecimal(std::string_view(name));
    // Values above INT32_MAX also give 0, so every pid returned fits the qint32 keys
    // processDirectories stores.
    return value && *value <= static_cast<quint64>(INT32_MAX) ? static_cast<qint64>(*value) : 0;
}

// N from a "socket:[N]" link; 0 for any other link.
quint64 socketInode(int dir, const char *name)
{
    constexpr std::string_view prefix = "socket:[";
    char buffer[64];
    const ssize_t length = ::readlinkat(dir, name, buffer, sizeof buffer);
    // "socket:[" is 8 bytes, so a link of 9 bytes or fewer cannot hold a digit and the closing
    // ']'. A result that fills the whole buffer may have been cut short, since readlinkat does not
    // say so; both cases give 0.
    if (length <= static_cast<ssize_t>(prefix.size()) + 1 || length >= static_cast<ssize_t>(sizeof buffer))
        return 0;
    const std::string_view link(buffer, static_cast<std::size_t>(length));
    if (link.substr(0, prefix.size()) != prefix || link.back() != ']')
        return 0;
    // For "socket:[12345]" the text between the brackets is "12345", giving 12345; digits that do
    // not parse give 0, which callers treat as no socket.
    return parseUnsignedDecimal(link.substr(prefix.size(), link.size() - prefix.size() - 1)).value_or(0);
}

// A small /proc file, whole; none when it cannot be opened or read.
std::optional<std::string> readProcFile(qint64 pid, const char *name, std::string_view procRoot = "/proc")
{
    if (pid <= 0)
        return std::nullopt;
    char path[256];
    const int length = std::snprintf(path, sizeof path, "%.*s/%lld/%s", static_cast<int>(procRoot.size()),
                                     procRoot.data(), static_cast<long long>(pid), name);
    // A path that does not fit is refused rather than opened cut short, which could name another
    // file.
    if (length < 0 || length >= static_cast<int>(sizeof path))
        return std::nullopt;
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return std::nullopt;
    std::string text;
    char buffer[1024];
    // Reads in chunks until read returns 0. EINTR retries the read; any other error drops the
    // whole file rather than returning part of it.
    for (;;) {
        const ssize_t got = ::read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(file);
            return std::nullopt;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(file);
    return text;
}

} // namespace

std::optional<QHash<qint32, quint64>> processDirectories(std::string_view procRoot)
{
    DIR *proc = ::opendir(std::string(procRoot).c_str());
    if (!proc)
        return std::nullopt;
    QHash<qint32, quint64> pids;
    pids.reserve(512);
    // readdir returns null both at the end and on error, and sets errno only on error, so errno
    // must start at 0 to tell the two apart.
    errno = 0;
    while (const dirent *entry = ::readdir(proc)) {
        if (const qint64 pid = pidNamed(entry->d_name); pid > 0)
            pids.insert(static_cast<qint32>(pid), entry->d_ino);
    }
    const bool complete = errno == 0;
    ::closedir(proc);
    return complete ? std::optional(std::move(pids)) : std::nullopt;
}

namespace {

// The descriptors of `pid` that hold one of `inodes`, in the order its fd folder lists them.
void searchDescriptors(int procFd, qint64 pid, const QSet<quint64> &inodes, std::vector<SocketDescriptor> &out)
{
    const int fds = ::openat(procFd, ProcPath(pid, "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A process that has ended, or whose fd folder we may not read, fails here and is skipped.
    if (fds < 0)
        return;
    // On success fdopendir owns `fds` and closedir closes it; only on failure must it be closed by
    // hand.
    DIR *dir = ::fdopendir(fds);
    if (!dir) {
        ::close(fds);
        return;
    }
    while (const dirent *fd = ::readdir(dir)) {
        // Descriptor names are digits, so the only names starting with '.' are "." and "..".
        if (fd->d_name[0] == '.')
            continue;
        const quint64 inode = socketInode(::dirfd(dir), fd->d_name);
        if (inode != 0 && inodes.contains(inode))
            out.push_back({pid, static_cast<int>(pidNamed(fd->d_name)), inode});
    }
    ::closedir(dir);
}

// Calls found(descriptor) for each descriptor that holds one of `inodes`, in ascending pid order (the order /proc
// lists them) and each process's descriptors in the order its fd folder lists them; of every process, or only of
// those `among`. Processes whose files cannot be read are passed over. A machine's open files run to tens of
// thousands, each a link to read: the processes are searched on every core.
template<typename Found>
void walkSocketDescriptors(const QSet<quint64> &inodes, std::string_view procRoot,
                           const std::optional<QList<qint64>> &among, Found found)
{
    // An empty inode set, or an empty `among`, cannot match anything, so /proc is not even opened.
    if (inodes.isEmpty() || (among && among->isEmpty()))
        return;
    DIR *proc = ::opendir(std::string(procRoot).c_str());
    if (!proc)
        return;
    const int procFd = ::dirfd(proc);
    std::vector<qint64> pids;
    if (among) {
        // With `among` the pids are taken as given, in its order, and /proc is not listed; procFd
        // is still needed for the relative opens.
        pids.assign(among->cbegin(), among->cend());
    } else {
        while (const dirent *entry = ::readdir(proc)) {
            if (const qint64 pid = pidNamed(entry->d_name); pid > 0)
                pids.push_back(pid);
        }
    }
    // One slot per pid lets the threads write without a lock, and merging the slots in pid-list
    // order makes the output the same however the threads are scheduled.
    std::vector<std::vector<SocketDescriptor>> held(pids.size());
    std::atomic<std::size_t> next{0};
    const auto search = [&] {
        // The atomic post-increment hands each index to exactly one thread; each thread keeps
        // taking indices until they run past the end.
        for (std::size_t i = next++; i < pids.size(); i = next++)
            searchDescriptors(procFd, pids[i], inodes, held[i]);
    };
    // A thread costs more than a few processes' folders.
    constexpr std::size_t processesPerThread = 32;
    // With 8 cores and 100 pids: min(8, 8, 100/32 + 1 = 4) gives 4 threads, the caller plus 3
    // helpers. With 10 pids, 10/32 + 1 = 1, so the caller searches alone. A hardware_concurrency
    // of 0 counts as 1.
    const std::size_t threads = std::min<std::size_t>(
        {std::max(1U, std::thread::hardware_concurrency()), 8, pids.size() / processesPerThread + 1});
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < threads; ++i)
        helpers.emplace_back(search);
    // The calling thread searches too, so `threads` counts it.
    search();
    for (std::thread &helper : helpers)
        helper.join();
    ::closedir(proc);
    // `found` runs only on the calling thread, after every helper has ended, so callbacks need no
    // locking.
    for (const std::vector<SocketDescriptor> &descriptors : held) {
        for (const SocketDescriptor &descriptor : descriptors)
            found(descriptor);
    }
}

} // namespace

QHash<quint64, QList<qint64>> socketHolders(const QSet<quint64> &inodes, std::string_view procRoot,
                                            const std::optional<QList<qint64>> &among)
{
    QHash<quint64, QList<qint64>> holders;
    walkSocketDescriptors(inodes, procRoot, among, [&holders](const SocketDescriptor &held) {
        QList<qint64> &pids = holders[held.inode];
        // Several descriptors of one process may hold the same socket.
        if (!pids.contains(held.pid))
            pids.append(held.pid);
    });
    // Sorting makes each list ascend by pid even when `among` was given in another order.
    for (QList<qint64> &pids : holders)
        std::sort(pids.begin(), pids.end());
    return holders;
}

std::vector<SocketDescriptor> socketDescriptors(const QSet<quint64> &inodes, std::string_view procRoot)
{
    std::vector<SocketDescriptor> found;
    walkSocketDescriptors(inodes, procRoot, std::nullopt,
                          [&found](const SocketDescriptor &held) { found.push_back(held); });
    return found;
}

std::optional<QByteArray> processCommBytes(qint64 pid, std::string_view procRoot)
{
    std::optional<std::string> comm = readProcFile(pid, "comm", procRoot);
    if (!comm)
        return std::nullopt;
    // Only one trailing newline is dropped; an empty file gives an empty array, not none.
    if (!comm->empty() && comm->back() == '\n')
        comm->pop_back();
    return QByteArray(comm->data(), static_cast<qsizetype>(comm->size()));
}

std::optional<QString> processComm(qint64 pid, std::string_view procRoot)
{
    const std::optional<QByteArray> comm = processCommBytes(pid, procRoot);
    if (!comm)
        return std::nullopt;
    return QString::fromUtf8(*comm);
}

std::optional<QString> processCgroup(qint64 pid, std::string_view procRoot)
{
    const std::optional<std::string> lines = readProcFile(pid, "cgroup", procRoot);
    if (!lines)
        return std::nullopt;
    constexpr std::string_view unified = "0::";
    std::string_view rest(*lines);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // The first "0::" line with a non-empty path wins. A file with no such line, as under a
        // version 1 only layout, gives none.
        if (line.substr(0, unified.size()) == unified && line.size() > unified.size()) {
            const std::string_view path = line.substr(unified.size());
            return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<qint64> parentPid(qint64 pid)
{
    const std::optional<std::string> stat = readProcFile(pid, "stat");
    if (!stat)
        return std::nullopt;
    // The command name sits in parentheses and may hold spaces or ')': the fields after it are " STATE PPID ".
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    // For "... (sh) S 1 1 ...", rest is " S 1 1 ...": byte 0 is a space, byte 1 the state, byte 2
    // a space. Dropping 3 bytes leaves "1 1 ...", and cutting at the next space gives "1". A state
    // longer than one character is refused.
    if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ')
        return std::nullopt;
    rest.remove_prefix(3);
    rest = rest.substr(0, rest.find(' '));
    const std::optional<quint64> parent = parseUnsignedDecimal(rest);
    if (!parent || *parent > static_cast<quint64>(INT32_MAX))
        return std::nullopt;
    return static_cast<qint64>(*parent);
}

std::optional<uid_t> processOwner(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    char path[32];
    // 32 bytes hold "/proc/" plus any long long with its sign and the terminator.
    std::snprintf(path, sizeof path, "/proc/%lld", static_cast<long long>(pid));
    struct stat status{};
    if (::stat(path, &status) != 0)
        return std::nullopt;
    return status.st_uid;
}

QString userName(uid_t uid)
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // A sysconf of -1 (no limit given) falls back to 1024 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        passwd entry{};
        passwd *found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE doubles the buffer (1024, 2048, ...) until it reaches 1 MiB. Past that, ERANGE
        // falls through to the numeric answer, as does an unknown uid or an empty name.
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found && found->pw_name && found->pw_name[0] != '\0')
            return QString::fromLocal8Bit(found->pw_name);
        return QString::number(uid);
    }
}

QString cgroupHierarchyRoot()
{
    // /sys/fs/cgroup is tried first. In a hybrid layout the filesystem there is not cgroup2, so
    // the unified mount is tried next; the magic number decides, not the mere presence of the
    // path.
    for (const char *path : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        struct statfs filesystem{};
        if (::statfs(path, &filesystem) == 0 && filesystem.f_type == CGROUP2_SUPER_MAGIC)
            return QString::fromLatin1(path);
    }
    return {};
}

CgroupPaths::CgroupPaths(QString root, int maxDepth, int maxDirectories, int maxMissed)
    : m_root(std::move(root))
    , m_maxDepth(maxDepth)
    , m_maxDirectories(maxDirectories)
    , m_maxMissed(maxMissed)
{
}

std::optional<QString> CgroupPaths::pathOf(quint64 id)
{
    // 0 and an empty root answer none without walking.
    if (id == 0 || m_root.isEmpty())
        return std::nullopt;
    auto found = m_paths.constFind(id);
    if (found != m_paths.cend())
        return *found;
    if (m_missed.contains(id))
        return std::nullopt;
    walk();
    found = m_paths.constFind(id);
    if (found != m_paths.cend())
        return *found;
    // The miss set is emptied whole when full, not trimmed, so ids missed earlier may cause a walk
    // again.
    if (m_missed.size() >= m_maxMissed)
        m_missed.clear();
    m_missed.insert(id);
    return std::nullopt;
}

void CgroupPaths::walk()
{
    // Counted even when the root cannot be opened, since the map is still cleared.
    ++m_walks;
    // Cleared first, so cgroups removed since the last walk drop out, and a failed open leaves
    // nothing stale behind.
    m_paths.clear();
    const int root = ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return;
    struct stat status{};
    if (::fstat(root, &status) == 0 && m_maxDirectories > 0) {
        // The root itself maps to "/", the form /proc/{pid}/cgroup uses for it; with a
        // maxDirectories of 0 or less nothing is stored at all.
        m_paths.insert(status.st_ino, QStringLiteral("/"));
        // The root's children are depth 1, and the empty path makes them "/name".
        walkBelow(root, QString(), status.st_dev, 1);
    }
    ::close(root);
}

// Takes `dir`'s subdirectories, then theirs; `dir` stays open for the caller to close.
void CgroupPaths::walkBelow(int dir, const QString &path, dev_t device, int depth)
{
    // With maxDepth 16, directories 16 levels below the root are still recorded, but their
    // children (depth 17) are not listed.
    if (depth > m_maxDepth)
        return;
    // The descriptor is duplicated because closedir closes the one fdopendir took, while `dir`
    // must stay open for the caller and for the openat below.
    const int listing = ::dup(dir);
    DIR *entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    while (const dirent *entry = ::readdir(entries)) {
        // The cap counts the root's entry too, and is checked before every entry at every level,
        // so it holds across the recursion: 4096 means the root plus at most 4095 below it.
        if (m_paths.size() >= m_maxDirectories)
            break;
        // DT_UNKNOWN is kept because some filesystems leave d_type unset; O_DIRECTORY in the
        // openat then turns away anything that is not a directory.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const int child = ::openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            continue;
        struct stat status{};
        // Something mounted below the root is not a cgroup of its hierarchy.
        if (::fstat(child, &status) == 0 && status.st_dev == device) {
            const QString childPath = path + u'/' + QFile::decodeName(entry->d_name);
            m_paths.insert(status.st_ino, childPath);
            walkBelow(child, childPath, device, depth + 1);
        }
        ::close(child);
    }
    ::closedir(entries);
}

std::optional<QString> cgroupPathOfId(quint64 id)
{
    static std::mutex lock;
    // Built once, at the first call, so the hierarchy root is looked up only then; a hierarchy
    // mounted later is not seen.
    static CgroupPaths paths(cgroupHierarchyRoot());
    // pathOf changes the map and the miss set, so concurrent callers are serialized for the whole
    // lookup, walk included.
    const std::lock_guard<std::mutex> held(lock);
    return paths.pathOf(id);
}
