// Usage: kestrum-test-crash-probe <report folder>
// Starts crash reporting, then crashes, so the test can look at the report it leaves.
#include "platform/CrashReporter.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    CrashReporter reporter(QString(), QString::fromLocal8Bit(argv[1]));
    reporter.start();
    std::raise(SIGSEGV);
    return 0;
}
