// The app's launch as a user meets it, on a private desktop (tools/private-desktop: an X display, a window
// manager, a tray and a session bus of its own; the benchmark runs itself under it): the time from starting the
// app to its icon shown in the tray (median of several launches; target under 500 ms), and its resident memory
// 3 s after the start with the panel closed and again with the panel shown (target under 80 MB with the panel
// shown).
// Usage: bench_launch [launches]
#include "ui/PanelView.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Thrown on any failure, so the started programs and the temporary folder are cleaned up on the way out.
struct Failure
{
    QString why;
};

[[noreturn]] void fail(const QString &why)
{
    throw Failure{why};
}

volatile std::sig_atomic_t interrupted = 0;

void onSignal(int)
{
    interrupted = 1;
}

QString tool(const char *name)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty())
        fail(QStringLiteral("%1 is not installed").arg(QLatin1String(name)));
    return path;
}

// Polls until the check holds or the time is up; 5 ms steps keep the measuring fine without loading the CPU.
bool waitFor(int timeoutMs, const std::function<bool()> &check)
{
    QElapsedTimer timer;
    timer.start();
    while (!check()) {
        if (interrupted)
            fail(QStringLiteral("interrupted"));
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

void pause(qint64 ms)
{
    waitFor(static_cast<int>(std::max<qint64>(ms, 0)), [] { return false; });
}

struct Resident
{
    long totalKiB = -1;
    long anonKiB = -1;
    long fileKiB = -1;
};

Resident residentOf(qint64 pid)
{
    Resident resident;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return resident;
    const auto value = [](const QByteArray &line) { return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toLong(); };
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            resident.totalKiB = value(line);
        else if (line.startsWith("RssAnon:"))
            resident.anonKiB = value(line);
        else if (line.startsWith("RssFile:"))
            resident.fileKiB = value(line);
    }
    return resident;
}

QString mib(long kib)
{
    return QString::number(static_cast<double>(kib) / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

// The programs this benchmark starts; each ends with the benchmark, also when it is interrupted.
class Children
{
public:
    explicit Children(QProcessEnvironment environment) : m_environment(std::move(environment)) {}
    ~Children()
    {
        while (!m_processes.empty()) {
            stop(*m_processes.back());
            m_processes.pop_back();
        }
    }

    QProcess &start(const QString &program, const QStringList &arguments, const QString &outputFile = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_environment);
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        if (outputFile.isEmpty()) {
            process->setStandardErrorFile(QProcess::nullDevice());
        } else {
            process->setStandardOutputFile(outputFile);
            process->setProcessChannelMode(QProcess::MergedChannels);
        }
        process->start(program, arguments);
        if (!process->waitForStarted(10000))
            fail(QStringLiteral("%1 did not start").arg(program));
        m_processes.push_back(std::move(process));
        return *m_processes.back();
    }

    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Stops and forgets the most recently started program.
    void stopLast()
    {
        stop(*m_processes.back());
        m_processes.pop_back();
    }

private:
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// What the benchmark reads off the X server.
class Display
{
public:
    explicit Display(const QByteArray &name)
    {
        m_connection = xcb_connect(name.constData(), &m_screenNumber);
        if (xcb_connection_has_error(m_connection))
            fail(QStringLiteral("cannot reach the X server %1").arg(QString::fromLatin1(name)));
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < m_screenNumber; ++i)
            xcb_screen_next(&screens);
        m_root = screens.data->root;
    }
    ~Display() { xcb_disconnect(m_connection); }
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    xcb_window_t selectionOwner(const char *selection) const
    {
        xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, atom(selection)), nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        free(reply);
        return owner;
    }

    bool hasWindowManager() const
    {
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool present = reply && xcb_get_property_value_length(reply) > 0;
        free(reply);
        return present;
    }

    std::vector<xcb_window_t> children(xcb_window_t window) const
    {
        std::vector<xcb_window_t> result;
        xcb_query_tree_reply_t *reply = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
        if (reply) {
            const xcb_window_t *first = xcb_query_tree_children(reply);
            result.assign(first, first + xcb_query_tree_children_length(reply));
        }
        free(reply);
        return result;
    }

    // The window's WM_CLASS instance name, or its WM_NAME with the name property.
    QByteArray text(xcb_window_t window, xcb_atom_t property) const
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, property, XCB_ATOM_ANY, 0, 256), nullptr);
        QByteArray value;
        if (reply) {
            const char *data = static_cast<const char *>(xcb_get_property_value(reply));
            value = QByteArray(data, qstrnlen(data, static_cast<uint>(xcb_get_property_value_length(reply))));
        }
        free(reply);
        return value;
    }
    QByteArray wmClass(xcb_window_t window) const { return text(window, XCB_ATOM_WM_CLASS); }
    QByteArray wmName(xcb_window_t window) const { return text(window, XCB_ATOM_WM_NAME); }

    bool isViewable(xcb_window_t window) const
    {
        xcb_get_window_attributes_reply_t *reply = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return viewable;
    }

    // Width, height and the top-left corner on the root window.
    std::optional<QRect> rootGeometry(xcb_window_t window) const
    {
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        xcb_translate_coordinates_reply_t *place = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
        std::optional<QRect> rect;
        if (geometry && place)
            rect = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
        free(geometry);
        free(place);
        return rect;
    }

    // The first window under `top` (depth first) that passes the test.
    xcb_window_t find(xcb_window_t top, const std::function<bool(xcb_window_t)> &test) const
    {
        for (const xcb_window_t child : children(top)) {
            if (test(child))
                return child;
            if (const xcb_window_t found = find(child, test))
                return found;
        }
        return XCB_WINDOW_NONE;
    }

private:
    xcb_connection_t *m_connection = nullptr;
    int m_screenNumber = 0;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

} // namespace

int run(int launches)
{
    const QString appPath = QStringLiteral(KESTRUM_APP);

    // The desktop's throwaway folders: nothing of the user's settings is read or written.
    const QDir dir(qEnvironmentVariable("KESTRUM_PRIVATE_DESKTOP"));
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QDir config(environment.value(QStringLiteral("XDG_CONFIG_HOME")));
    config.mkpath(QStringLiteral("kestrum"));
    QFile preferences(config.filePath(QStringLiteral("kestrum/preferences.json")));
    if (!preferences.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write the preferences"));
    preferences.write("{\"hasCompletedWelcome\": true}\n");
    preferences.close();

    Display display(qgetenv("DISPLAY"));
    // The desktop script has seen the tray start; its window is looked up here.
    xcb_window_t tint2 = XCB_WINDOW_NONE;
    waitFor(10000, [&] {
        tint2 = display.find(display.root(), [&](xcb_window_t w) { return display.wmClass(w) == "tint2"; });
        return tint2 != XCB_WINDOW_NONE;
    });
    if (tint2 == XCB_WINDOW_NONE)
        fail(QStringLiteral("tint2's panel window is missing"));
    const QString xdotool = tool("xdotool");
    // Let the desktop's start-up work settle before the first launch.
    pause(1000);

    // The app's icon: a viewable window of its class inside tint2's panel, at tray size.
    const auto trayIcon = [&]() -> std::optional<QRect> {
        const xcb_window_t icon = display.find(tint2, [&](xcb_window_t w) { return display.wmClass(w) == "kestrum"; });
        if (icon == XCB_WINDOW_NONE || !display.isViewable(icon))
            return std::nullopt;
        const std::optional<QRect> rect = display.rootGeometry(icon);
        if (!rect || rect->width() < 12 || rect->height() < 12)
            return std::nullopt;
        return rect;
    };
    const QString appLog = dir.filePath(QStringLiteral("app.log"));
    const auto logTail = [&] {
        QFile file(appLog);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll().right(4000));
    };

    std::vector<double> ms;
    for (int launch = 0; launch < launches; ++launch) {
        Children app(environment);
        QElapsedTimer timer;
        timer.start();
        QProcess &process = app.start(appPath, {}, appLog);
        if (!waitFor(30000, [&] { return process.state() == QProcess::Running && trayIcon().has_value(); }))
            fail(QStringLiteral("launch %1: no tray icon within 30 s; the app's log ends:\n%2").arg(launch + 1).arg(logTail()));
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        // Past its start-up work, so the stop does not cut into it.
        pause(1500);
        app.stopLast();
        if (!waitFor(10000, [&] { return !trayIcon().has_value(); }))
            fail(QStringLiteral("the icon stayed in the tray after the app ended"));
        pause(500);
    }

    // Memory: one more launch, read with the panel closed 3 s after the start, then with the panel shown.
    Children app(environment);
    QElapsedTimer sinceStart;
    sinceStart.start();
    QProcess &process = app.start(appPath, {}, appLog);
    std::optional<QRect> icon;
    if (!waitFor(30000, [&] { return (icon = trayIcon()).has_value(); }))
        fail(QStringLiteral("no tray icon within 30 s; the app's log ends:\n%1").arg(logTail()));
    pause(3000 - sinceStart.elapsed());
    const Resident closed = residentOf(process.processId());

    const auto panelShown = [&] {
        const xcb_window_t panel = display.find(display.root(), [&](xcb_window_t w) {
            if (display.wmName(w) != "Kestrum" || display.wmClass(w) != "kestrum")
                return false;
            const std::optional<QRect> rect = display.rootGeometry(w);
            return rect && rect->width() == PanelView::Width && rect->height() == PanelView::Height;
        });
        return panel != XCB_WINDOW_NONE && display.isViewable(panel);
    };
    QProcess click;
    click.setProcessEnvironment(environment);
    click.start(xdotool, {QStringLiteral("mousemove"), QString::number(icon->center().x()),
                          QString::number(icon->center().y()), QStringLiteral("click"), QStringLiteral("1")});
    if (!click.waitForFinished(10000) || click.exitCode() != 0)
        fail(QStringLiteral("xdotool could not click the tray icon"));
    if (!waitFor(15000, panelShown))
        fail(QStringLiteral("a click on the tray icon did not show the panel; the app's log ends:\n%1").arg(logTail()));
    // Drawn and listed by then: the panel's first frame and a scan.
    pause(3000);
    if (!panelShown())
        fail(QStringLiteral("the panel closed on its own"));
    const Resident shown = residentOf(process.processId());

    std::sort(ms.begin(), ms.end());
    std::printf("launch to the icon shown in the tray (tint2 on Xvfb), %d launches\n", launches);
    std::printf("  min %.0f ms, median %.0f ms, max %.0f ms (target: under 500 ms)\n", ms.front(), ms[ms.size() / 2],
                ms.back());
    std::printf("resident memory\n");
    std::printf("  panel closed, 3 s after the start  %s (anonymous %s, mapped files %s)\n", qPrintable(mib(closed.totalKiB)),
                qPrintable(mib(closed.anonKiB)), qPrintable(mib(closed.fileKiB)));
    std::printf("  panel shown                         %s (anonymous %s, mapped files %s) (target: under 80 MB)\n",
                qPrintable(mib(shown.totalKiB)), qPrintable(mib(shown.anonKiB)), qPrintable(mib(shown.fileKiB)));
    return 0;
}

int main(int argc, char *argv[])
{
    // Outside a private desktop, the benchmark runs itself again under one, which ends with it.
    if (qEnvironmentVariableIsEmpty("KESTRUM_PRIVATE_DESKTOP")) {
        char self[PATH_MAX];
        if (!::realpath("/proc/self/exe", self)) {
            std::perror("bench_launch: cannot find its own executable");
            return 1;
        }
        std::vector<char *> arguments{const_cast<char *>(KESTRUM_PRIVATE_DESKTOP_SCRIPT), self};
        arguments.insert(arguments.end(), argv + 1, argv + argc);
        arguments.push_back(nullptr);
        ::execv(KESTRUM_PRIVATE_DESKTOP_SCRIPT, arguments.data());
        std::perror("bench_launch: cannot run " KESTRUM_PRIVATE_DESKTOP_SCRIPT);
        return 1;
    }
    QCoreApplication application(argc, argv);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        return run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "bench_launch: %s\n", qPrintable(failure.why));
        return 1;
    }
}
