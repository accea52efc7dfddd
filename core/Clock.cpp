/*
 * Real clocks behind Clock's virtual methods: UTC wall time and steady time, with one shared
 * instance for callers not handed a test clock.
 */
#include "core/Clock.h"

QDateTime Clock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::chrono::steady_clock::time_point Clock::steadyNow() const
{
    return std::chrono::steady_clock::now();
}

const Clock &Clock::system()
{
    static const Clock clock;
    return clock;
}

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}
