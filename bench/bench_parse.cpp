// Time to parse a listing of 10,000 listening sockets. Target: under 10 ms.
#include "scanner/LsofParser.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

int main()
{
    constexpr int lineCount = 10'000;
    QString text = QStringLiteral("COMMAND     PID USER   FD   TYPE             DEVICE SIZE/OFF NODE NAME\n");
    for (int i = 0; i < lineCount; ++i) {
        // IPv4 and IPv6 lines as the tool prints them: each pair shares a port key, so half are duplicates.
        const int pid = 1000 + i / 2;
        const int port = 1024 + i / 2;
        text += QStringLiteral("node%1    %2 developer   %3u  IPv%4 0x%5      0t0  TCP %6:%7 (LISTEN)\n")
                    .arg(i % 7)
                    .arg(pid)
                    .arg(20 + i % 50)
                    .arg(i % 2 ? 6 : 4)
                    .arg(0x9f3a000 + i, 0, 16)
                    .arg(i % 2 ? QStringLiteral("[::1]") : QStringLiteral("127.0.0.1"))
                    .arg(port);
    }

    constexpr int runs = 200;
    std::vector<double> ms;
    qsizetype records = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The text is built once, before any timing, so each of the 200 timings covers only the
        // parse of the same 10,000 lines.
        const QList<PortInfo> ports = parseLsofOutput(text);
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        records = ports.size();
    }
    // Sorting lets the figures be read by index: with 200 runs the median is ms[100] and p90 is
    // ms[180].
    std::sort(ms.begin(), ms.end());
    std::printf("parseLsofOutput: %d lines (%lld bytes) -> %lld records\n", lineCount,
                static_cast<long long>(text.toUtf8().size()), static_cast<long long>(records));
    std::printf("  min %.2f ms, median %.2f ms, p90 %.2f ms over %d runs (target: under 10 ms)\n", ms.front(),
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], runs);
    return 0;
}
