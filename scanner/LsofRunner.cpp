/*
 * Finds lsof at fixed paths and runs it without blocking, limited in time and output size. A
 * failed start, a timeout or an overflow is logged and gives an LsofOutput with both streams
 * absent. Otherwise each stream is decoded on its own.
 */
#include "scanner/LsofRunner.h"

#include "core/Log.h"
#include "core/ProcessRun.h"

#include <QFileInfo>
#include <QStringDecoder>

QStringList lsofCandidatePaths()
{
    return {QStringLiteral("/usr/sbin/lsof"), QStringLiteral("/usr/bin/lsof"), QStringLiteral("/bin/lsof")};
}

std::optional<QString> locateLsof(const QStringList &candidates)
{
    for (const QString &path : candidates) {
        // The first path that exists as a file wins; whether it can be executed shows only when it
        // is run.
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Any invalid sequence drops the whole text rather than keeping it with replacement
    // characters.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QCoro::Task<LsofOutput> runLsof(QString path, LsofLimits limits)
{
    // Built before the co_await: GCC 12 miscompiles initializer lists inside an awaited expression.
    const QStringList arguments{QStringLiteral("-nP"), QStringLiteral("-iTCP"), QStringLiteral("-sTCP:LISTEN")};
    ProcessOptions options;
    options.timeout = limits.timeout;
    options.maxOutputBytes = limits.maxOutputBytes;
    const ProcessResult run = co_await runProcess(path, arguments, options);

    if (!run.started) {
        Log::write(QStringLiteral("❌ Failed to run lsof: ") + run.error);
        co_return LsofOutput{};
    }
    // A stuck tool (a hung network mount, say) or a runaway one must not stop scanning for good.
    if (run.timedOut) {
        Log::write(QStringLiteral("❌ Failed to run lsof: no answer within %1 seconds")
                       .arg(std::chrono::duration<double>(limits.timeout).count()));
        co_return LsofOutput{};
    }
    if (run.overflowed) {
        Log::write(QStringLiteral("❌ Failed to run lsof: output larger than %1 MiB")
                       .arg(limits.maxOutputBytes / (1024 * 1024)));
        co_return LsofOutput{};
    }
    co_return LsofOutput{decodeUtf8(run.standardOutput), decodeUtf8(run.standardError)};
}
