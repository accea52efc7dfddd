#include "scanner/ChangeGate.h"

#include "core/Decimal.h"
#include "core/Log.h"
#include "platform/ProcPath.h"

#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// An fd from a /proc file name; -1 for anything else.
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

bool byProcessAndFd(const LsofSocket &a, const LsofSocket &b)
{
    return std::pair(a.pid, a.fd) < std::pair(b.pid, b.fd);
}

} // namespace

ChangeGate::ChangeGate() = default;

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
        if (m_proc < 0 || netnsOf("self/ns/net") == 0) {
            giveUp(QStringLiteral("/proc cannot be read"));
            return false;
        }
    }
    return true;
}

bool ChangeGate::usable(const KernelLook &look)
{
    if (!ensureOpen() || !look.processes)
        return false;
    if (look.listening)
        return true;
    if (SockDiag::isPassing(look.dumpError) || (look.dumpError == 0 && !look.socketRefused))
        return false;
    giveUp(QStringLiteral("socket diagnostics %1 (%2)")
               .arg(look.socketRefused ? QStringLiteral("refused") : QStringLiteral("failed"),
                    QString::fromLocal8Bit(std::strerror(look.dumpError))));
    return false;
}

quint64 ChangeGate::netnsOf(const char *path) const
{
    char link[64];
    return bracketed(readLink(m_proc, path, link), "net:");
}

quint64 ChangeGate::countFiles(qint32 pid) const
{
    const int fd = ::openat(m_proc, ProcPath(pid, "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    quint64 count = 0;
    while (const dirent *entry = ::readdir(dir))
        count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
    return count;
}

bool ChangeGate::lookAt(qint32 pid, Look &out) const
{
    // lsof's USER is the owner of /proc/{pid}, and so of everything in it. The size of /proc/{pid}/fd is the
    // count of open files; a kernel that does not count says 0.
    struct stat status{};
    if (::fstatat(m_proc, ProcPath(pid, "fd").c_str(), &status, 0) != 0)
        return false;
    out.uid = status.st_uid;
    out.files = status.st_size > 0 ? static_cast<quint64>(status.st_size) : countFiles(pid);
    const int file = ::openat(m_proc, ProcPath(pid, "comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    out.comm.fill(0);
    const ssize_t got = ::read(file, out.comm.data(), out.comm.size());
    ::close(file);
    return got > 0;
}

bool ChangeGate::rowsStillHold()
{
    for (Listed &listed : m_listed) {
        Look now;
        if (!lookAt(listed.pid, now) || !now.printsAs(listed.look))
            return false;
        // A listed socket leaves its process only with a close, which the count shows unless another file
        // opens as well; a shared socket leaves one of its holders without the others' sockets changing.
        const bool moved = now.files != listed.look.files;
        for (std::size_t i = listed.first; i < listed.first + listed.count; ++i) {
            const Row &row = m_rows[i];
            if (!moved && !row.shared)
                continue;
            char link[64];
            const ProcPath path(row.socket.pid, "fd", row.socket.fd);
            if (bracketed(readLink(m_proc, path.c_str(), link), "socket:") != row.socket.inode)
                return false;
        }
        listed.look.files = now.files;
    }
    return true;
}

ChangeGate::Walk ChangeGate::walk(qint32 pid) const
{
    const int fd = ::openat(m_proc, ProcPath(pid, "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), LsofSocket{pid, fd, 0},
                                     [](const Row &row, const LsofSocket &key) { return byProcessAndFd(row.socket, key); });
    return it != m_rows.end() && it->socket.pid == pid && it->socket.fd == fd && it->socket.inode == inode;
}

bool ChangeGate::unchanged(const KernelLook &look)
{
    if (!m_hasReference || !usable(look) || !sameAsListed(*look.listening, m_listening))
        return false;

    // Those that appeared since the last look, or could not be read then, get their files walked; the others
    // cost nothing here.
    std::vector<std::pair<qint32, quint64>> fresh;
    for (auto it = look.processes->cbegin(); it != look.processes->cend(); ++it) {
        const auto known = m_processes.constFind(it.key());
        if (known == m_processes.cend() || known->dirInode != it.value() || !known->readable)
            fresh.emplace_back(it.key(), it.value());
    }

    if (!rowsStillHold())
        return false;
    for (const auto &[pid, dirInode] : fresh) {
        const Walk walked = walk(pid);
        if (walked == Walk::Holds)
            return false;
        // One that could not be read is asked again next time.
        m_processes.insert(pid, Process{dirInode, walked == Walk::Clean});
    }
    if (m_processes.size() != look.processes->size()) {
        m_processes.removeIf([&look](const QHash<qint32, Process>::iterator it) {
            return !look.processes->contains(it.key());
        });
    }
    return true;
}

void ChangeGate::prepare(const KernelLook &look)
{
    m_prepared = false;
    if (!usable(look))
        return;
    m_pendingProcesses.clear();
    m_pendingProcesses.reserve(look.processes->size());
    m_pendingLooks.clear();
    for (auto it = look.processes->cbegin(); it != look.processes->cend(); ++it) {
        // Readable as lsof reads it: the namespace link asks for the same access as the process's files.
        const Process process{it.value(), netnsOf(ProcPath(it.key(), "ns/net").c_str()) != 0};
        Look processLook;
        if (process.readable && lookAt(it.key(), processLook))
            m_pendingLooks.insert(it.key(), processLook);
        m_pendingProcesses.insert(it.key(), process);
    }
    m_pendingListening = *look.listening;
    m_prepared = true;
}

bool ChangeGate::adopt(std::optional<std::vector<LsofSocket>> listed)
{
    m_hasReference = false;
    if (!std::exchange(m_prepared, false) || !m_working || !listed)
        return false;
    std::vector<LsofSocket> sockets = std::move(*listed);
    std::sort(sockets.begin(), sockets.end(), byProcessAndFd);
    if (std::adjacent_find(sockets.begin(), sockets.end(), [](const LsofSocket &a, const LsofSocket &b) {
            return a.pid == b.pid && a.fd == b.fd;
        }) != sockets.end())
        return false;

    // Each row must show a socket that was listening before the run, in a process whose name and owner were
    // the same before the run as they are now: then the row shows the state the next looks compare with. The
    // count of open files from before the run is the one to compare with: a socket closed while lsof ran
    // moves it.
    std::vector<Listed> processes;
    QHash<quint64, qint32> holderOf;
    QSet<quint64> shared;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        const LsofSocket &socket = sockets[i];
        if (!containsInode(m_pendingListening, socket.inode))
            return false;
        if (const auto holder = holderOf.constFind(socket.inode); holder == holderOf.cend())
            holderOf.insert(socket.inode, socket.pid);
        else if (*holder != socket.pid)
            shared.insert(socket.inode);
        if (!processes.empty() && processes.back().pid == socket.pid) {
            processes.back().count += 1;
            continue;
        }
        const auto before = m_pendingLooks.constFind(socket.pid);
        Look now;
        if (before == m_pendingLooks.cend() || !lookAt(socket.pid, now) || !now.printsAs(*before))
            return false;
        processes.push_back(Listed{socket.pid, *before, i, 1});
    }

    m_rows.clear();
    m_rows.reserve(sockets.size());
    for (const LsofSocket &socket : sockets)
        m_rows.push_back(Row{socket, shared.contains(socket.inode)});
    m_listed = std::move(processes);
    m_listening = std::move(m_pendingListening);
    m_processes = std::move(m_pendingProcesses);
    m_hasReference = true;
    return true;
}
