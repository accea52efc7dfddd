#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <optional>

// Where the listing tool is looked for, in order.
[[nodiscard]] QStringList lsofCandidatePaths();

// The first candidate that exists as a file, or none.
[[nodiscard]] std::optional<QString> locateLsof(const QStringList &candidates);

// The bytes as text, or none when they are not valid UTF-8.
[[nodiscard]] std::optional<QString> decodeUtf8(const QByteArray &bytes);

struct LsofOutput
{
    std::optional<QString> standardOutput; // absent when the run failed or the bytes are not UTF-8
    std::optional<QString> standardError;
};

// Bounds on one run, so that a stuck or runaway tool cannot stall scanning or fill memory.
struct LsofLimits
{
    std::chrono::milliseconds timeout{30'000};
    qint64 maxOutputBytes = 64 * 1024 * 1024;
};

// Runs the tool at `path` with the listing arguments, without blocking the caller's thread: both pipes are
// read as data arrives, and the result comes when the tool has exited.
[[nodiscard]] QCoro::Task<LsofOutput> runLsof(QString path, LsofLimits limits = {});
