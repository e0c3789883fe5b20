// Writing to a path: a workbook replaces a file only once complete, or is
// written in place where replacing would lose the file's links or owner. A
// file-size limit stands in for a full disk; it runs in a child process so
// the limit, the umask, the working folder and the user stay there.
#include <grp.h>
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
// midway runs between the open and the first row.
int32_t WriteThroughHandle(const std::string& path, int32_t format, const std::function<void()>& midway = {}) {
  int64_t w = 0;
  int32_t status = xl_open_write_handle(path.data(), Len(path), format, nullptr, &w);
  if (status != XL_OK) return status;
  if (midway) midway();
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
  // midway runs while a handle is open; the one-call writers have no midway.
  std::function<int32_t(const std::string& path, const std::string& plain, const std::function<void()>& midway)>
      write;
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"csv handle", XL_FORMAT_CSV, false,
       [](auto& p, auto&, auto& midway) { return WriteThroughHandle(p, XL_FORMAT_CSV, midway); }},
      {"xlsx handle", XL_FORMAT_XLSX, false,
       [](auto& p, auto&, auto& midway) { return WriteThroughHandle(p, XL_FORMAT_XLSX, midway); }},
      {"xlsb handle", XL_FORMAT_XLSB, false,
       [](auto& p, auto&, auto& midway) { return WriteThroughHandle(p, XL_FORMAT_XLSB, midway); }},
      {"xls handle", XL_FORMAT_XLS, false,
       [](auto& p, auto&, auto& midway) { return WriteThroughHandle(p, XL_FORMAT_XLS, midway); }},
      {"typed xlsx", XL_FORMAT_XLSX, false, [](auto& p, auto&, auto&) { return WriteTyped(p); }},
      {"encryption", XL_FORMAT_XLSX, true,
       [](auto& p, auto& plain, auto&) {
         return xl_encrypt_package(plain.data(), Len(plain), p.data(), Len(p), kPassword, 2);
       }},
  };
  return writers;
}

constexpr uid_t kNobody = 65'534;
constexpr gid_t kNogroup = 65'534;

// The status write returns in a child whose files may grow to limit bytes
// (SIGXFSZ ignored, so the write fails with EFBIG instead of killing it).
// Another user runs with the group nogroup and no other groups.
int32_t InChild(const std::function<int32_t()>& write, rlim_t limit = RLIM_INFINITY, mode_t mask = 022,
                uid_t user = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(100);
    ::umask(mask);
    if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(user) != 0)) ::_exit(101);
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
    ASSERT_EQ(InChild([&] { return writer.write(whole_path, scratch.plain, {}); }), XL_OK);
    const auto size = static_cast<rlim_t>(fs::file_size(whole_path));
    ASSERT_EQ(RowsIn(whole_path, writer.read_format, writer.encrypted), kRows);

    int run = 0;
    for (rlim_t short_by : {rlim_t{1}, rlim_t{22}, rlim_t{300}, rlim_t{5'000}, size / 2}) {
      for (bool earlier : {false, true}) {
        SCOPED_TRACE("short by " + std::to_string(short_by) + (earlier ? ", over an earlier file" : ""));
        fs::path folder = scratch.Folder(std::string(writer.name) + " " + std::to_string(run++));
        const std::string path = (folder / "out").string();
        if (earlier) tabrix::test::WriteFileBytes(path, "earlier");
        EXPECT_EQ(InChild([&] { return writer.write(path, scratch.plain, {}); }, size - short_by), XL_E_FAILED);
        if (earlier) {
          EXPECT_EQ(Entries(folder), std::set<std::string>{"out"});
          EXPECT_TRUE(tabrix::test::ReadText(path) == "earlier") << "now " << fs::file_size(path) << " bytes";
        } else {
          EXPECT_EQ(Entries(folder), std::set<std::string>{}) << "no file, and no temporary one left";
        }
      }
    }

    // Exactly room enough: the file is complete, created as a plain create
    // would be, and replaces an earlier one, keeping its mode.
    fs::path folder = scratch.Folder(std::string(writer.name) + " fits");
    const std::string path = (folder / "out").string();
    ASSERT_EQ(InChild([&] { return writer.write(path, scratch.plain, {}); }, size, 027), XL_OK);
    EXPECT_EQ(fs::file_size(path), size);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    tabrix::test::WriteFileBytes(path, "earlier");
    ::chmod(path.c_str(), 0600);
    ASSERT_EQ(InChild([&] { return writer.write(path, scratch.plain, {}); }, size, 022), XL_OK);
    EXPECT_EQ(Entries(folder), std::set<std::string>{"out"});
    EXPECT_EQ(RowsIn(path, writer.read_format, writer.encrypted), kRows);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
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
  const uid_t nobody = kNobody;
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

// A file at the path before a write (or none), who writes, and what the path
// must show afterwards. Mode, owner, group and link count hold after a good
// write and after a failed one alike; the names then show the workbook, or
// what the failure left.
struct Rewrite {
  enum Left { kEarlier, kEmpty, kNothing };
  const char* name;
  uid_t writer;
  std::function<void(const fs::path& folder)> setup;
  std::string path = "out";  // in the folder
  bool chdir = false;        // relative to a working folder left before the close
  mode_t mode = 0644;
  uid_t owner = ::geteuid();
  gid_t group = ::getegid();
  nlink_t links = 1;
  std::vector<std::string> names = {"out"};  // the first names the file itself
  Left failure = kEarlier;
  std::set<std::string> entries = {"out"};  // after a good write
};

void Earlier(const fs::path& file, mode_t mode) {
  tabrix::test::WriteFileBytes(file.string(), "earlier");
  ::chmod(file.c_str(), mode);
}

void Chown(const fs::path& file, uid_t owner, gid_t group) { ASSERT_EQ(::chown(file.c_str(), owner, group), 0); }

// Each case through every writer, once whole and once cut short at half the
// workbook's size.
void RunRewrites(const std::vector<Rewrite>& cases) {
  Scratch scratch;
  ::chmod(scratch.dir.path().c_str(), 0755);  // other users pass through it
  for (const Writer& writer : Writers()) {
    SCOPED_TRACE(writer.name);
    fs::path whole = scratch.Folder(std::string(writer.name) + " whole");
    const std::string whole_path = (whole / "out").string();
    ASSERT_EQ(InChild([&] { return writer.write(whole_path, scratch.plain, {}); }), XL_OK);
    const auto size = static_cast<rlim_t>(fs::file_size(whole_path));
    for (const Rewrite& c : cases) {
      for (bool fails : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (fails ? ", failing" : ""));
        fs::path folder = scratch.Folder(std::string(writer.name) + " " + c.name + (fails ? " failing" : ""));
        c.setup(folder);
        const std::string path = c.chdir ? c.path : (folder / c.path).string();
        const int32_t status = InChild(
            [&] {
              if (c.chdir && ::chdir(folder.c_str()) != 0) return 1;
              return writer.write(path, scratch.plain, [&] {
                if (c.chdir && ::chdir("/") != 0) ::_exit(103);
              });
            },
            fails ? size / 2 : RLIM_INFINITY, 022, c.writer);
        EXPECT_EQ(status, fails ? XL_E_FAILED : XL_OK);
        std::set<std::string> entries = c.entries;
        const bool gone = fails && c.failure == Rewrite::kNothing;
        if (gone) entries.erase(c.names[0]);
        EXPECT_EQ(Entries(folder), entries) << "no temporary file is left";
        if (gone) continue;
        struct stat st {};
        if (::stat((folder / c.names[0]).c_str(), &st) != 0) {
          ADD_FAILURE() << c.names[0] << " is missing";
          continue;
        }
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_nlink, c.links);
        for (const std::string& name : c.names) {
          const std::string file = (folder / name).string();
          if (!fails) {
            EXPECT_EQ(RowsIn(file, writer.read_format, writer.encrypted), kRows) << name;
          } else if (c.failure == Rewrite::kEarlier) {
            EXPECT_TRUE(tabrix::test::ReadText(file) == "earlier")
                << name << " now " << fs::file_size(file) << " bytes";
          } else {
            EXPECT_EQ(fs::file_size(file), 0u) << name;
          }
        }
      }
    }
  }
}

TEST(PathOutput, ARewriteKeepsModeAndLinksAndAFolderFixedAtOpen) {
  const std::string long_name(255, 'n');
  RunRewrites({
      {.name = "0600 file", .writer = 0, .setup = [](auto& f) { Earlier(f / "out", 0600); }, .mode = 0600},
      {.name = "0640 file", .writer = 0, .setup = [](auto& f) { Earlier(f / "out", 0640); }, .mode = 0640},
      {.name = "4755 file", .writer = 0, .setup = [](auto& f) { Earlier(f / "out", 04755); }, .mode = 04755},
      // Written in place, so the other name sees the same bytes.
      {.name = "hard-linked file",
       .writer = 0,
       .setup =
           [](auto& f) {
             Earlier(f / "out", 0644);
             fs::create_hard_link(f / "out", f / "other");
           },
       .links = 2,
       .names = {"out", "other"},
       .failure = Rewrite::kEmpty,
       .entries = {"out", "other"}},
      {.name = "relative path, chdir before the close",
       .writer = 0,
       .setup = [](auto&) {},
       .chdir = true,
       .failure = Rewrite::kNothing},
      {.name = "255-byte name",
       .writer = 0,
       .setup = [](auto&) {},
       .path = long_name,
       .names = {long_name},
       .failure = Rewrite::kNothing,
       .entries = {long_name}},
      // As open would: the link stays and its target is created.
      {.name = "dangling link",
       .writer = 0,
       .setup = [](auto& f) { fs::create_symlink("target", f / "out"); },
       .names = {"target", "out"},
       .failure = Rewrite::kNothing,
       .entries = {"out", "target"}},
  });
}

// Root passes every permission check, so these children run as nobody.
TEST(PathOutput, AFileOfAnotherUserKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  RunRewrites({
      // Root may give the replacement the owner.
      {.name = "nobody's file rewritten by root",
       .writer = 0,
       .setup =
           [](auto& f) {
             Earlier(f / "out", 0640);
             Chown(f / "out", kNobody, kNogroup);
           },
       .mode = 0640,
       .owner = kNobody,
       .group = kNogroup},
      // nobody may not: the file is written in place.
      {.name = "root's file in a sticky folder",
       .writer = kNobody,
       .setup =
           [](auto& f) {
             ::chmod(f.c_str(), 01777);
             Earlier(f / "out", 0666);
           },
       .mode = 0666,
       .owner = 0,
       .group = 0,
       .failure = Rewrite::kEmpty},
      {.name = "root's file",
       .writer = kNobody,
       .setup =
           [](auto& f) {
             ::chmod(f.c_str(), 0777);
             Earlier(f / "out", 0666);
           },
       .mode = 0666,
       .owner = 0,
       .group = 0,
       .failure = Rewrite::kEmpty},
      {.name = "own file of a group not the writer's",
       .writer = kNobody,
       .setup =
           [](auto& f) {
             ::chmod(f.c_str(), 0777);
             Earlier(f / "out", 0660);
             Chown(f / "out", kNobody, 0);
           },
       .mode = 0660,
       .owner = kNobody,
       .group = 0,
       .failure = Rewrite::kEmpty},
  });
}

// A write by a process without the capability to keep them clears the
// set-user-ID and set-group-ID bits, so an owner who is not root gets them
// back only when they are set after the last byte.
TEST(PathOutput, AnOwnersSetIdFileKeepsItsBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the child as another user";
  // nobody's file in a folder nobody may write, of nobody's own group, since
  // only a member of a file's group may set its set-group-ID bit.
  auto owned = [](mode_t mode, bool linked) {
    return [mode, linked](const fs::path& f) {
      ::chmod(f.c_str(), 0777);
      Earlier(f / "out", mode);
      Chown(f / "out", kNobody, kNogroup);
      ::chmod((f / "out").c_str(), mode);  // the change of owner cleared them
      if (linked) fs::create_hard_link(f / "out", f / "other");
    };
  };
  auto replaced = [&](const char* name, mode_t mode) {
    return Rewrite{
        .name = name, .writer = kNobody, .setup = owned(mode, false), .mode = mode, .owner = kNobody, .group = kNogroup};
  };
  auto in_place = [&](const char* name, mode_t mode) {
    return Rewrite{.name = name,
                   .writer = kNobody,
                   .setup = owned(mode, true),
                   .mode = mode,
                   .owner = kNobody,
                   .group = kNogroup,
                   .links = 2,
                   .names = {"out", "other"},
                   .failure = Rewrite::kEmpty,
                   .entries = {"out", "other"}};
  };
  RunRewrites({replaced("4755 file replaced", 04755), replaced("2755 file replaced", 02755),
               in_place("4755 file in place through a second link", 04755),
               in_place("2755 file in place through a second link", 02755)});
}

// A handle whose output fails while rows are written: the writer still
// closes its workbook afterwards (a ZIP end record, a last buffer), and none
// of that may reach a file that was emptied in place.
TEST(PathOutput, AHandleFailingMidWayLeavesAFileWrittenInPlaceEmpty) {
  Scratch scratch;
  for (int32_t format : {XL_FORMAT_CSV, XL_FORMAT_XLSX, XL_FORMAT_XLSB, XL_FORMAT_XLS}) {
    SCOPED_TRACE(format);
    fs::path folder = scratch.Folder("format " + std::to_string(format));
    const std::string path = (folder / "out").string();
    Earlier(path, 0644);
    fs::create_hard_link(path, folder / "other");
    const int32_t status = InChild(
        [&] {
          int64_t w = 0;
          if (xl_open_write_handle(path.data(), Len(path), format, nullptr, &w) != XL_OK) return 1;
          int32_t failed = xl_start_sheet(w, "S", 1);
          // Numbers that do not repeat, so even compressed output soon spills.
          for (int64_t r = 0; r < 1'000'000 && failed == XL_OK; ++r) {
            failed = xl_start_row(w);
            if (failed == XL_OK) failed = xl_write_int64(w, r * r * 7'919);
            if (failed == XL_OK) failed = xl_end_row(w);
          }
          return failed == XL_E_FAILED && xl_close_write_handle(w) == XL_E_FAILED ? XL_E_FAILED : 2;
        },
        100'000);
    EXPECT_EQ(status, XL_E_FAILED) << "a row call fails, then the close";
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(fs::hard_link_count(path), 2u);
  }
}

TEST(PathOutput, ANameTooLongFailsAtOpen) {
  Scratch scratch;
  fs::path folder = scratch.Folder("long");
  const std::string path = (folder / std::string(256, 'n')).string();
  const std::string message =
      "Could not create file '" + path +
      "': its name is 256 bytes long, and the folder takes names of at most 255 bytes.";
  int64_t w = 7;
  EXPECT_EQ(xl_open_write_handle(path.data(), Len(path), XL_FORMAT_XLSX, nullptr, &w), XL_E_FAILED);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(LastError(), message);
  for (const Writer& writer : Writers()) {
    SCOPED_TRACE(writer.name);
    EXPECT_EQ(writer.write(path, scratch.plain, {}), XL_E_FAILED);
    EXPECT_EQ(LastError(), message);
  }
  EXPECT_EQ(Entries(folder), std::set<std::string>{});
}

}  // namespace
