#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <sys/types.h>

#include <optional>

// What /proc says about processes: none (or an empty answer) where a file cannot be read.

// The pids whose descriptor tables hold one of these socket inodes ("socket:[N]" links under /proc/{pid}/fd),
// for each inode, in ascending pid order. Processes whose files cannot be read are passed over.
[[nodiscard]] QHash<quint64, QList<qint64>> socketHolders(const QSet<quint64> &inodes);
// /proc/{pid}/comm without the newline.
[[nodiscard]] std::optional<QString> processComm(qint64 pid);
// PPid from /proc/{pid}/stat (after the last ')').
[[nodiscard]] std::optional<qint64> parentPid(qint64 pid);
// The owner of /proc/{pid}.
[[nodiscard]] std::optional<uid_t> processOwner(qint64 pid);
// getpwuid_r's name, else the number as text.
[[nodiscard]] QString userName(uid_t uid);
