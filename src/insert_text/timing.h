// Phase timing of the insertion calls' reports.
#pragma once

#include <chrono>

namespace Tolvane {

using InsertClock = std::chrono::steady_clock;

// Steady-clock nanoseconds between the two points, in seconds.
inline double SecondsBetween(InsertClock::time_point from, InsertClock::time_point to) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count()) / 1e9;
}

}  // namespace Tolvane
