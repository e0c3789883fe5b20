// Writing to a path: a workbook appears at its path only once complete. A
// file-size limit stands in for a full disk; it runs in a child process so
// the limit, the umask and the user stay there.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/last_error.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::LastError;
namespace fs = std::filesystem;

constexpr int64_t kRows = 3'000;
constexpr const char* kPassword = "pw";

int32_t Len(const std::string& s) { return static_cast<int32_t>(s.size()); }

// Rows through a writer handle, then the close; the first failure wins.
int32_t WriteThroughHandle(const std::string& path, int32_t format) {
  int64_t w = 0;
  int32_t status = xl_open_write_handle(path.data(), Len(path), format, nullptr, &w);
  if (status != XL_OK) return status;
  status = xl_start_sheet(w, "S", 1);
  for (int64_t r = 0; r < kRows && status == XL_OK; ++r) {
    const std::string text = "row " + std::to_string(r) + " of a workbook cut short";
    status = xl_start_row(w);
    if (status == XL_OK) status = xl_write_int64(w, r);
    if (status == XL_OK) status = xl_write_float64(w, r + 0.25);
    if (status == XL_OK) status = xl_write_string(w, text.data(), Len(text));
    if (status == XL_OK) status = xl_end_row(w);
  }
  const int32_t closed = xl_close_write_handle(w);
  return status != XL_OK ? status : closed;
}

int32_t WriteTyped(const std::string& path) {
  static std::vector<int64_t> numbers;
  static std::vector<int32_t> offsets;
  static std::string text;
  if (numbers.empty()) {
    offsets.push_back(0);
    for (int64_t r = 0; r < kRows; ++r) {
      numbers.push_back(r * 7);
      text += "typed row " + std::to_string(r);
      offsets.push_back(static_cast<int32_t>(text.size()));
    }
  }
  xl_column columns[2] = {
      {XL_TYPE_INT64, 0, kRows, numbers.data(), nullptr, nullptr, 0},
      {XL_TYPE_STRING, 0, kRows, offsets.data(), nullptr, reinterpret_cast<uint8_t*>(text.data()),
       static_cast<int64_t>(text.size())},
  };
  xl_column_spec specs[2] = {{nullptr, nullptr, 0, 0, XL_TYPE_INT64, 0}, {nullptr, nullptr, 0, 1, XL_TYPE_STRING, 0}};
  xl_table table{2, 0, kRows, columns};
  return xl_write_typed(path.data(), Len(path), XL_FORMAT_XLSX, specs, &table, nullptr);
}

struct Writer {
  const char* name;
  int32_t read_format;  // how the finished file opens
  bool encrypted;
  std::function<int32_t(const std::string& path, const std::string& plain)> write;
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"csv handle", XL_FORMAT_CSV, false, [](auto& p, auto&) { return WriteThroughHandle(p, XL_FORMAT_CSV); }},
      {"xlsx handle", XL_FORMAT_XLSX, false, [](auto& p, auto&) { return WriteThroughHandle(p, XL_FORMAT_XLSX); }},
      {"xlsb handle", XL_FORMAT_XLSB, false, [](auto& p, auto&) { return WriteThroughHandle(p, XL_FORMAT_XLSB); }},
      {"xls handle", XL_FORMAT_XLS, false, [](auto& p, auto&) { return WriteThroughHandle(p, XL_FORMAT_XLS); }},
      {"typed xlsx", XL_FORMAT_XLSX, false, [](auto& p, auto&) { return WriteTyped(p); }},
      {"encryption", XL_FORMAT_XLSX, true,
       [](auto& p, auto& plain) {
         return xl_encrypt_package(plain.data(), Len(plain), p.data(), Len(p), kPassword, 2);
       }},
  };
  return writers;
}

// The status write returns in a child whose files may grow to limit bytes
// (SIGXFSZ ignored, so the write fails with EFBIG instead of killing it).
int32_t InChild(const std::function<int32_t()>& write, rlim_t limit = RLIM_INFINITY, mode_t mask = 022,
                uid_t user = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(100);
    ::umask(mask);
    if (user != 0 && ::setuid(user) != 0) ::_exit(101);
    const int32_t status = write();
    ::_exit(status <= 0 && status >= -99 ? -status : 102);
  }
  int wait_status = 0;
  if (pid < 0 || ::waitpid(pid, &wait_status, 0) != pid || !WIFEXITED(wait_status)) return 999;
  return -WEXITSTATUS(wait_status);
}

// Rows in the workbook at path, or -1 when it does not open and read whole.
int64_t RowsIn(const std::string& path, int32_t format, bool encrypted) {
  xl_open_options options{};
  options.struct_size = sizeof options;
  options.password = encrypted ? kPassword : nullptr;
  options.password_len = encrypted ? 2 : 0;
  int64_t book = 0, cursor = 0;
  if (xl_open_file(path.data(), Len(path), format, &options, &book) != XL_OK) return -1;
  int64_t rows = -1;
  if (xl_rows_open(book, 0, &cursor) == XL_OK) {
    xl_row_view view{};
    int32_t status;
    rows = 0;
    while ((status = xl_rows_next_view(cursor, &view)) == XL_OK) ++rows;
    if (status != XL_END) rows = -1;
    xl_rows_close(cursor);
  }
  xl_close(book);
  return rows;
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct Scratch {
  tabrix::test::TempDir dir;
  std::string plain = dir / "plain.xlsx";  // the encryptor's input
  Scratch() {
    EXPECT_EQ(WriteThroughHandle(plain, XL_FORMAT_XLSX), XL_OK) << LastError();
  }
  // A fresh, empty folder for one run.
  fs::path Folder(const std::string& name) {
    fs::path folder = dir.path() / name;
    fs::create_directory(folder);
    return folder;
  }
};

TEST(PathOutput, AFailedWriteLeavesNothingAndAnEarlierFileAsItWas) {
  Scratch scratch;
  for (const Writer& writer : Writers()) {
    SCOPED_TRACE(writer.name);
    // The full size, from a run with no limit.
    fs::path whole = scratch.Folder(std::string(writer.name) + " whole");
    const std::string whole_path = (whole / "out").string();
    ASSERT_EQ(InChild([&] { return writer.write(whole_path, scratch.plain); }), XL_OK);
    const auto size = static_cast<rlim_t>(fs::file_size(whole_path));
    ASSERT_EQ(RowsIn(whole_path, writer.read_format, writer.encrypted), kRows);

    int run = 0;
    for (rlim_t short_by : {rlim_t{1}, rlim_t{22}, rlim_t{300}, rlim_t{5'000}, size / 2}) {
      for (bool earlier : {false, true}) {
        SCOPED_TRACE("short by " + std::to_string(short_by) + (earlier ? ", over an earlier file" : ""));
        fs::path folder = scratch.Folder(std::string(writer.name) + " " + std::to_string(run++));
        const std::string path = (folder / "out").string();
        if (earlier) tabrix::test::WriteFileBytes(path, "earlier");
        EXPECT_EQ(InChild([&] { return writer.write(path, scratch.plain); }, size - short_by), XL_E_FAILED);
        if (earlier) {
          EXPECT_EQ(Entries(folder), std::set<std::string>{"out"});
          EXPECT_TRUE(tabrix::test::ReadText(path) == "earlier") << "now " << fs::file_size(path) << " bytes";
        } else {
          EXPECT_EQ(Entries(folder), std::set<std::string>{}) << "no file, and no temporary one left";
        }
      }
    }

    // Exactly room enough: the file is complete, created as a plain create
    // would be, and replaces an earlier one.
    fs::path folder = scratch.Folder(std::string(writer.name) + " fits");
    const std::string path = (folder / "out").string();
    ASSERT_EQ(InChild([&] { return writer.write(path, scratch.plain); }, size, 027), XL_OK);
    EXPECT_EQ(fs::file_size(path), size);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    tabrix::test::WriteFileBytes(path, "earlier");
    ::chmod(path.c_str(), 0600);
    ASSERT_EQ(InChild([&] { return writer.write(path, scratch.plain); }, size, 022), XL_OK);
    EXPECT_EQ(Entries(folder), std::set<std::string>{"out"});
    EXPECT_EQ(RowsIn(path, writer.read_format, writer.encrypted), kRows);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

TEST(PathOutput, AFailedCallOnAHandleAlreadyRemovesItsFile) {
  Scratch scratch;
  fs::path folder = scratch.Folder("handle");
  const std::string path = (folder / "out.csv").string();
  // The CSV writer hands over 64 KiB blocks: the limit fails one mid-way.
  const int32_t status = InChild(
      [&] {
        int64_t w = 0;
        if (xl_open_write_handle(path.data(), Len(path), XL_FORMAT_CSV, nullptr, &w) != XL_OK) return 1;
        xl_start_sheet(w, "S", 1);
        int32_t failed = XL_OK;
        for (int r = 0; r < 100'000 && failed == XL_OK; ++r) {
          xl_start_row(w);
          xl_write_int64(w, r);
          failed = xl_end_row(w);
        }
        // The host has not closed the handle yet: nothing may be left.
        return failed == XL_E_FAILED && Entries(folder).empty() ? XL_E_FAILED : 2;
      },
      100'000);
  EXPECT_EQ(status, XL_E_FAILED);
}

TEST(PathOutput, LinksDirectoriesAndFoldersThatTakeNoNewFile) {
  Scratch scratch;
  // A link at the path stays; its target gets the workbook.
  fs::path folder = scratch.Folder("link");
  const std::string target = (folder / "target.csv").string();
  const std::string link = (folder / "link.csv").string();
  tabrix::test::WriteFileBytes(target, "earlier");
  fs::create_symlink("target.csv", link);
  ASSERT_EQ(WriteThroughHandle(link, XL_FORMAT_CSV), XL_OK) << LastError();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Entries(folder), (std::set<std::string>{"link.csv", "target.csv"}));
  EXPECT_EQ(RowsIn(target, XL_FORMAT_CSV, false), kRows);

  // A directory at the path is refused before anything is written.
  fs::path taken = scratch.Folder("taken");
  EXPECT_EQ(WriteThroughHandle(taken.string(), XL_FORMAT_CSV), XL_E_FAILED);
  EXPECT_EQ(LastError(), "Could not open file '" + taken.string() + "': Is a directory.");

  // A directory put at the path while the handle writes: the rename fails,
  // and the close says so and leaves only that directory.
  fs::path raced = scratch.Folder("raced");
  const std::string raced_path = (raced / "out.csv").string();
  int64_t w = 0;
  ASSERT_EQ(xl_open_write_handle(raced_path.data(), Len(raced_path), XL_FORMAT_CSV, nullptr, &w), XL_OK);
  ASSERT_EQ(xl_start_sheet(w, "S", 1), XL_OK);
  fs::create_directories(raced / "out.csv" / "inside");
  EXPECT_EQ(xl_close_write_handle(w), XL_E_FAILED);
  EXPECT_EQ(LastError(), "Could not replace file '" + raced_path + "': Is a directory.");
  EXPECT_EQ(Entries(raced), std::set<std::string>{"out.csv"});

  // In a folder that takes no new file, an existing writable file is written
  // in place, and emptied when the write fails. Root passes every permission
  // check, so the child runs as another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the child as another user";
  const uid_t nobody = 65'534;
  fs::path locked = scratch.Folder("locked");
  const std::string in_place = (locked / "out.csv").string();
  tabrix::test::WriteFileBytes(in_place, "earlier");
  ::chmod(scratch.dir.path().c_str(), 0755);
  ::chmod(locked.c_str(), 0555);
  ::chmod(in_place.c_str(), 0666);
  EXPECT_EQ(InChild([&] { return WriteThroughHandle(in_place, XL_FORMAT_CSV); }, 1'000, 022, nobody),
            XL_E_FAILED);
  EXPECT_EQ(Entries(locked), std::set<std::string>{"out.csv"});
  EXPECT_EQ(fs::file_size(in_place), 0u);
  EXPECT_EQ(InChild([&] { return WriteThroughHandle(in_place, XL_FORMAT_CSV); }, RLIM_INFINITY, 022, nobody),
            XL_OK);
  EXPECT_EQ(RowsIn(in_place, XL_FORMAT_CSV, false), kRows);
  // A new file there is refused as a plain create would be.
  const std::string fresh = (locked / "new.csv").string();
  EXPECT_EQ(InChild([&] { return WriteThroughHandle(fresh, XL_FORMAT_CSV); }, RLIM_INFINITY, 022, nobody),
            XL_E_FAILED);
  EXPECT_FALSE(fs::exists(fresh));
}

}  // namespace
