// Usage: kestrum-test-crash-probe <report folder> [segv|overflow|abort]
// Starts crash reporting, then crashes the way asked, so the test can look at the report it leaves.
#include "platform/CrashReporter.h"

#include <QCoreApplication>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// Each frame keeps a page live after the call, so the recursion can neither be folded into a loop nor end
// before the stack does.
[[gnu::noinline]] int recurse(int depth)
{
    volatile char page[4096];
    page[depth % sizeof page] = char(depth);
    return depth == INT_MAX ? 0 : recurse(depth + 1) + page[0];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    // The crash is the point; a core file of it is litter.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    CrashReporter reporter(QString(), QString::fromLocal8Bit(argv[1]));
    reporter.start();
    const QByteArray how = argc > 2 ? QByteArray(argv[2]) : QByteArray("segv");
    if (how == "overflow")
        return recurse(0);
    if (how == "abort")
        std::abort();
    std::raise(SIGSEGV);
    return 0;
}
