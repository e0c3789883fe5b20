// Peak resident memory of this process, reset before a run so each run
// reports its own high-water mark.
#pragma once

#include <fstream>
#include <string>

inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peak resident memory since the last reset, in MiB.
inline double PeakMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
