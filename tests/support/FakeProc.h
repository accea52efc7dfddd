#pragma once

#include <QDir>
#include <QFile>
#include <QString>

// What the owner lookup reads of a process, in a test's own /proc: its comm and cgroup files, each left out when
// empty. False when a file could not be written.
inline bool writeFakeProcess(const QString &procRoot, qint64 pid, const QString &comm, const QString &cgroup)
{
    if (!QDir(procRoot).mkpath(QString::number(pid)))
        return false;
    const auto write = [&](const QString &name, const QString &text) {
        QFile file(QStringLiteral("%1/%2/%3").arg(procRoot).arg(pid).arg(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size();
    };
    return (comm.isEmpty() || write(QStringLiteral("comm"), comm + u'\n'))
           && (cgroup.isEmpty() || write(QStringLiteral("cgroup"), cgroup));
}
