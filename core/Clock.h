#pragma once

#include <QDateTime>

#include <chrono>

// Wall time for stored and reported times, steady time for measuring waits. Tests swap in a clock they move.
class Clock
{
public:
    virtual ~Clock() = default;

    [[nodiscard]] virtual QDateTime now() const;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point steadyNow() const;

    [[nodiscard]] static const Clock &system();
};

// Seconds between two steady times, as a floating-point value.
[[nodiscard]] double secondsBetween(std::chrono::steady_clock::time_point from,
                                    std::chrono::steady_clock::time_point to);
