// Runs olefile_oracle.py under Debian's interpreter: workbooks made by xlwt
// (once per test process) and olefile's view of any compound file.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tabrix::test_support {

inline constexpr const char* kDebianPython = "/usr/bin/python3";

inline bool HaveDebianPython() { return std::filesystem::exists(kDebianPython); }

inline bool RunOlefileOracle(const std::string& args) {
  const auto script = std::filesystem::path(TABRIX_SOURCE_DIR) / "tests/core/reader/cfb/olefile_oracle.py";
  std::string command = std::string(kDebianPython) + " " + script.string() + " " + args + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// A scratch folder for this process, removed when it exits.
inline const std::filesystem::path& OracleScratch() {
  struct Scratch {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("tabrix_cfb_oracle_" + std::to_string(::getpid()));
    Scratch() { std::filesystem::create_directories(path); }
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static Scratch scratch;
  return scratch.path;
}

// xlwt_small.xls, xlwt_sheets.xls and xlwt_difat.xls (over 109 FAT sectors);
// empty when xlwt could not run.
inline std::filesystem::path XlwtFixtures() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = OracleScratch() / "xlwt";
    std::filesystem::create_directories(d);
    return RunOlefileOracle("xlwt " + d.string()) ? d : std::filesystem::path();
  }();
  return dir;
}

// olefile's streams of a file: directory index -> content; false on failure.
inline bool OlefileStreams(const std::filesystem::path& file, int& sector_size,
                           std::vector<std::pair<size_t, std::vector<uint8_t>>>& streams) {
  static int serial = 0;
  std::filesystem::path dump = OracleScratch() / ("dump" + std::to_string(serial++));
  if (!RunOlefileOracle("dump " + file.string() + " " + dump.string())) return false;
  std::ifstream manifest(dump / "streams.txt");
  manifest >> sector_size;
  streams.clear();
  for (size_t sid, size; manifest >> sid >> size;) {
    std::ifstream in(dump / (std::to_string(sid) + ".bin"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != size) return false;
    streams.emplace_back(sid, std::move(bytes));
  }
  return true;
}

}  // namespace tabrix::test_support
