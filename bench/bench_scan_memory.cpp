// Resident memory of the scanner after 10 scans and after 1,000, against a listing that changes on every
// scan (ports open and close, so change detection and the list model do real work). Target: no growth
// beyond noise.
#include "PortScanner.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>

namespace {

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int scans = argc > 1 ? std::atoi(argv[1]) : 1000;

    // A stand-in listing tool: 200 listeners, a tenth of them under another pid on each run. The pids come
    // round again after 50 runs, so what the scanner remembers per port key stays bounded, as it does over
    // real time.
    QTemporaryDir dir;
    const QString tool = dir.filePath(QStringLiteral("lsof"));
    QFile script(tool);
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

    PortScannerSetup setup;
    setup.lsofCandidates = {tool};
    PortScanner scanner(false, 5, setup);
    scanner.setNotificationsEnabled(false); // the reports themselves are not what is measured
    QSignalSpy finished(&scanner, &PortScanner::scanFinished);

    long after10 = 0;
    for (int i = 1; i <= scans; ++i) {
        finished.clear();
        scanner.startScan();
        if (!finished.wait(30000)) {
            std::fprintf(stderr, "scan %d did not finish\n", i);
            return 1;
        }
        if (i == 10)
            after10 = residentKiB();
    }
    const long afterAll = residentKiB();
    std::printf("scanner memory, %d ports a scan, a tenth new each time\n", int(scanner.ports().size()));
    std::printf("  resident after 10 scans    %ld KiB\n", after10);
    std::printf("  resident after %d scans  %ld KiB (%+ld KiB)\n", scans, afterAll, afterAll - after10);
    return 0;
}
