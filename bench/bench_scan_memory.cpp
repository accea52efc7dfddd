// Resident memory of the scanner after 10 scans and after 1,000, against a listing that changes on every
// scan (ports open and close, so change detection and the list model do real work). Target: no growth
// beyond noise.
#include "scanner/PortScanner.h"

#include "MemoryBench.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int scans = argc > 1 ? std::atoi(argv[1]) : 1000;

    QTemporaryDir dir;
    const QString tool = dir.filePath(QStringLiteral("lsof"));
    writeChangingListingTool(tool);

    PortScannerSetup setup;
    setup.lsofCandidates = {tool};
    setup.useChangeGate = false; // the listing changes on every run while the kernel's sockets do not
    setup.addUnlistedListeners = false;
    PortScanner scanner(setup);
    return measureScans(scanner, scans, "scanner memory") ? 0 : 1;
}
