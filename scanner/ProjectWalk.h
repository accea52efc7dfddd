#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <utility>

// The mounts a process sees, from its /proc/{pid}/mountinfo, for one question: does a folder lie on a file
// system whose answers come from the network or from a user's program (NFS, SMB, FUSE ...)? Such a folder may
// never answer, so the walk does not look into it.
class MountTable
{
public:
    MountTable() = default;
    // Mount points are read as the process sees them, relative to its root; lines that do not parse are left out.
    [[nodiscard]] static MountTable parse(const QByteArray &mountinfo);

    // The file system `folder` (as the process sees it) lies on is a remote or FUSE one.
    [[nodiscard]] bool isRemote(QStringView folder) const;
    [[nodiscard]] static bool isRemoteType(QStringView type);

private:
    QList<std::pair<QString, bool>> m_mounts; // mount point, remote; in the file's order, later ones on top
};

// The working folder as the process sees it, from the two links /proc gives for its root and its working folder
// (/proc/{pid}/root and cwd, written in our view when the process shares our mounts, in its own when it does
// not). None when the working folder lies outside its root, or either link is not an absolute path.
[[nodiscard]] std::optional<QString> folderInsideRoot(const QString &rootLink, const QString &folderLink);

// A walk up from a process's working folder for its project, inside the process's own file system.
struct ProjectWalk
{
    int rootFd = -1;    // a directory the walk takes for "/": no file it opens, nor any link it follows, leaves it
    QString folder;     // where it starts, as seen from that root
    QString home;       // the walk stops below this folder, as it stops below the root
    MountTable mounts;  // folders on remote and FUSE file systems are not looked into
};

// The project the walk's folder runs in. The nearest folder upwards, stopping below `home` and the root, that
// holds a project file names it: package.json ("name"), Cargo.toml ([package] name), pyproject.toml
// ([project] name), go.mod (the module path's last element) or .git (the folder's own name); a project file
// whose name cannot be read gives its folder's name. Without one, the folder's own name; empty for the root and
// `home` themselves, and for a working folder that is gone. Blocks on the file system: for a walk thread.
[[nodiscard]] QString projectName(const ProjectWalk &walk);

// The same for a folder in our own file system.
[[nodiscard]] QString projectNameOfFolder(const QString &folder, const QString &home);
// The same for a folder as seen from `root`, a directory of ours.
[[nodiscard]] QString projectNameInRoot(const QString &root, const QString &folder, const QString &home);

// At most `cap` bytes of the open file `fd`, which is closed; none unless it is a regular file.
[[nodiscard]] std::optional<QByteArray> readRegularFile(int fd, qint64 cap);

// What the tests change to see walks that hang and kernels without openat2.
namespace ProjectWalkTesting {
// Called on the walk's thread before each folder is looked into; none by default. A hook that blocks stands in for
// a folder on a hung mount.
void setFolderHook(std::function<void(const QString &folder)> hook);
// Called on the walk's thread between the look at a project file that is a regular file and its read; none by
// default. A hook that swaps the file stands in for its owner racing the walk.
void setFileHook(std::function<void(const QString &file)> hook);
// Off: files are opened the way kernels before openat2 allow, no link followed at all.
void setOpenat2(bool use);
} // namespace ProjectWalkTesting
