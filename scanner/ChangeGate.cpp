#include "scanner/ChangeGate.h"

#include "core/Decimal.h"
#include "core/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// N from "socket:[N]" or "net:[N]"; 0 when the text is anything else.
quint64 bracketed(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size() + 3 || text.substr(0, prefix.size()) != prefix || text[prefix.size()] != '['
        || text.back() != ']')
        return 0;
    return parseUnsignedDecimal(text.substr(prefix.size() + 1, text.size() - prefix.size() - 2)).value_or(0);
}

std::string_view readLink(int dir, const char *path, char (&buffer)[64])
{
    const ssize_t length = ::readlinkat(dir, path, buffer, sizeof buffer);
    return length > 0 && length < static_cast<ssize_t>(sizeof buffer) ? std::string_view(buffer, length)
                                                                       : std::string_view();
}

// A pid or fd from a /proc file name; -1 for anything else.
qint32 number(const char *name)
{
    const std::optional<quint64> value = parseUnsignedDecimal(std::string_view(name));
    return value && *value <= INT32_MAX ? static_cast<qint32>(*value) : -1;
}

bool containsInode(const std::vector<ChangeGate::Listening> &listening, quint64 inode)
{
    const auto it = std::lower_bound(listening.begin(), listening.end(), ChangeGate::Listening{inode, 0});
    return it != listening.end() && it->inode == inode;
}

// What a listing can show of the listening sockets: a socket's owner is not part of it.
bool sameAsListed(const std::vector<ChangeGate::Listening> &a, const std::vector<ChangeGate::Listening> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ChangeGate::Listening &x, const ChangeGate::Listening &y) {
                          return x.inode == y.inode && x.port == y.port && x.family == y.family
                                 && x.address == y.address;
                      });
}

} // namespace

ChangeGate::ChangeGate(SocketOpener opener)
    : m_opener(std::move(opener))
    , m_sockDiag([this] {
        const int socket = m_opener ? m_opener() : -1;
        m_openRefused = socket < 0;
        return socket;
    })
{
}

ChangeGate::~ChangeGate()
{
    if (m_proc >= 0)
        ::close(m_proc);
}

void ChangeGate::giveUp(const QString &reason)
{
    forget();
    m_working = false;
    Log::write(QStringLiteral("⚠️ Change gate off: %1 — lsof runs on every scan").arg(reason));
}

void ChangeGate::forget()
{
    m_hasReference = false;
    m_prepared = false;
}

bool ChangeGate::ensureOpen()
{
    if (!m_working)
        return false;
    if (m_proc < 0) {
        m_proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_proc < 0 || netnsOf(m_proc, "self/ns/net") == 0) {
            giveUp(QStringLiteral("/proc cannot be read"));
            return false;
        }
    }
    return true;
}

bool ChangeGate::readListening(std::vector<Listening> &out)
{
    m_openRefused = false;
    std::optional<std::vector<Listening>> listening = m_sockDiag.listening();
    if (listening) {
        out = std::move(*listening);
        return true;
    }
    const int error = m_sockDiag.lastError();
    if (SockDiag::isPassing(error) || (error == 0 && !m_openRefused))
        return false;
    giveUp(QStringLiteral("socket diagnostics %1 (%2)")
               .arg(m_openRefused ? QStringLiteral("refused") : QStringLiteral("failed"),
                    QString::fromLocal8Bit(std::strerror(error))));
    return false;
}

bool ChangeGate::listProcesses(QHash<qint32, quint64> &out)
{
    const int fd = ::openat(m_proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    out.reserve(512);
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const qint32 pid = number(entry->d_name);
        if (pid > 0)
            out.insert(pid, entry->d_ino);
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    return complete;
}

quint64 ChangeGate::netnsOf(int dir, const char *path) const
{
    char link[64];
    return bracketed(readLink(dir, path, link), "net:");
}

bool ChangeGate::lookAt(qint32 pid, Look &out) const
{
    // lsof's USER is the owner of /proc/{pid}.
    char path[32];
    std::snprintf(path, sizeof path, "%d", pid);
    struct stat status{};
    if (::fstatat(m_proc, path, &status, 0) != 0)
        return false;
    out.uid = status.st_uid;
    std::snprintf(path, sizeof path, "%d/comm", pid);
    const int file = ::openat(m_proc, path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    out.comm.fill(0);
    const ssize_t got = ::read(file, out.comm.data(), out.comm.size());
    ::close(file);
    return got > 0;
}

bool ChangeGate::rowsStillHold() const
{
    for (std::size_t i = 0; i < m_rows.size();) {
        const qint32 pid = m_rows[i].pid;
        Look look;
        if (!lookAt(pid, look) || look != m_looks.value(pid))
            return false;
        for (; i < m_rows.size() && m_rows[i].pid == pid; ++i) {
            char path[48];
            std::snprintf(path, sizeof path, "%d/fd/%d", pid, m_rows[i].fd);
            char link[64];
            if (bracketed(readLink(m_proc, path, link), "socket:") != m_rows[i].inode)
                return false;
        }
    }
    return true;
}

ChangeGate::Walk ChangeGate::walk(qint32 pid) const
{
    char path[32];
    std::snprintf(path, sizeof path, "%d/fd", pid);
    const int fd = ::openat(m_proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Walk::Clean : Walk::Unreadable; // gone: nothing of it to list
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return Walk::Unreadable;
    }
    Walk result = Walk::Clean;
    while (const dirent *entry = ::readdir(dir)) {
        const qint32 number = ::number(entry->d_name);
        if (number < 0)
            continue;
        char link[64];
        const quint64 inode = bracketed(readLink(::dirfd(dir), entry->d_name, link), "socket:");
        if (inode != 0 && containsInode(m_listening, inode) && !isListed(pid, number, inode)) {
            result = Walk::Holds;
            break;
        }
    }
    ::closedir(dir);
    return result;
}

bool ChangeGate::isListed(qint32 pid, qint32 fd, quint64 inode) const
{
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), std::pair(pid, fd),
                                     [](const Row &row, std::pair<qint32, qint32> key) {
                                         return std::pair(row.pid, row.fd) < key;
                                     });
    return it != m_rows.end() && it->pid == pid && it->fd == fd && it->inode == inode;
}

bool ChangeGate::unchanged()
{
    if (!m_hasReference || !ensureOpen())
        return false;
    QHash<qint32, quint64> pids;
    if (!listProcesses(pids))
        return false;

    // Those that appeared since the last look, or could not be read then, get their files walked; the others
    // cost nothing here.
    QHash<qint32, Process> next;
    next.reserve(pids.size());
    std::vector<qint32> fresh;
    for (auto it = pids.cbegin(); it != pids.cend(); ++it) {
        const auto known = m_processes.constFind(it.key());
        const bool seen = known != m_processes.cend() && known->dirInode == it.value() && known->readable;
        if (!seen)
            fresh.push_back(it.key());
        next.insert(it.key(), Process{it.value(), seen});
    }

    std::vector<Listening> listening;
    if (!readListening(listening) || !sameAsListed(listening, m_listening) || !rowsStillHold())
        return false;
    for (const qint32 pid : fresh) {
        switch (walk(pid)) {
        case Walk::Holds:
            return false;
        case Walk::Unreadable:
            break; // asked again next time
        case Walk::Clean:
            next[pid].readable = true;
            break;
        }
    }
    m_processes = std::move(next);
    return true;
}

void ChangeGate::prepare()
{
    m_prepared = false;
    if (!ensureOpen())
        return;
    QHash<qint32, quint64> pids;
    if (!listProcesses(pids))
        return;
    m_pendingProcesses.clear();
    m_pendingProcesses.reserve(pids.size());
    m_pendingLooks.clear();
    for (auto it = pids.cbegin(); it != pids.cend(); ++it) {
        // Readable as lsof reads it: the namespace link asks for the same access as the process's files.
        char path[32];
        std::snprintf(path, sizeof path, "%d/ns/net", it.key());
        const Process process{it.value(), netnsOf(m_proc, path) != 0};
        Look look;
        if (process.readable && lookAt(it.key(), look))
            m_pendingLooks.insert(it.key(), look);
        m_pendingProcesses.insert(it.key(), process);
    }
    m_prepared = readListening(m_pendingListening);
}

bool ChangeGate::adopt(std::optional<std::vector<LsofSocket>> listed)
{
    m_hasReference = false;
    if (!std::exchange(m_prepared, false) || !m_working || !listed)
        return false;
    std::vector<Row> rows = std::move(*listed);

    // Each row must show a socket that was listening before the run, in a process whose name and owner were
    // the same before the run as they are now: then the row shows the state the next looks compare with.
    QHash<qint32, Look> looks;
    for (const Row &row : rows) {
        if (!containsInode(m_pendingListening, row.inode))
            return false;
        if (looks.contains(row.pid))
            continue;
        const auto before = m_pendingLooks.constFind(row.pid);
        if (before == m_pendingLooks.cend())
            return false;
        Look now;
        if (!lookAt(row.pid, now) || now != *before)
            return false;
        looks.insert(row.pid, now);
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row &a, const Row &b) { return std::pair(a.pid, a.fd) < std::pair(b.pid, b.fd); });
    if (std::adjacent_find(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            return a.pid == b.pid && a.fd == b.fd;
        }) != rows.end())
        return false;

    m_listening = std::move(m_pendingListening);
    m_processes = std::move(m_pendingProcesses);
    m_rows = std::move(rows);
    m_looks = std::move(looks);
    m_hasReference = true;
    return true;
}
