#include "platform/CrashReporter.h"

#include "core/BoundedReply.h"
#include "core/Log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Fixed before any crash: a signal handler may not allocate.
char crashPath[4096];

constexpr int maxReports = 20;
constexpr int maxReportAgeDays = 30;

// strsignal() may allocate or take a lock: the handler reads names from here instead.
constexpr struct
{
    int signal;
    const char *name;
} signalNames[] = {
    {SIGSEGV, "Segmentation fault"}, {SIGBUS, "Bus error"}, {SIGILL, "Illegal instruction"},
    {SIGFPE, "Floating point exception"}, {SIGABRT, "Aborted"},
};

const char *signalName(int signal)
{
    for (const auto &entry : signalNames) {
        if (entry.signal == signal)
            return entry.name;
    }
    return "Unknown signal";
}

void writeText(int fd, const char *text)
{
    [[maybe_unused]] const auto written = ::write(fd, text, std::strlen(text));
}

void onFatalSignal(int signal)
{
    const int fd = ::open(crashPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, "kind: crash\nsignal: ");
        writeText(fd, signalName(signal));
        writeText(fd, "\nbacktrace:\n");
        void *frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // Die of the same signal, so the exit status still tells what happened.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// A stack overflow leaves no room on the crashed stack: the handler runs on its own.
void installAlternateStack()
{
    stack_t current = {};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return; // someone (a sanitizer) already gave this thread one
    static const std::size_t size = std::size_t(std::max<long>(SIGSTKSZ, 64 * 1024));
    static char *const memory = new char[size]; // lives as long as the process
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = size;
    ::sigaltstack(&stack, nullptr);
}

// A path character: "/home/ann" is no part of "/home/anna" or "/srv/home/ann".
bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// Reports leave the machine with the home folder as "~": it names the user.
QByteArray withHomeAsTilde(QByteArray text)
{
    const QByteArray home = QFile::encodeName(QDir::homePath());
    if (home.size() < 2)
        return text;
    qsizetype at = 0;
    while ((at = text.indexOf(home, at)) >= 0) {
        const qsizetype end = at + home.size();
        const bool whole = (at == 0 || !(isNameChar(text[at - 1]) || text[at - 1] == '/'))
                           && (end == text.size() || !isNameChar(text[end]));
        if (whole) {
            text.replace(at, home.size(), "~");
            at += 1;
        } else {
            at = end;
        }
    }
    return text;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Heartbeats on the steady clock: a change of the wall clock is no hang.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CrashReporter::CrashReporter(QString endpoint, QString reportFolder, std::chrono::milliseconds hangThreshold,
                             QObject *parent)
    : QObject(parent)
    , m_endpoint(std::move(endpoint))
    , m_folder(reportFolder.isEmpty() ? defaultReportFolder() : std::move(reportFolder))
    , m_hangThreshold(hangThreshold)
{
    m_watchdog.setObjectName(QStringLiteral("com.kestrum.hangwatchdog"));
}

CrashReporter::~CrashReporter()
{
    m_running = false;
    m_watchdog.quit();
    m_watchdog.wait();
}

QString CrashReporter::defaultReportFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty())
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/kestrum/crashes");
}

void CrashReporter::start()
{
    QDir().mkpath(m_folder);
    pruneReports();
    const QByteArray path = QFile::encodeName(
        m_folder + QStringLiteral("/crash-%1-%2.txt").arg(nowMs()).arg(QCoreApplication::applicationPid()));
    std::strncpy(crashPath, path.constData(), sizeof crashPath - 1);
    // backtrace() loads its unwinder on first use; do that now, not inside a handler.
    void *warmUp[1];
    ::backtrace(warmUp, 1);
    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    installAlternateStack();
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction(signal, &action, nullptr);

    // The main thread answers a heartbeat; the watchdog thread notices when it stops answering.
    m_lastBeat = steadyMs();
    m_running = true;
    auto *beat = new QTimer(this);
    connect(beat, &QTimer::timeout, this, [this] { m_lastBeat = steadyMs(); });
    beat->start(250);

    auto *check = new QTimer();
    check->moveToThread(&m_watchdog);
    connect(&m_watchdog, &QThread::finished, check, &QObject::deleteLater);
    connect(&m_watchdog, &QThread::started, check, [check] { check->start(250); });
    connect(check, &QTimer::timeout, check, [this, hangStart = qint64(0), report = QString()]() mutable {
        const qint64 silent = steadyMs() - m_lastBeat.load();
        if (silent > m_hangThreshold.count()) {
            if (!hangStart) {
                hangStart = steadyMs() - silent;
                // Written now: a main thread that never comes back still leaves a report.
                report = writeReport(QStringLiteral("hang"),
                                     QStringLiteral("main thread unresponsive for %1 ms so far, still hanging\n")
                                         .arg(silent)
                                         .toUtf8());
                pruneReports();
            }
            return;
        }
        if (hangStart) {
            // The hang is over: record how long the main thread was gone.
            const qint64 length = steadyMs() - hangStart;
            hangStart = 0;
            writeReport(QStringLiteral("hang"),
                        QStringLiteral("main thread unresponsive for %1 ms\n").arg(length).toUtf8(), report);
            Q_EMIT hangRecorded(length);
        }
    });
    m_watchdog.start();
}

QString CrashReporter::writeReport(const QString &kind, const QByteArray &text, QString path)
{
    if (path.isEmpty())
        path = m_folder
               + QStringLiteral("/%1-%2-%3.txt").arg(kind).arg(nowMs()).arg(QCoreApplication::applicationPid());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("kind: " + kind.toUtf8() + "\n" + text);
        file.commit();
    }
    return path;
}

void CrashReporter::pruneReports() const
{
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addDays(-maxReportAgeDays);
    // Newest first, by the time each was last written.
    const QFileInfoList found =
        QDir(m_folder).entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Time);
    int kept = 0;
    for (const QFileInfo &report : found) {
        if (kept < maxReports && report.lastModified() >= oldest)
            ++kept;
        else
            QFile::remove(report.filePath());
    }
}

void CrashReporter::beforeSend(const QString &entry)
{
    Log::write(entry);
}

void CrashReporter::logInfo(const QString &message)
{
    beforeSend(message);
}

QCoro::Task<int> CrashReporter::sendPendingReports()
{
    // Reports may hold paths and names: only over TLS, or to this machine.
    const QUrl endpoint(m_endpoint, QUrl::StrictMode);
    const bool loopback = endpoint.host() == QStringLiteral("localhost") || QHostAddress(endpoint.host()).isLoopback();
    if (m_endpoint.isEmpty() || !endpoint.isValid() || endpoint.host().isEmpty()
        || !(endpoint.scheme() == QStringLiteral("https") || (endpoint.scheme() == QStringLiteral("http") && loopback)))
        co_return 0;
    int sent = 0;
    QNetworkAccessManager network;
    const QStringList reports = QDir(m_folder).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    for (const QString &name : reports) {
        const QString path = m_folder + u'/' + name;
        // The report being written by this run is not pending.
        if (QFile::encodeName(path) == QByteArray(crashPath))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QNetworkRequest request(endpoint);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain; charset=utf-8"));
        // The report goes to the configured endpoint's origin only, never where a redirect points.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        QNetworkReply *posted = network.post(request, withHomeAsTilde(file.read(1024 * 1024)));
        followRedirectsWithinOrigin(posted, endpoint);
        const BoundedReply answer = co_await readBounded(posted, std::chrono::seconds(30), 64 * 1024);
        const int status = answer.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool accepted = status >= 200 && status < 300;
        // A refusal will not change by sending again; 408 and 429 only ask to come back later.
        const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
        if (accepted || refused) {
            file.close();
            QFile::remove(path);
        }
        if (accepted)
            ++sent;
        else if (refused)
            Log::write(
                QStringLiteral("🗑️ [CrashReporter] Report %1 refused with status %2: removed").arg(name).arg(status));
    }
    co_return sent;
}
