#include "scanner/ProjectWalk.h"

#include "scanner/ProcessDetails.h"
#include "scanner/ProjectFiles.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QMutex hookMutex;
std::shared_ptr<const std::function<void(const QString &)>> folderHook;
std::shared_ptr<const std::function<void(const QString &)>> fileHook;
std::atomic<bool> openat2Wanted{true};
std::atomic<bool> openat2Missing{false};

void runHook(const std::shared_ptr<const std::function<void(const QString &)>> &set, const QString &path)
{
    std::shared_ptr<const std::function<void(const QString &)>> hook;
    {
        QMutexLocker lock(&hookMutex);
        hook = set;
    }
    if (hook && *hook)
        (*hook)(path);
}

void runFolderHook(const QString &folder)
{
    runHook(folderHook, folder);
}

void runFileHook(const QString &file)
{
    runHook(fileHook, file);
}

// The kernels before openat2 (5.6): one component at a time from the root, no link followed, so nothing leads out.
int openWithoutLinks(int rootFd, const QByteArray &relative, int flags)
{
    const QList<QByteArray> parts = relative.split('/');
    int at = rootFd;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray &part = parts.at(i);
        if (part == "..") {
            if (at != rootFd)
                ::close(at);
            errno = EACCES;
            return -1;
        }
        const bool last = i == parts.size() - 1;
        const int next = ::openat(at, part.isEmpty() ? "." : part.constData(),
                                  (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
        if (at != rootFd)
            ::close(at);
        if (next < 0)
            return -1;
        at = next;
    }
    return at;
}

// `path` (absolute, as seen from the root) opened below `rootFd`: ".." and links, absolute ones too, resolve as
// if `rootFd` were "/", so nothing a process's owner writes in its tree can lead the walk out of it.
int openInRoot(int rootFd, const QString &path, int flags)
{
    QByteArray relative = QFile::encodeName(path);
    while (relative.startsWith('/'))
        relative.remove(0, 1);
    if (relative.isEmpty())
        relative = ".";
    if (openat2Wanted && !openat2Missing) {
        open_how how{};
        how.flags = static_cast<quint64>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        // EAGAIN: a rename elsewhere raced the lookup.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const long fd = ::syscall(SYS_openat2, rootFd, relative.constData(), &how, sizeof how);
            if (fd >= 0)
                return static_cast<int>(fd);
            if (errno != EAGAIN && errno != EINTR)
                break;
        }
        if (errno == ENOSYS)
            openat2Missing = true;
        // A seccomp filter that does not know the call refuses it this way, too.
        else if (errno != EPERM)
            return -1;
    }
    return openWithoutLinks(rootFd, relative, flags);
}

std::optional<mode_t> typeInRoot(int rootFd, const QString &path)
{
    const int fd = openInRoot(rootFd, path, O_PATH);
    if (fd < 0)
        return std::nullopt;
    struct stat info{};
    const bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    return known ? std::optional(info.st_mode & S_IFMT) : std::nullopt;
}

// A regular file, looked at before it is opened: opening a device can do something, and a named pipe or a device
// under a project file's name must neither block the walk nor feed it for ever. Opened for reading through the
// descriptor that was looked at, never by its path again: the file's owner can swap the path for a link to a device
// between the look and the open.
std::optional<QByteArray> readInRoot(int rootFd, const QString &path)
{
    const int looked = openInRoot(rootFd, path, O_PATH);
    if (looked < 0)
        return std::nullopt;
    struct stat info{};
    if (::fstat(looked, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(looked);
        return std::nullopt;
    }
    runFileHook(path);
    // Not blocking: a lease on the file must not hold the walk either.
    const int fd = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(looked)).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ::close(looked);
    return readRegularFile(fd, ProcessDetailsLimits::fileBytes);
}

QString fileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The project a folder is the root of, or none when it holds no project file.
std::optional<QString> projectInFolder(int rootFd, const QString &folder)
{
    const QString own = ProjectFiles::cleanName(fileNameOf(folder));
    const QString prefix = folder == u'/' ? folder : folder + u'/';
    for (const ProjectFiles::Reader &reader : ProjectFiles::readers) {
        if (const std::optional<QByteArray> bytes = readInRoot(rootFd, prefix + QLatin1String(reader.fileName)))
            return reader.name(*bytes).value_or(own);
    }
    // A folder, or a file in a worktree or submodule.
    const std::optional<mode_t> git = typeInRoot(rootFd, prefix + QLatin1String(".git"));
    if (git == S_IFDIR || git == S_IFREG)
        return own;
    return std::nullopt;
}

// A mount point as mountinfo writes it: space, tab, newline and backslash as three octal digits.
QString unescapeMountPoint(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
            && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return QFile::decodeName(out);
}

} // namespace

MountTable MountTable::parse(const QByteArray &mountinfo)
{
    MountTable table;
    for (const QByteArray &line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id, parent, device, root, mount point, options, optional fields up to "-", then the type.
        const qsizetype dash = fields.indexOf(QByteArray("-"), 6);
        if (fields.size() < 6 || dash < 0 || dash + 1 >= fields.size() || !fields.at(4).startsWith('/'))
            continue;
        const QString point = QDir::cleanPath(unescapeMountPoint(fields.at(4)));
        table.m_mounts.append({point, isRemoteType(QString::fromLatin1(fields.at(dash + 1)))});
    }
    return table;
}

bool MountTable::isRemote(QStringView folder) const
{
    qsizetype longest = -1;
    bool remote = false;
    for (const auto &[point, isRemoteMount] : m_mounts) {
        const bool under = point == u'/' || folder == point
                           || (folder.startsWith(point) && folder.size() > point.size() && folder[point.size()] == u'/');
        // Equal points: the later mount lies on top.
        if (under && point.size() >= longest) {
            longest = point.size();
            remote = isRemoteMount;
        }
    }
    return remote;
}

bool MountTable::isRemoteType(QStringView type)
{
    // Network file systems, FUSE (sshfs, rclone, the desktop portals ...) and automount points, which mount on
    // first look and may wait on a server for it.
    static constexpr std::array<QStringView, 20> remote{
        u"9p",    u"afs",     u"autofs", u"beegfs", u"ceph",   u"cifs",   u"coda",  u"davfs",  u"gfs2",    u"glusterfs",
        u"gpfs",  u"lustre",  u"ncpfs",  u"ocfs2",  u"orangefs", u"pvfs2", u"smb3", u"smbfs", u"sshfs", u"vboxsf",
    };
    if (type.startsWith(u"fuse") || type.startsWith(u"nfs"))
        return true;
    return std::find(remote.begin(), remote.end(), type) != remote.end();
}

std::optional<QString> folderInsideRoot(const QString &rootLink, const QString &folderLink)
{
    if (!rootLink.startsWith(u'/') || !folderLink.startsWith(u'/'))
        return std::nullopt;
    const QString root = QDir::cleanPath(rootLink);
    const QString folder = QDir::cleanPath(folderLink);
    if (root == u'/')
        return folder;
    if (folder == root)
        return QStringLiteral("/");
    if (folder.startsWith(root) && folder.size() > root.size() && folder[root.size()] == u'/')
        return folder.mid(root.size());
    return std::nullopt;
}

QString projectName(const ProjectWalk &walk)
{
    const QString start = QDir::cleanPath(walk.folder);
    const QString top = walk.home.isEmpty() ? QString() : QDir::cleanPath(walk.home);
    const QString root = QStringLiteral("/");
    if (walk.rootFd < 0 || !start.startsWith(u'/') || start == root || start == top)
        return {};
    for (QString at = start; at != root && at != top; at = parentOf(at)) {
        if (walk.mounts.isRemote(at))
            continue;
        runFolderHook(at);
        // A working folder that is gone (deleted, or the link's " (deleted)") names nothing.
        if (at == start && typeInRoot(walk.rootFd, at) != S_IFDIR)
            return {};
        if (const std::optional<QString> name = projectInFolder(walk.rootFd, at))
            return *name;
    }
    return ProjectFiles::cleanName(fileNameOf(start));
}

QString projectNameInRoot(const QString &root, const QString &folder, const QString &home)
{
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return {};
    const QString name = projectName({rootFd, folder, home, {}});
    ::close(rootFd);
    return name;
}

QString projectNameOfFolder(const QString &folder, const QString &home)
{
    return projectNameInRoot(QStringLiteral("/"), folder, home);
}

std::optional<QByteArray> readRegularFile(int fd, qint64 cap)
{
    if (fd < 0)
        return std::nullopt;
    // Asked of the open file: it may have been swapped since it was looked at.
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The size the file says it has, when it says one; /proc files do not, and are read until they end.
    const qint64 want = info.st_size > 0 ? std::min<qint64>(cap, info.st_size) : cap;
    QByteArray bytes;
    qint64 total = 0;
    while (total < want) {
        if (bytes.size() == total)
            bytes.resize(std::min<qint64>(want, std::max<qint64>(4096, total * 2)));
        const ssize_t got = ::read(fd, bytes.data() + total, static_cast<size_t>(bytes.size() - total));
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

void ProjectWalkTesting::setFolderHook(std::function<void(const QString &folder)> hook)
{
    QMutexLocker lock(&hookMutex);
    folderHook = hook ? std::make_shared<const std::function<void(const QString &)>>(std::move(hook)) : nullptr;
}

void ProjectWalkTesting::setFileHook(std::function<void(const QString &file)> hook)
{
    QMutexLocker lock(&hookMutex);
    fileHook = hook ? std::make_shared<const std::function<void(const QString &)>>(std::move(hook)) : nullptr;
}

void ProjectWalkTesting::setOpenat2(bool use)
{
    openat2Wanted = use;
}
