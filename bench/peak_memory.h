// Peak resident memory of this process, reset before a run so each run
// reports its own high-water mark.
#pragma once

#include <fstream>
#include <string>

inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double StatusMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string name = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name, 0) == 0) return std::stod(line.substr(name.size())) / 1024.0;
  }
  return 0;
}

// Peak resident memory since the last reset, in MiB.
inline double PeakMiB() { return StatusMiB("VmHWM"); }

// Resident memory now, in MiB: what a peak grew from.
inline double ResidentMiB() { return StatusMiB("VmRSS"); }
