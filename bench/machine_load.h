// The machine's one-minute load average, reported beside timings: on a
// shared machine a figure means little without it.
#pragma once

#include <fstream>

inline double LoadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}
