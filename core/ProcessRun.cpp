/*
 * Runs a program as a coroutine and gathers its result: the channel mode follows which streams are
 * captured, one drain lambda reads both pipes as data arrives and kills the process once their
 * combined size passes the bound, and a single-shot timer kills it at the timeout. The start is
 * awaited first, then the finish, and the result's flags record which kill, if any, ended the run.
 */
#include "core/ProcessRun.h"

#include "core/SignalAwait.h"

#include <QTimer>

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, ProcessOptions options)
{
    // Declared before the process, whose signals fill it.
    ProcessResult result;

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // Only captured streams are piped; the others go to this process's own streams, where reads
    // then yield nothing.
    if (options.captureOutput && options.captureError)
        process.setProcessChannelMode(QProcess::SeparateChannels);
    else if (options.captureOutput)
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else if (options.captureError)
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    else
        process.setProcessChannelMode(QProcess::ForwardedChannels);

    const auto drain = [&] {
        result.standardOutput += process.readAllStandardOutput();
        result.standardError += process.readAllStandardError();
        if (!result.overflowed
            && result.standardOutput.size() + result.standardError.size() > options.maxOutputBytes) {
            result.overflowed = true;
            process.kill();
        }
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, drain);
    QObject::connect(&process, &QProcess::readyReadStandardError, drain);

    // QProcess reports both a start and a failed start as a change of state.
    process.start();
    // Loops until the start has resolved into Running or NotRunning.
    while (process.state() == QProcess::Starting)
        co_await nextSignal(&process, &QProcess::stateChanged);
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart) {
        result.error = process.errorString();
        co_return result;
    }
    result.started = true;

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &process, [&] {
        result.timedOut = true;
        process.kill();
    });
    deadline.start(options.timeout);
    // The resume is queued, so the program may already have ended; waiting for finished then would
    // never resume.
    if (process.state() != QProcess::NotRunning)
        co_await nextSignal(&process, &QProcess::finished);
    deadline.stop();

    // Collects bytes still buffered when the finish arrived.
    drain();
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    co_return result;
}
