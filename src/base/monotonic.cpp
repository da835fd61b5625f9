/*
 * Reads the monotonic clock and converts seconds plus nanoseconds to milliseconds.
 */
#include "base/monotonic.h"

#include <ctime>

namespace monotonic {

int64_t now_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace monotonic
