#include "LsofRunner.h"

#include "Log.h"
#include "SignalAwait.h"

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>


QStringList lsofCandidatePaths()
{
    return {QStringLiteral("/usr/sbin/lsof"), QStringLiteral("/usr/bin/lsof"), QStringLiteral("/bin/lsof")};
}

std::optional<QString> locateLsof(const QStringList &candidates)
{
    for (const QString &path : candidates) {
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

namespace {

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QCoro::Task<LsofOutput> runLsof(QString path, LsofLimits limits)
{
    // The buffers outlive the process object, whose signals fill them.
    QByteArray out;
    QByteArray err;
    bool overflowed = false;

    QProcess process;
    process.setProgram(path);
    process.setArguments({QStringLiteral("-nP"), QStringLiteral("-iTCP"), QStringLiteral("-sTCP:LISTEN")});
    process.setInputChannelMode(QProcess::ForwardedInputChannel);

    const auto drain = [&] {
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        if (!overflowed && out.size() + err.size() > limits.maxOutputBytes) {
            overflowed = true;
            process.kill();
        }
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, drain);
    QObject::connect(&process, &QProcess::readyReadStandardError, drain);

    // Wait for the start or its failure; QProcess tells both through a change of state.
    process.start();
    while (process.state() == QProcess::Starting)
        co_await nextSignal(&process, &QProcess::stateChanged);
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart) {
        Log::write(QStringLiteral("❌ Failed to run lsof: ") + process.errorString());
        co_return LsofOutput{};
    }

    // A stuck tool (a hung network mount, say) must not stop scanning for good.
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &process, [&] {
        timedOut = true;
        process.kill();
    });
    deadline.start(limits.timeout);
    if (process.state() != QProcess::NotRunning)
        co_await nextSignal(&process, &QProcess::finished);
    deadline.stop();

    if (timedOut) {
        Log::write(QStringLiteral("❌ Failed to run lsof: no answer within %1 seconds")
                       .arg(std::chrono::duration<double>(limits.timeout).count()));
        co_return LsofOutput{};
    }
    drain();
    if (overflowed) {
        Log::write(QStringLiteral("❌ Failed to run lsof: output larger than %1 MiB")
                       .arg(limits.maxOutputBytes / (1024 * 1024)));
        co_return LsofOutput{};
    }
    co_return LsofOutput{decodeUtf8(out), decodeUtf8(err)};
}
