// Usage: kestrum-engine-probe <port> [--stop]
// Scans once as whoever runs it, with every part real (lsof, the kernel's socket table, the engine on its socket),
// waits for the owners of the rows to settle, and prints the rows listening on <port> as one JSON line:
//   {"port":8080,"settled":true,"rows":[{"pid":..,"command":..,"user":..,"address":..,
//    "owner":{"kind":"container","name":..,"image":..,"id":..}}]}
// "settled" is false when the wait ran out with a row still its process's own: a lookup that finds nothing says
// nothing, so the wait is all there is to go by.
// With --stop it then stops the first of them as the card's Confirm does and prints how that ended:
//   {"stop":{"result":"Stopped","reason":"","copyCommand":""}}
// The app's own log lines come out on standard output too; the JSON lines are those that start with '{'.
// Exits 0 once it has printed, 2 on a usage error.
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <QCoroSignal>
#include <QCoroTask>

#include <algorithm>
#include <cstdio>

namespace {

// The longest wait for the owners once the scan is done: a lookup that finds nothing says nothing.
constexpr auto settleWait = std::chrono::seconds(10);

void printLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString resultName(StopOutcome::Result result)
{
    switch (result) {
    case StopOutcome::Result::Stopped:
        return QStringLiteral("Stopped");
    case StopOutcome::Result::Gone:
        return QStringLiteral("Gone");
    case StopOutcome::Result::Refused:
        return QStringLiteral("Refused");
    case StopOutcome::Result::StillRunning:
        return QStringLiteral("StillRunning");
    case StopOutcome::Result::NotAllowed:
        return QStringLiteral("NotAllowed");
    case StopOutcome::Result::Failed:
        break;
    }
    return QStringLiteral("Failed");
}

QList<PortInfo> rowsOn(const PortScanner &scanner, qint64 port)
{
    QList<PortInfo> rows;
    for (const PortInfo &row : scanner.ports()) {
        if (row.port == port)
            rows.append(row);
    }
    return rows;
}

bool ownersKnown(const PortOwners &owners, const QList<PortInfo> &rows)
{
    return !rows.isEmpty() && std::all_of(rows.cbegin(), rows.cend(), [&](const PortInfo &row) {
        return owners.ownerOf(row).kind != PortOwner::Kind::Process;
    });
}

QJsonObject rowObject(const PortOwners &owners, const PortInfo &row)
{
    const PortOwner owner = owners.ownerOf(row);
    return QJsonObject{
        {QStringLiteral("pid"), row.pid},
        {QStringLiteral("command"), row.command},
        {QStringLiteral("user"), row.user},
        {QStringLiteral("address"), row.exposedAddress},
        {QStringLiteral("owner"),
         QJsonObject{{QStringLiteral("kind"), ownerKindName(owner.kind)},
                     {QStringLiteral("name"), owner.name},
                     {QStringLiteral("image"), owner.image},
                     {QStringLiteral("id"), owner.containerId}}},
    };
}

QCoro::Task<> probe(PortScanner &scanner, PortOwners &owners, PortStopper &stopper, qint64 port, bool stop)
{
    co_await scanner.scanPorts();
    bool settled = ownersKnown(owners, rowsOn(scanner, port));
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + settleWait;
    while (!settled && Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        co_await qCoro(&owners, &PortOwners::ownersChanged, left);
        settled = ownersKnown(owners, rowsOn(scanner, port));
    }

    const QList<PortInfo> rows = rowsOn(scanner, port);
    QJsonArray rowArray;
    for (const PortInfo &row : rows)
        rowArray.append(rowObject(owners, row));
    printLine({{QStringLiteral("port"), port},
               {QStringLiteral("settled"), settled},
               {QStringLiteral("rows"), rowArray}});

    if (stop && !rows.isEmpty()) {
        const StopOutcome outcome = co_await stopper.stopPort(rows.constFirst());
        printLine({{QStringLiteral("stop"),
                    QJsonObject{{QStringLiteral("result"), resultName(outcome.result)},
                                {QStringLiteral("reason"), outcome.reason},
                                {QStringLiteral("copyCommand"), outcome.copyCommand}}}});
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    bool ok = false;
    const qint64 port = arguments.value(0).toLongLong(&ok);
    const bool stop = arguments.value(1) == u"--stop";
    if (!ok || port < 1 || port > 65535 || arguments.size() > 2 || (arguments.size() == 2 && !stop)) {
        std::fputs("usage: kestrum-engine-probe <port> [--stop]\n", stderr);
        return 2;
    }

    // Every part as the app has it; only the timer's scans are left out.
    PortOwners owners;
    PortScannerSetup setup;
    setup.owners = &owners;
    PortScanner scanner(setup);
    PortStopper stopper(*scanner.portsModel(), owners);
    QTimer::singleShot(0, &app, [&] { probe(scanner, owners, stopper, port, stop); });
    return QCoreApplication::exec();
}
