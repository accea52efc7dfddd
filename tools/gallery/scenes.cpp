// The gallery's screens: the sample data they show and the state each puts the panel in.

#include "scenes.h"

#include "scanner/ListenAddress.h"
#include "scanner/PortOwners.h"
#include "scanner/PortScanner.h"
#include "scanner/PortOpener.h"
#include "ui/announcements/AnnouncementBackend.h"
#include "ui/history/ClearHistoryBackend.h"
#include "ui/ports/CopyNoticeBackend.h"
#include "ui/ports/KillConfirmationBackend.h"
#include "ui/ports/LabelEditorBackend.h"
#include "ui/ports/PortsBackend.h"

#include "PanelStores.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace gallery {

namespace {

// Builds one listed row with a fixed id, a start time of 1 and a raw listing line in the shape of
// an lsof LISTEN entry. The exposed address is then read back out of that same line, so the
// address argument alone decides what exposedAddress gets to see; it defaults to "*", the
// any-address form.
PortInfo samplePort(const char *id, const char *command, qint64 pid, qint64 port, const char *address = "*")
{
    PortInfo info;
    info.id = QUuid::fromString(QLatin1String(id));
    info.command = QString::fromUtf8(command);
    info.pid = pid;
    info.port = port;
    info.startTime = 1;
    info.rawLine = QStringLiteral("%1 %2 user 23u IPv4 0x0 0t0 TCP %3:%4 (LISTEN)")
                       .arg(info.command, QString::number(pid), QLatin1String(address), QString::number(port));
    // This has to come after rawLine is set, because it is computed from that line and from
    // nothing else.
    info.exposedAddress = exposedAddress(info.rawLine);
    return info;
}

// The rows as the scanner lists them before it has read any process's details, none reachable from outside.
const QList<PortInfo> &plainPorts()
{
    // A function-local static is built once, on the first call, and lives until the program exits,
    // so the returned reference stays valid across scenes. The ids, pids and ports match
    // sampleProcesses one for one, and so do the rows. Only the addresses differ: every row here
    // is loopback.
    static const QList<PortInfo> ports{
        samplePort("00000000-0000-4000-8000-000000000001", "node", 41230, 3000, "127.0.0.1"),
        samplePort("00000000-0000-4000-8000-000000000002", "python3", 41877, 8000, "127.0.0.1"),
        samplePort("00000000-0000-4000-8000-000000000003", "postgres", 812, 5432, "127.0.0.1"),
        samplePort("00000000-0000-4000-8000-000000000004", "nginx", 1022, 8080, "127.0.0.1"),
        samplePort("00000000-0000-4000-8000-000000000005", "very-long-command-name-server", 52011, 9229, "[::1]"),
        samplePort("00000000-0000-4000-8000-000000000006", "java", 60111, 51234, "127.0.0.1"),
        samplePort("00000000-0000-4000-8000-000000000007", "redis-ser", 993, 6379, "127.0.0.1"),
    };
    return ports;
}

// A listed port with what the scanner reads from /proc for its process; an empty command line reads as
// unreadable.
struct SampleProcess
{
    // The row as listed; its command also becomes the details' command in sampleDetails.
    PortInfo port;
    // Project name for the row; an empty string gives the details an empty project.
    const char *project;
    const char *commandLine;
};

const QList<SampleProcess> &sampleProcesses()
{
    // The order matters. Scenes pick rows by index: 0 has the "web app" label that main sets on
    // node:3000, 2 is unreadable, 4 has the long name and command line, and rows 0, 3 and 5 listen
    // on non-loopback addresses.
    static const QList<SampleProcess> processes{
        {samplePort("00000000-0000-4000-8000-000000000001", "node", 41230, 3000), "storefront",
         "node /home/dev/storefront/node_modules/.bin/vite --port 3000 --host"},
        {samplePort("00000000-0000-4000-8000-000000000002", "python3", 41877, 8000, "127.0.0.1"), "inventory-api",
         "python3 -m uvicorn app.main:app --reload --port 8000"},
        // Another user's process: neither its folder nor its command line can be read.
        {samplePort("00000000-0000-4000-8000-000000000003", "postgres", 812, 5432, "127.0.0.1"), "", ""},
        {samplePort("00000000-0000-4000-8000-000000000004", "nginx", 1022, 8080, "[::]"), "",
         "nginx: master process /usr/sbin/nginx -g daemon on; master_process on;"},
        {samplePort("00000000-0000-4000-8000-000000000005", "very-long-command-name-server", 52011, 9229, "[::1]"),
         "a-monorepo-with-a-rather-long-package-name",
         "/home/dev/a-monorepo-with-a-rather-long-package-name/node_modules/.bin/very-long-command-name-server "
         "--inspect=127.0.0.1:9229 --config /home/dev/a-monorepo-with-a-rather-long-package-name/config/"
         "development.local.json --watch src --watch shared --ignore '**/*.test.ts' --env-file .env.development "
         "--log-level debug --experimental-vm-modul\u2026"},
        {samplePort("00000000-0000-4000-8000-000000000006", "java", 60111, 51234, "192.168.1.5"), "payments-service",
         "java -Xmx512m -jar build/libs/payments-service-0.3.1.jar"},
        {samplePort("00000000-0000-4000-8000-000000000007", "redis-ser", 993, 6379, "127.0.0.1"), "",
         "/usr/bin/redis-server 127.0.0.1:6379"},
    };
    return processes;
}

} // namespace

// Kept aligned by index with sampleProcesses, so the rows a scene picks with at(n) are the same
// ones sampleDetails describes.
const QList<PortInfo> &samplePorts()
{
    // The immediately invoked lambda runs once, when the static is first initialised.
    static const QList<PortInfo> ports = [] {
        QList<PortInfo> list;
        for (const SampleProcess &process : sampleProcesses())
            list.append(process.port);
        return list;
    }();
    return ports;
}

// Unlike the lists, this builds a fresh table on every call. Each entry is keyed by processKey of
// the row and holds the project, the command line (empty meaning unreadable) and the row's listed
// command.
ProcessDetailsTable sampleDetails()
{
    ProcessDetailsTable table;
    for (const SampleProcess &process : sampleProcesses()) {
        table.insert(processKey(process.port),
                     ProcessDetails{QString::fromUtf8(process.project), QString::fromUtf8(process.commandLine),
                                    process.port.command});
    }
    return table;
}

namespace {

// QObject::findChild searches every descendant by default and returns the first match. On a miss
// it reports to stderr and returns null, and each caller then skips its step, so the scene is
// still captured without that change.
QObject *findObject(QQuickItem &root, const char *name)
{
    QObject *found = root.findChild<QObject *>(QLatin1String(name));
    if (!found)
        std::fprintf(stderr, "no item named %s\n", name);
    return found;
}

// The item a FadeLoader or Loader holds.
QObject *loaded(QQuickItem &root, const char *name)
{
    QObject *layer = findObject(root, name);
    // Null while the layer exists but has not built its item yet. Callers therefore wait after
    // changing page or showing a card before they look inside.
    return layer ? layer->property("item").value<QObject *>() : nullptr;
}

// Items by name in the visual tree: list rows belong to their view only as items.
void collectItems(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    // Depth-first, with the starting item itself included. It follows childItems, the visual
    // parents, not QObject children.
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collectItems(child, name, found);
}

// The visible items of that name, top to bottom.
QList<QQuickItem *> visibleItems(QQuickItem &root, const char *name)
{
    QList<QQuickItem *> found;
    collectItems(&root, QLatin1String(name), found);
    // Hidden items are dropped, so the indexes passed to hover and openRowMenu count only what is
    // on screen.
    found.removeIf([](QQuickItem *item) { return !item->isVisible(); });
    // Ordered by the scene y of each item's top-left corner. std::sort is not stable, so items at
    // the same height keep no guaranteed order between them.
    std::sort(found.begin(), found.end(),
              [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
    return found;
}

// Rests the pointer on the middle of the nth visible item of that name, long enough for its tooltip.
void hover(QQuickItem &root, const char *name, int nth)
{
    // nth is zero-based among the visible items sorted top to bottom. If too few exist, the
    // pointer is not moved and the scene is captured as it is.
    const QList<QQuickItem *> items = visibleItems(root, name);
    if (items.size() <= nth) {
        std::fprintf(stderr, "no item %d named %s\n", nth, name);
        return;
    }
    QQuickItem *item = items.at(nth);
    // The centre is mapped into scene coordinates, which for a QQuickWindow are also window
    // coordinates, as QTest::mouseMove expects.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseMove(root.window(), centre.toPoint());
    // The pause runs real timers such as a tooltip's delay. Through wait it also steps animations
    // by the same time, so the tooltip has finished fading in.
    wait(900);
}

// A row's "More options" menu, open.
void openRowMenu(QQuickItem &root, qsizetype row)
{
    // row counts visible "More options" buttons from the top, starting at zero. If there are too
    // few buttons, or the button holds no child named moreMenu, nothing opens.
    const QList<QQuickItem *> buttons = visibleItems(root, "moreButton");
    if (buttons.size() > row) {
        if (auto *menu = buttons.at(row)->findChild<QObject *>(QStringLiteral("moreMenu")))
            QMetaObject::invokeMethod(menu, "open");
    }
}

void openSecondRowMenu(QQuickItem &root)
{
    openRowMenu(root, 1);
}

// The first row (reachable from other machines as well) and the second watched.
void watchSamplePorts(PanelStores &stores)
{
    // Watching is keyed by port number only: 3000 and 8000 here.
    stores.watchedPorts.setWatched(samplePorts().at(0).port, true);
    stores.watchedPorts.setWatched(samplePorts().at(1).port, true);
    // Gives the list time to pick up the watched state before anything reads or hovers its badges.
    wait(100);
}

// The settings page scrolled to its "Don't notify for" list.
void showQuietRules(PanelController &panel, QQuickItem &root)
{
    // The page must exist before its items can be found, hence the 300 ms pause before searching.
    panel.setPage(PanelController::Page::Settings);
    wait(300);
    const QList<QQuickItem *> sections = visibleItems(root, "quietRulesSection");
    const QList<QQuickItem *> scrolls = visibleItems(root, "settingsScroll");
    if (!sections.isEmpty() && !scrolls.isEmpty())
        scrolls.first()->setProperty("contentY", sections.first()->y() - 8);
}

// The port list's filter, opened as typing over the list opens it.
void filterPorts(QQuickItem &root, const char *text)
{
    if (QObject *list = findObject(root, "portsListView"))
        QMetaObject::invokeMethod(list, "openFilter", Q_ARG(QVariant, QString::fromUtf8(text)));
}

// The history page open over five sample records.
void openHistory(PanelController &panel, PanelStores &stores)
{
    // The first five sample rows, 0 to 4, are recorded in list order.
    for (const PortInfo &port : samplePorts().mid(0, 5))
        stores.history.addRecord(port);
    panel.setPage(PanelController::Page::KillHistory);
    wait(300);
}

// Every card uses id 1. The other fields keep their defaults unless the caller sets them.
AppNotification announcement(AppNotification::Type type, const char *title, const char *description)
{
    AppNotification notice;
    notice.id = 1;
    notice.type = type;
    notice.title = QString::fromUtf8(title);
    notice.description = QString::fromUtf8(description);
    return notice;
}

AppNotification forcedUpdate()
{
    return announcement(AppNotification::Type::appUpdateForced, "Update required",
                        "This version stops working with the next release. Install Kestrum 2.0 to keep going.");
}

AppNotification updateInfo()
{
    return announcement(AppNotification::Type::appUpdateInfo, "Kestrum 1.4 is out",
                        "Faster scans, quiet hours for notifications and a new history search.");
}

// std::nullopt leaves the card's own default for dismissing. true or false forces the cancel
// control on or off, as the scene names show.
AppNotification promotion(std::optional<bool> dismissable = std::nullopt)
{
    AppNotification notice = announcement(AppNotification::Type::promotions, "Kestrum for teams",
                                          "Share port labels with everyone on your project.");
    notice.actionText = QStringLiteral("Learn more");
    notice.dismissable = dismissable;
    return notice;
}

AppNotification bugReport(std::optional<bool> dismissable = std::nullopt)
{
    AppNotification notice = announcement(AppNotification::Type::bugReport, "Found a bug?",
                                          "Tell us what went wrong and we will look into it.");
    notice.dismissable = dismissable;
    return notice;
}

AppNotification rating(std::optional<bool> dismissable = std::nullopt)
{
    AppNotification notice = announcement(AppNotification::Type::rating, "Enjoying Kestrum?", "");
    notice.dismissable = dismissable;
    return notice;
}

// A sample promotion picture, drawn here so the gallery needs no network.
QImage promotionSample()
{
    // The buffer starts uninitialised, but the opaque gradient fills every pixel before the text
    // is drawn, so none of that shows.
    QImage image(600, 260, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 600, 260);
    gradient.setColorAt(0, QColor(0x5e, 0x2c, 0xa5));
    gradient.setColorAt(1, QColor(0xff, 0x6b, 0x3d));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(64);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("TEAMS"));
    return image;
}

void showPromotion(PanelController &panel, std::optional<bool> dismissable, PromotionPicture::Status status)
{
    panel.announcement()->show(promotion(dismissable));
    // Only the Ready status receives a picture. Loading, Failed and None get a null QImage.
    panel.announcement()->picture()->present(
        status, status == PromotionPicture::Status::Ready ? promotionSample() : QImage());
}

// Types into a field of the card on screen.
void typeInto(QQuickItem &root, const char *field, const char *text)
{
    // This sets the field's text property directly, so no key events reach the field. If the layer
    // exists but has built no card yet, nothing is typed and nothing is reported.
    if (QObject *card = loaded(root, "announcementLayer")) {
        if (auto *editor = card->findChild<QObject *>(QLatin1String(field)))
            editor->setProperty("text", QString::fromUtf8(text));
        else
            std::fprintf(stderr, "no field named %s\n", field);
    }
}

void fillBugReport(PanelController &panel, QQuickItem &root, std::optional<bool> dismissable)
{
    panel.announcement()->show(bugReport(dismissable));
    // Lets the layer build the card before typeInto looks for the field inside it.
    wait(300);
    // The text has an embedded newline, so the field shows two lines.
    typeInto(root, "bugDescription", "The list stays empty after I wake the laptop from sleep,\nuntil I restart Kestrum.");
}

void fillRating(PanelController &panel, QQuickItem &root, std::optional<bool> dismissable)
{
    panel.announcement()->show(rating(dismissable));
    wait(300);
    // Picks four stars directly on the card, with no click involved.
    if (QObject *card = loaded(root, "announcementLayer"))
        card->setProperty("selectedRating", 4);
    typeInto(root, "reviewText", "Saves me a terminal every day.");
}

} // namespace

namespace {
// Set by the driver's constructor and cleared by its destructor. It lets the free function wait
// reach the driver, and while it is null wait only runs timers.
SteppedAnimationDriver *installedDriver = nullptr;
}

// Runs a nested event loop until a single-shot timer quits it, so ms of real time pass with events
// delivered.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    // Timers first, then the animations they started, for the same time: the order is the same on every run.
    if (installedDriver)
        installedDriver->step(int(ms / SteppedAnimationDriver::stepMs));
}

SteppedAnimationDriver::SteppedAnimationDriver()
{
    // install() makes Qt take animation time from this driver's elapsed() rather than from the
    // real clock.
    install();
    installedDriver = this;
    m_forever.start();
    // The start is queued twice over; the first frame after it carries the wall-clock part, before any scene.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // One step moves the clock off zero and runs a first frame before main builds any scene.
    step(1);
}

SteppedAnimationDriver::~SteppedAnimationDriver()
{
    installedDriver = nullptr;
}

// Each pass adds one step to the clock, advances every running animation to the new time, then
// handles the events that frame caused. Bindings and repaints settle before the next step. A count
// of zero or less does nothing.
void SteppedAnimationDriver::step(int count)
{
    for (int i = 0; i < count; ++i) {
        m_elapsed += stepMs;
        advanceAnimation();
        QCoreApplication::processEvents();
    }
}

// Should anything else ask for a frame, time stands still for it.
void SteppedAnimationDriver::advance()
{
    // The clock is left unchanged, so an extra frame request replays the current time.
    advanceAnimation();
}

qint64 SteppedAnimationDriver::elapsed() const
{
    // Qt reads the animation time from here: steps counted since the last start().
    return m_elapsed;
}

// Counted from each start: Qt adds it to the time it had when the driver started, so a running total would jump.
void SteppedAnimationDriver::start()
{
    // Zeroed on every start, as the existing comment explains. Later steps count up from this
    // point.
    m_elapsed = 0;
    QAnimationDriver::start();
}

// The rows of what stands behind a port: a container's published port (its proxy listens), a systemd
// service, two listeners of other users, one whose pid /proc hides, and a socket unit systemd listens for. First, so a menu or card opens on them.
QList<PortInfo> showHolders(PortScanner &scanner)
{
    // These five rows are put in front of the seven samples. Scenes pick them by index: 0 is the
    // container proxy, 1 the service, 2 the other user's listener, 3 the one with a hidden pid, 4
    // the socket unit.
    PortInfo proxy = samplePort("00000000-0000-4000-8000-000000000011", "docker-pr", 30211, 5433, "*");
    PortInfo service = samplePort("00000000-0000-4000-8000-000000000012", "caddy", 1207, 2019, "127.0.0.1");
    PortInfo foreign = samplePort("00000000-0000-4000-8000-000000000013", "mysqld", 1544, 3306, "127.0.0.1");
    foreign.user = QStringLiteral("mysql");
    foreign.fromSocketTable = true;
    // An empty command and pid 0 stand for a listener the socket table shows with no process; only
    // its user and inode are set.
    PortInfo hidden = samplePort("00000000-0000-4000-8000-000000000014", "", 0, 631, "127.0.0.1");
    hidden.user = QStringLiteral("root");
    hidden.fromSocketTable = true;
    hidden.socketInode = 41631;
    // systemd listens for a socket unit whose service is not running.
    PortInfo socket = samplePort("00000000-0000-4000-8000-000000000015", "", 0, 873, "*");
    socket.user = QStringLiteral("root");
    socket.fromSocketTable = true;
    socket.socketInode = 41873;
    // Twelve rows in all. The holder rows come first, so index 0 is the container row for the
    // row-menu-container scene.
    QList<PortInfo> ports{proxy, service, foreign, hidden, socket};
    ports.append(samplePorts());
    // Ports are set before owners. setOwners keys owners by each row's identity().
    scanner.portsModel()->setPorts(ports);

    PortOwner container;
    container.kind = PortOwner::Kind::Container;
    container.name = QStringLiteral("shop-db");
    container.image = QStringLiteral("postgres:16");
    container.containerId = QStringLiteral("3f9c2a7d41e8");
    PortOwner unit;
    unit.kind = PortOwner::Kind::Service;
    unit.name = QStringLiteral("caddy.service");
    // The object path follows systemd's D-Bus escaping, where "." becomes "_2e". The unit sits on
    // the system bus and reports "active".
    unit.unit = SystemdUnit{unit.name, QStringLiteral("/org/freedesktop/systemd1/unit/caddy_2eservice"),
                            SystemdUnit::Bus::System, SystemdUnit::Kind::Service, QStringLiteral("active"), {}};
    PortOwner socketUnit;
    socketUnit.kind = PortOwner::Kind::Socket;
    socketUnit.name = QStringLiteral("rsync.socket");
    socketUnit.unit = SystemdUnit{socketUnit.name, QStringLiteral("/org/freedesktop/systemd1/unit/rsync_2esocket"),
                                  SystemdUnit::Bus::System, SystemdUnit::Kind::Socket, QStringLiteral("active"), {}};
    // Only three rows get an owner. The mysqld and pid-hidden rows have none, so their cards show
    // them without a container or unit.
    scanner.portsModel()->setOwners(
        {{proxy.identity(), container}, {service.identity(), unit}, {socket.identity(), socketUnit}});
    // Lets the model change reach the list before a scene opens a menu or a card on these rows.
    wait(100);
    return ports;
}

// main runs these in list order and names each PNG after the scene. The trailing values, as the
// scenes use them, are scanned, withPorts, notificationsAllowed and saveTakes. "scanning" (false,
// false) is never scanned and has no rows; "empty" (true, false) is scanned but has no rows.
QList<Scene> scenes()
{
    using Page = PanelController::Page;
    return {
        {QStringLiteral("ports"), [](PanelController &, PortScanner &, PanelStores &, QQuickItem &) {}},
        {QStringLiteral("ports-hovered-highlighted"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             // Highlights pid 41877 on port 8000, which is sample row 1, and marks row 3 as
             // hovered by its id text.
             panel.ports()->highlightPort(41877, 8000);
             panel.ports()->setHoveredRowId(samplePorts().at(3).idText());
         }},
        {QStringLiteral("scanning"), [](PanelController &, PortScanner &, PanelStores &, QQuickItem &) {}, false, false},
        {QStringLiteral("empty"), [](PanelController &, PortScanner &, PanelStores &, QQuickItem &) {}, true, false},
        {QStringLiteral("kill-confirmation"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             panel.killConfirmation()->request(samplePorts().at(0));
         }},
        {QStringLiteral("kill-confirmation-success"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             // A throwaway child of the gallery's own stands in for the listed process.
             static QProcess stand;
             // The QProcess is static so it outlives the lambda while the stop runs. It is started
             // once, and this scene runs once per gallery run.
             stand.start(QStringLiteral("sleep"), {QStringLiteral("60")});
             stand.waitForStarted();
             PortInfo port = samplePorts().at(0);
             // The row is pointed at the real child's pid so confirm has a live process to stop.
             port.pid = stand.processId();
             // The sample start time of 1 is emptied, since it does not describe the child.
             port.startTime.reset();
             panel.killConfirmation()->request(port);
             wait(300);
             panel.killConfirmation()->confirm();
             // Waits up to five seconds for the child to exit, so the card can show success
             // instead of the stop still in progress.
             stand.waitForFinished(5000);
             wait(100);
         }},
        {QStringLiteral("kill-confirmation-refused"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             panel.killConfirmation()->request(samplePorts().at(2));
             // Row 2, the process of another user, shown with a refused stop.
             panel.killConfirmation()->showFailure(
                 StopOutcome{samplePorts().at(2).pid, StopOutcome::Result::Refused, QStringLiteral("postgres")});
         }},
        {QStringLiteral("kill-confirmation-still-running"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             panel.killConfirmation()->request(samplePorts().at(4));
             // Row 4, the long command, shown as still running after the stop, with no extra text
             // in the outcome.
             panel.killConfirmation()->showFailure(
                 StopOutcome{samplePorts().at(4).pid, StopOutcome::Result::StillRunning, {}});
         }},
        {QStringLiteral("kill-confirmation-stop-all"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             // Builds four entries: row 1 itself plus three copies with pids 41878, 41879 and
             // 41880, all passed as workers of that one port.
             const PortInfo port = samplePorts().at(1);
             QList<PortInfo> workers{port};
             for (qint64 worker = 1; worker <= 3; ++worker) {
                 PortInfo copy = port;
                 copy.pid = port.pid + worker;
                 workers.append(copy);
             }
             panel.killConfirmation()->requestAll(port, workers);
         }},
        {QStringLiteral("ports-holders"),
         [](PanelController &, PortScanner &scanner, PanelStores &, QQuickItem &) { showHolders(scanner); }},
        {QStringLiteral("row-menu-container"),
         [](PanelController &, PortScanner &scanner, PanelStores &, QQuickItem &root) {
             showHolders(scanner);
             // Row 0 after showHolders is the container proxy.
             openRowMenu(root, 0);
         }},
        {QStringLiteral("kill-confirmation-container"),
         [](PanelController &panel, PortScanner &scanner, PanelStores &, QQuickItem &) {
             panel.killConfirmation()->request(showHolders(scanner).at(0));
         }},
        {QStringLiteral("kill-confirmation-service"),
         [](PanelController &panel, PortScanner &scanner, PanelStores &, QQuickItem &) {
             panel.killConfirmation()->request(showHolders(scanner).at(1));
         }},
        {QStringLiteral("kill-confirmation-service-refused"),
         [](PanelController &panel, PortScanner &scanner, PanelStores &, QQuickItem &) {
             const PortInfo port = showHolders(scanner).at(1);
             panel.killConfirmation()->request(port);
             // Besides refused, this outcome carries an error text and the command a user could
             // run to stop the unit themselves.
             panel.killConfirmation()->showFailure(StopOutcome{port.pid, StopOutcome::Result::Refused, {},
                                                               QStringLiteral("Access denied"),
                                                               QStringLiteral("sudo systemctl stop caddy.service")});
         }},
        {QStringLiteral("kill-confirmation-socket"),
         [](PanelController &panel, PortScanner &scanner, PanelStores &, QQuickItem &) {
             panel.killConfirmation()->request(showHolders(scanner).at(4));
         }},
        {QStringLiteral("kill-confirmation-other-user"),
         [](PanelController &panel, PortScanner &scanner, PanelStores &, QQuickItem &) {
             panel.killConfirmation()->request(showHolders(scanner).at(2));
         }},
        {QStringLiteral("kill-confirmation-pid-hidden"),
         [](PanelController &panel, PortScanner &scanner, PanelStores &, QQuickItem &) {
             panel.killConfirmation()->request(showHolders(scanner).at(3));
         }},
        {QStringLiteral("row-menu"),
         [](PanelController &, PortScanner &, PanelStores &, QQuickItem &root) { openSecondRowMenu(root); }},
        {QStringLiteral("row-menu-workers"),
         [](PanelController &, PortScanner &scanner, PanelStores &, QQuickItem &root) {
             // The second row's server forked two workers that share its socket.
             QList<PortInfo> ports = samplePorts();
             // The inode is set before copying, so both worker copies share it with the server
             // row.
             ports[1].socketInode = 424242;
             for (qint64 worker = 1; worker <= 2; ++worker) {
                 PortInfo copy = ports[1];
                 // The ids end in 0101 and 0102, so they are not the same as any sample id.
                 copy.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-00000000010%1").arg(worker));
                 copy.pid = ports[1].pid + worker;
                 // Inserted at indexes 2 and 3, directly under the server row, with pids 41878 and
                 // 41879. The list then holds nine rows.
                 ports.insert(1 + worker, copy);
             }
             scanner.portsModel()->setPorts(ports);
             wait(100);
             // Opens the menu on row 1, the server that owns the shared socket.
             openSecondRowMenu(root);
         }},
        {QStringLiteral("ports-watched"),
         [](PanelController &, PortScanner &, PanelStores &stores, QQuickItem &) { watchSamplePorts(stores); }},
        {QStringLiteral("row-menu-watched"),
         [](PanelController &, PortScanner &, PanelStores &stores, QQuickItem &root) {
             watchSamplePorts(stores);
             openSecondRowMenu(root);
         }},
        {QStringLiteral("row-watched-tooltip"),
         [](PanelController &, PortScanner &, PanelStores &stores, QQuickItem &root) {
             watchSamplePorts(stores);
             // Hovers the second visible watch badge from the top.
             hover(root, "watchBadge", 1);
         }},
        {QStringLiteral("ports-keyboard"),
         [](PanelController &, PortScanner &, PanelStores &, QQuickItem &root) {
             // Tabbed to the second row's stop button: the ring shows where the keyboard is.
             const QList<QQuickItem *> buttons = visibleItems(root, "stopButton");
             // With fewer than two stop buttons, nothing takes focus.
             if (buttons.size() > 1)
                 buttons.at(1)->forceActiveFocus(Qt::TabFocusReason);
         }},
        {QStringLiteral("ports-without-details"),
         [](PanelController &, PortScanner &scanner, PanelStores &, QQuickItem &) {
             // Details are cleared before the plain rows are set, so no row finds a project or
             // command line.
             scanner.portsModel()->setDetails({});
             scanner.portsModel()->setPorts(plainPorts());
         }},
        {QStringLiteral("row-command-tooltip"),
         [](PanelController &, PortScanner &, PanelStores &, QQuickItem &root) {
             // The last row, "redis-ser" as the listing cuts it.
             if (QObject *list = findObject(root, "portList"))
                 QMetaObject::invokeMethod(list, "positionViewAtEnd");
             // Gives the list 100 ms to settle after moving before its titles are measured and
             // sorted.
             wait(100);
             // Hovers the seventh visible title from the top.
             hover(root, "title", 6);
         }},
        {QStringLiteral("row-command-tooltip-long"),
         [](PanelController &, PortScanner &, PanelStores &, QQuickItem &root) { hover(root, "title", 4); }},
        {QStringLiteral("row-command-unreadable"),
         [](PanelController &, PortScanner &, PanelStores &, QQuickItem &root) { hover(root, "title", 2); }},
        {QStringLiteral("row-exposed-tooltip"),
         [](PanelController &, PortScanner &, PanelStores &, QQuickItem &root) { hover(root, "exposureBadge", 0); }},
        {QStringLiteral("row-exposed-tooltip-last-row"),
         [](PanelController &, PortScanner &, PanelStores &, QQuickItem &root) { hover(root, "exposureBadge", 2); }},
        {QStringLiteral("copy-url-notice"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             // Copies the URL PortOpener builds for port 3000.
             panel.copyNotice()->copy(PortOpener::browserUrl(3000));
         }},
        {QStringLiteral("ports-filter"),
         [](PanelController &, PortScanner &, PanelStores &, QQuickItem &root) { filterPorts(root, "serv"); }},
        {QStringLiteral("ports-filter-label"),
         [](PanelController &, PortScanner &, PanelStores &, QQuickItem &root) { filterPorts(root, "WEB"); }},
        {QStringLiteral("ports-filter-no-match"),
         [](PanelController &, PortScanner &, PanelStores &, QQuickItem &root) { filterPorts(root, "zzz"); }},
        {QStringLiteral("settings-quiet-rules"),
         [](PanelController &panel, PortScanner &, PanelStores &stores, QQuickItem &root) {
             // Three rules are added before the page opens, so the list is filled when it is
             // scrolled to.
             for (const char *rule : {"9222", "code", "language_server_linux_x64"})
                 stores.settings.addQuietRule(QString::fromUtf8(rule));
             showQuietRules(panel, root);
         }},
        {QStringLiteral("settings-quiet-rules-typing"),
         [](PanelController &panel, PortScanner &, PanelStores &stores, QQuickItem &root) {
             stores.settings.addQuietRule(QStringLiteral("9222"));
             showQuietRules(panel, root);
             // 70000 is above 65535, the largest TCP port number. It is written into every visible
             // rule field.
             for (QQuickItem *field : visibleItems(root, "quietRuleField"))
                 field->setProperty("text", QStringLiteral("70000"));
         }},
        {QStringLiteral("copy-notice"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             panel.copyNotice()->copy(QStringLiteral("3000"));
         }},
        {QStringLiteral("settings"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) { panel.setPage(Page::Settings); }},
        {QStringLiteral("settings-scrolled"),
         [](PanelController &panel, PortScanner &, PanelStores &stores, QQuickItem &root) {
             stores.settings.setUserName(QStringLiteral("Zoë"));
             panel.setPage(Page::Settings);
             wait(300);
             QList<QQuickItem *> scrolls;
             collectItems(&root, QStringLiteral("settingsScroll"), scrolls);
             // Every scroll of that name, visible or not, is set to its end: content height minus
             // view height. If the content is shorter than the view, the value goes negative.
             for (QQuickItem *scroll : scrolls)
                 scroll->setProperty("contentY", scroll->property("contentHeight").toReal() - scroll->height());
         }},
        {QStringLiteral("settings-notifications-denied"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) { panel.setPage(Page::Settings); },
         true, true, false},
        {QStringLiteral("history-empty"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) { panel.setPage(Page::KillHistory); }},
        {QStringLiteral("history"),
         [](PanelController &panel, PortScanner &, PanelStores &stores, QQuickItem &) { openHistory(panel, stores); }},
        {QStringLiteral("history-search-no-match"),
         [](PanelController &panel, PortScanner &, PanelStores &stores, QQuickItem &root) {
             openHistory(panel, stores);
             // Searches for text found in none of the five records, so the page shows no match.
             if (QObject *page = loaded(root, "killHistoryLayer"))
                 page->setProperty("searchText", QStringLiteral("zzz"));
         }},
        {QStringLiteral("clear-history-confirmation"),
         [](PanelController &panel, PortScanner &, PanelStores &stores, QQuickItem &) {
             openHistory(panel, stores);
             panel.clearHistory()->request();
         }},
        {QStringLiteral("clear-history-confirmation-success"),
         [](PanelController &panel, PortScanner &, PanelStores &stores, QQuickItem &) {
             openHistory(panel, stores);
             panel.clearHistory()->request();
             // Lets the confirmation card appear before it is confirmed.
             wait(100);
             panel.clearHistory()->confirm();
         }},
        {QStringLiteral("label-editor-empty"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             // Row 1 has no label, unlike row 0, which carries "web app".
             panel.labelEditor()->edit(samplePorts().at(1));
         }},
        {QStringLiteral("label-editor-with-label"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             panel.labelEditor()->edit(samplePorts().at(0));
         }},
        {QStringLiteral("label-editor-long-command"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             panel.labelEditor()->edit(samplePorts().at(4));
         }},
        {QStringLiteral("welcome"),
         [](PanelController &panel, PortScanner &, PanelStores &stores, QQuickItem &) {
             // This undoes the completed welcome that main sets for every scene, so panelShown
             // brings up the welcome.
             stores.settings.setHasCompletedWelcome(false);
             panel.panelShown();
             wait(400);
         }},
        {QStringLiteral("welcome-with-name"),
         [](PanelController &panel, PortScanner &, PanelStores &stores, QQuickItem &root) {
             stores.settings.setHasCompletedWelcome(false);
             panel.panelShown();
             wait(400);
             // The name is written straight into the welcome layer's item, with no typing.
             if (QObject *welcome = loaded(root, "welcomeLayer"))
                 welcome->setProperty("userName", QStringLiteral("Zoë"));
         }},
        {QStringLiteral("loader-scanning"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) { panel.panelShown(); }},
        {QStringLiteral("loader-finding-ports"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             panel.panelShown();
             // The pause lets the loader go on for 1.1 s of stepped time; the next scene lets it
             // run 2.1 s.
             wait(1100);
         }},
        {QStringLiteral("loader-making-a-list"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             panel.panelShown();
             wait(2100);
         }},
        {QStringLiteral("tracking-info"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             panel.setPage(Page::TrackingInfo);
         }},
        {QStringLiteral("tracking-info-privacy"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &root) {
             panel.setPage(Page::TrackingInfo);
             wait(300);
             QList<QQuickItem *> scrolls;
             collectItems(&root, QStringLiteral("trackingScroll"), scrolls);
             // Same end-of-content scroll as the settings scene, applied to the tracking page.
             for (QQuickItem *scroll : scrolls)
                 scroll->setProperty("contentY", scroll->property("contentHeight").toReal() - scroll->height());
         }},
        {QStringLiteral("update-forced"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             panel.announcement()->show(forcedUpdate());
         }},
        {QStringLiteral("update-info"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             panel.announcement()->show(updateInfo());
         }},
        {QStringLiteral("promotion-picture"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             showPromotion(panel, std::nullopt, PromotionPicture::Status::Ready);
         }},
        {QStringLiteral("promotion-loading-no-cancel"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             // Cancelling is turned off while the picture loads.
             showPromotion(panel, false, PromotionPicture::Status::Loading);
         }},
        {QStringLiteral("promotion-picture-failed"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             showPromotion(panel, std::nullopt, PromotionPicture::Status::Failed);
         }},
        {QStringLiteral("promotion-no-picture-no-cancel"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             showPromotion(panel, false, PromotionPicture::Status::None);
         }},
        {QStringLiteral("bug-report"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &root) {
             fillBugReport(panel, root, std::nullopt);
         }},
        {QStringLiteral("bug-report-no-cancel-submitting"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &root) {
             fillBugReport(panel, root, false);
             // This scene's save takes a minute (the trailing minutes(1)), so the card is still
             // submitting when the window is grabbed.
             panel.announcement()->submitBugReport(QStringLiteral("It stays empty."));
         },
         true, true, true, std::chrono::minutes(1)},
        {QStringLiteral("bug-report-success"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &root) {
             fillBugReport(panel, root, std::nullopt);
             // Default save time here, so the submission can complete before the grab.
             panel.announcement()->submitBugReport(QStringLiteral("It stays empty."));
         }},
        {QStringLiteral("rating"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &root) {
             fillRating(panel, root, std::nullopt);
         }},
        {QStringLiteral("rating-empty-with-cancel"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &) {
             // Cancel is forced on, with no stars picked and no text typed.
             panel.announcement()->show(rating(true));
         }},
        {QStringLiteral("rating-submitting"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &root) {
             fillRating(panel, root, std::nullopt);
             // Also held by a one-minute save, so the card is captured mid-submission.
             panel.announcement()->submitRating(4, QStringLiteral("Saves me a terminal every day."));
         },
         true, true, true, std::chrono::minutes(1)},
        {QStringLiteral("rating-success"),
         [](PanelController &panel, PortScanner &, PanelStores &, QQuickItem &root) {
             fillRating(panel, root, std::nullopt);
             // Four stars are submitted with an empty review text.
             panel.announcement()->submitRating(4, QString());
         }},
    };
}

} // namespace gallery
