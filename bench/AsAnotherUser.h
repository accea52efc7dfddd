#pragma once

// Running a benchmark's programs as another user: root hides costs a user pays.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

inline QString accountName(uid_t uid)
{
    const passwd *entry = getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

// Drops to the user in the child, between fork and exec.
inline void runAs(QProcess &process, uid_t uid, gid_t gid)
{
    process.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
    });
}

// Whether users other than the owner may run the program where it is: it and every folder above it.
inline bool othersCanRun(const QString &program)
{
    QString path = QFileInfo(program).absoluteFilePath();
    for (;;) {
        struct stat status{};
        if (::stat(QFile::encodeName(path).constData(), &status) != 0 || (status.st_mode & S_IXOTH) == 0)
            return false;
        if (path == QStringLiteral("/"))
            return true;
        path = QFileInfo(path).absolutePath();
    }
}

// The program itself where others may run it, or a copy in `folder` (made searchable by all).
inline QString runnableByOthers(const QString &program, const QTemporaryDir &folder)
{
    if (othersCanRun(program))
        return program;
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
    const QString copy = folder.filePath(QFileInfo(program).fileName());
    QFile::copy(program, copy);
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    return copy;
}
