#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

// What /proc says about processes: none (or an empty answer) where a file cannot be read. `procRoot` is where
// proc is mounted; a test points it elsewhere to see what a process may not read.

// Every pid /proc lists, with its directory's inode (a pid that went to another process gets a new one); none
// when the directory could not be read whole.
[[nodiscard]] std::optional<QHash<qint32, quint64>> processDirectories(std::string_view procRoot = "/proc");
// The pids whose descriptor tables hold one of these socket inodes ("socket:[N]" links under /proc/{pid}/fd),
// for each inode, in ascending pid order: of every process, or only of those `among`. Processes whose files
// cannot be read are passed over.
[[nodiscard]] QHash<quint64, QList<qint64>> socketHolders(const QSet<quint64> &inodes,
                                                          std::string_view procRoot = "/proc",
                                                          const std::optional<QList<qint64>> &among = std::nullopt);
// One open descriptor of a process that holds a socket.
struct SocketDescriptor
{
    qint64 pid = 0;
    int fd = 0;
    quint64 inode = 0;
};
// Every descriptor of every process we may read that holds one of these socket inodes, by pid, then in the
// order the process's fd folder lists them (as lsof walks them).
[[nodiscard]] std::vector<SocketDescriptor> socketDescriptors(const QSet<quint64> &inodes,
                                                              std::string_view procRoot = "/proc");
// /proc/{pid}/comm without the newline.
[[nodiscard]] std::optional<QByteArray> processCommBytes(qint64 pid, std::string_view procRoot = "/proc");
[[nodiscard]] std::optional<QString> processComm(qint64 pid, std::string_view procRoot = "/proc");
// The cgroup v2 path of the process ("/user.slice/..."): the "0::" line of /proc/{pid}/cgroup.
[[nodiscard]] std::optional<QString> processCgroup(qint64 pid, std::string_view procRoot = "/proc");
// PPid from /proc/{pid}/stat (after the last ')').
[[nodiscard]] std::optional<qint64> parentPid(qint64 pid);
// The owner of /proc/{pid}.
[[nodiscard]] std::optional<uid_t> processOwner(qint64 pid);
// getpwuid_r's name, else the number as text.
[[nodiscard]] QString userName(uid_t uid);

// Where the cgroup v2 hierarchy is mounted: /sys/fs/cgroup, or /sys/fs/cgroup/unified beside the version 1
// hierarchies of a hybrid layout; empty when neither is.
[[nodiscard]] QString cgroupHierarchyRoot();

// The cgroup directories under `root` by inode, as paths in /proc/{pid}/cgroup's form ("/" for the root): a
// cgroup v2 id is its directory's inode. Walked at the first question and again when asked for an id it does
// not hold; a walk stays on the root's filesystem and stops at `maxDepth` levels below the root and at
// `maxDirectories` directories. An id a fresh walk did not find is not walked for again (up to
// `maxMissed` of them): cgroup ids are never reused, so its cgroup is gone or out of reach.
class CgroupPaths
{
public:
    explicit CgroupPaths(QString root, int maxDepth = 16, int maxDirectories = 4096, int maxMissed = 256);

    [[nodiscard]] std::optional<QString> pathOf(quint64 id);
    // How many walks there were: each costs a read of every directory.
    [[nodiscard]] int walks() const { return m_walks; }

private:
    void walk();
    void walkBelow(int dir, const QString &path, dev_t device, int depth);

    QString m_root;
    int m_maxDepth;
    int m_maxDirectories;
    int m_maxMissed;
    int m_walks = 0;
    QHash<quint64, QString> m_paths;
    QSet<quint64> m_missed;
};

// The cgroup v2 path whose directory's inode is `id`, from one cache shared by the process over
// cgroupHierarchyRoot(); none for 0, for an id it does not find and where there is no cgroup v2 hierarchy.
[[nodiscard]] std::optional<QString> cgroupPathOfId(quint64 id);
