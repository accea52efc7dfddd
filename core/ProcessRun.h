#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>

struct ProcessOptions
{
    bool captureOutput = true; // standard output to a pipe; otherwise it goes where ours goes
    bool captureError = true;
    std::chrono::milliseconds timeout{30'000};
    qint64 maxOutputBytes = 64 * 1024 * 1024;
};

struct ProcessResult
{
    bool started = false;
    QString error; // why it did not start
    int exitCode = -1;
    bool crashed = false;
    bool timedOut = false;   // killed for taking longer than the timeout
    bool overflowed = false; // killed for writing more than the output bound
    QByteArray standardOutput;
    QByteArray standardError;

    [[nodiscard]] bool succeeded() const { return started && !crashed && !timedOut && !overflowed && exitCode == 0; }
};

// Starts `program` directly (no shell) and waits for it to end without blocking the calling thread: both
// pipes are read as data arrives, so a large output cannot stall the program.
[[nodiscard]] QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments,
                                                    ProcessOptions options = {});
