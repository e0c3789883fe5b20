// A scratch directory removed with everything in it when the test ends, and
// helpers to run the independent tools the interop tests compare against.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tabrix::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tabrix-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? made : tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Debian's python3 modules load only under Debian's own interpreter.
inline const char* SystemPython() { return "/usr/bin/python3"; }

// Runs a Python script (written to a file in dir) and returns its exit code.
inline int RunPython(const TempDir& dir, const std::string& script, const std::string& args = {}) {
  std::string file = dir / "script.py";
  WriteFileBytes(file, script);
  std::string cmd = std::string(SystemPython()) + " " + file + " " + args + " > " + (dir / "stdout.txt") +
                    " 2> " + (dir / "stderr.txt");
  return std::system(cmd.c_str());
}

inline std::string ReadText(const std::string& path) {
  auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

inline bool HaveCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace tabrix::test
