#include "platform/CrashReporter.h"

#include "core/BoundedReply.h"
#include "core/Log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Fixed before any crash: a signal handler may not allocate.
char crashPath[4096];

void writeText(int fd, const char *text)
{
    [[maybe_unused]] const auto written = ::write(fd, text, std::strlen(text));
}

void onFatalSignal(int signal)
{
    const int fd = ::open(crashPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, "kind: crash\nsignal: ");
        writeText(fd, strsignal(signal));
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
    const QByteArray path = QFile::encodeName(
        m_folder + QStringLiteral("/crash-%1-%2.txt").arg(nowMs()).arg(QCoreApplication::applicationPid()));
    std::strncpy(crashPath, path.constData(), sizeof crashPath - 1);
    // backtrace() loads its unwinder on first use; do that now, not inside a handler.
    void *warmUp[1];
    ::backtrace(warmUp, 1);
    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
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
    connect(check, &QTimer::timeout, check, [this, hangStart = qint64(0)]() mutable {
        const qint64 silent = steadyMs() - m_lastBeat.load();
        if (silent > m_hangThreshold.count()) {
            hangStart = hangStart ? hangStart : steadyMs() - silent;
            return;
        }
        if (hangStart) {
            // The hang is over: record how long the main thread was gone.
            const qint64 length = steadyMs() - hangStart;
            hangStart = 0;
            writeReport(QStringLiteral("hang"), QStringLiteral("main thread unresponsive for %1 ms\n").arg(length).toUtf8());
            Q_EMIT hangRecorded(length);
        }
    });
    m_watchdog.start();
}

void CrashReporter::writeReport(const QString &kind, const QByteArray &text)
{
    QSaveFile file(m_folder + QStringLiteral("/%1-%2-%3.txt").arg(kind).arg(nowMs()).arg(QCoreApplication::applicationPid()));
    if (file.open(QIODevice::WriteOnly)) {
        file.write("kind: " + kind.toUtf8() + "\n" + text);
        file.commit();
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
        const BoundedReply answer = co_await readBounded(network.post(request, file.read(1024 * 1024)),
                                                         std::chrono::seconds(30), 64 * 1024);
        const int status = answer.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status < 300) {
            file.close();
            QFile::remove(path);
            ++sent;
        }
    }
    co_return sent;
}
