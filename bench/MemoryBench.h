#pragma once

// What the memory benchmarks share: the resident size, and a stand-in listing tool whose output changes on
// every run.

#include "scanner/PortScanner.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSignalSpy>
#include <QString>

#include <cstdio>
#include <functional>

// VmRSS of this process in KiB, or -1.
inline long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Writes an executable at `path` that lists 200 listeners, a tenth of them under another pid on each run. The
// pids come round again after 50 runs, so what the scanner remembers per port key stays bounded, as it does
// over real time.
inline void writeChangingListingTool(const QString &path)
{
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\n"
                 "n=$(cat \"$0.count\" 2>/dev/null || echo 0); echo $((n + 1)) > \"$0.count\"\n"
                 "echo 'COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME'\n"
                 "i=0; while [ $i -lt 200 ]; do\n"
                 "  pid=$((1000 + i)); [ $((i % 10)) -eq 0 ] && pid=$((50000 + (n % 50) * 1000 + i))\n"
                 "  echo \"node$i $pid dev 23u IPv4 0xabc 0t0 TCP 127.0.0.1:$((3000 + i)) (LISTEN)\"\n"
                 "  i=$((i + 1))\n"
                 "done\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Runs the scans one after another and prints resident memory after 10 of them and after all; `afterEach` runs
// once each scan has ended. False when a scan does not end.
inline bool measureScans(PortScanner &scanner, int scans, const char *title, const std::function<void()> &afterEach = {})
{
    QSignalSpy finished(&scanner, &PortScanner::scanFinished);
    long after10 = 0;
    for (int i = 1; i <= scans; ++i) {
        finished.clear();
        scanner.startScan();
        if (!finished.wait(30000)) {
            std::fprintf(stderr, "scan %d did not finish\n", i);
            return false;
        }
        if (afterEach)
            afterEach();
        if (i == 10)
            after10 = residentKiB();
    }
    const long afterAll = residentKiB();
    std::printf("%s, %d ports a scan, a tenth new each time\n", title, int(scanner.ports().size()));
    std::printf("  resident after 10 scans    %ld KiB\n", after10);
    std::printf("  resident after %d scans  %ld KiB (%+ld KiB)\n", scans, afterAll, afterAll - after10);
    return true;
}
