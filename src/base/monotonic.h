#pragma once
// The one clock for waits, budgets and durations: monotonic, so a change
// of the wall clock never ends or stretches a wait.
#include <cstdint>

namespace monotonic {

// Milliseconds since an arbitrary fixed point.
int64_t now_ms();

} // namespace monotonic
