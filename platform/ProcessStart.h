#pragma once

#include <QtGlobal>

#include <optional>

// When the process started, in clock ticks after boot (/proc/{pid}/stat, field 22): with the pid it names one
// process for good, since pids are reused and start times are not. None when the process is gone or unreadable.
[[nodiscard]] std::optional<quint64> processStartTime(qint64 pid);
