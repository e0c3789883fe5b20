#include "core/platform/file_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform/errors.h"

namespace tabrix::core {

namespace {
[[noreturn]] void ThrowErrno(const char* action, std::string_view path, int error) {
  std::string text = "Could not ";
  text += action;
  if (!path.empty()) {
    text += " '";
    text += path;
    text += '\'';
  }
  text += ": ";
  text += std::strerror(error);
  text += '.';
  throw IOException(std::move(text));
}

// The folder of a path, or empty for a bare file name.
std::string_view Folder(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool FolderMissing(std::string_view folder) {
  if (folder.empty()) return false;
  struct stat st;
  return ::stat(std::string(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}
}  // namespace

void FileHandle::ThrowIo(const char* action, int error) const {
  throw IOException("Could not " + std::string(action) + " " + name_ + ": " + std::strerror(error) + ".");
}

std::shared_ptr<FileHandle> FileHandle::Open(std::string_view path, Mode mode) {
  if (path.find('\0') != std::string_view::npos) {
    throw ArgumentException("The path contains a NUL character.", "path");
  }
  std::string owned(path);
  int flags = mode == Mode::Read ? (O_RDONLY | O_CLOEXEC) : (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  int fd;
  do {
    fd = ::open(owned.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) {
      std::string_view folder = Folder(owned);
      if (FolderMissing(folder)) {
        throw IOException(std::string(mode == Mode::Read ? "Could not find file '" : "Could not create file '") +
                          owned + "': the folder '" + std::string(folder) + "' does not exist.");
      }
      throw IOException("Could not find file '" + owned + "'.");
    }
    ThrowErrno("open file", owned, error);
  }
  if (mode == Mode::Read) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      throw IOException("Could not open file '" + owned + "': it is a directory.");
    }
  }
  return std::shared_ptr<FileHandle>(new FileHandle(fd));
}

namespace {
std::string TemporaryName(const std::string& dir) { return "the temporary file in '" + dir + "' (TMPDIR)"; }
}  // namespace

std::shared_ptr<FileHandle> FileHandle::CreateTemporary() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && env[0] != '\0' ? env : "/tmp";
  int fd;
#ifdef O_TMPFILE
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return std::shared_ptr<FileHandle>(new FileHandle(fd, TemporaryName(dir)));
  // Only a file system without O_TMPFILE falls back; a missing or closed
  // directory fails the same way either route.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) ThrowErrno("create a temporary file in", dir, errno);
#endif
  std::string pattern = dir + "/tabrix-XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) ThrowErrno("create a temporary file in", dir, errno);
  if (::unlink(pattern.c_str()) != 0) {
    const int error = errno;
    ::close(fd);
    ThrowErrno("unlink temporary file", pattern, error);
  }
  return std::shared_ptr<FileHandle>(new FileHandle(fd, TemporaryName(dir)));
}

FileHandle::~FileHandle() { Close(); }

void FileHandle::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int64_t FileHandle::Length() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) ThrowIo("query the length of", errno);
  return static_cast<int64_t>(st.st_size);
}

uint64_t FileHandle::Device() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) ThrowIo("query the identity of", errno);
  return static_cast<uint64_t>(st.st_dev);
}

uint64_t FileHandle::Inode() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) ThrowIo("query the identity of", errno);
  return static_cast<uint64_t>(st.st_ino);
}

size_t FileHandle::ReadAt(int64_t offset, std::span<uint8_t> buffer) const {
  size_t total = 0;
  while (total < buffer.size()) {
    ssize_t n = ::pread(fd_, buffer.data() + total, buffer.size() - total,
                        static_cast<off_t>(offset + static_cast<int64_t>(total)));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIo("read", errno);
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

void FileHandle::WriteAll(std::span<const uint8_t> buffer) {
  size_t total = 0;
  while (total < buffer.size()) {
    ssize_t n = ::write(fd_, buffer.data() + total, buffer.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIo("write", errno);
    }
    total += static_cast<size_t>(n);
  }
}

void FileHandle::WriteAt(int64_t offset, std::span<const uint8_t> buffer) {
  size_t total = 0;
  while (total < buffer.size()) {
    ssize_t n = ::pwrite(fd_, buffer.data() + total, buffer.size() - total,
                         static_cast<off_t>(offset + static_cast<int64_t>(total)));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIo("write", errno);
    }
    total += static_cast<size_t>(n);
  }
}

void FileHandle::Truncate(int64_t length) {
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) ThrowIo("set the length of", errno);
}

std::unique_ptr<FileStream> FileStream::OpenRead(std::string_view path) {
  return std::make_unique<FileStream>(FileHandle::Open(path, FileHandle::Mode::Read), false);
}

std::unique_ptr<FileStream> FileStream::Create(std::string_view path) {
  return std::make_unique<FileStream>(FileHandle::Open(path, FileHandle::Mode::CreateWrite), true);
}

FileStream::FileStream(std::shared_ptr<FileHandle> handle, bool writable)
    : handle_(std::move(handle)), writable_(writable) {}

int64_t FileStream::Length() {
  ThrowIfDisposed();
  return handle_->Length();
}

int64_t FileStream::Position() {
  ThrowIfDisposed();
  return position_;
}

void FileStream::SetPosition(int64_t position) {
  ThrowIfDisposed();
  if (position < 0) throw ArgumentOutOfRangeException("value", std::to_string(position));
  if (writable_ && ::lseek(handle_->Descriptor(), static_cast<off_t>(position), SEEK_SET) < 0) {
    ThrowErrno("seek file", {}, errno);
  }
  position_ = position;
}

size_t FileStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  if (writable_) ThrowNotSupported("reading");
  size_t n = handle_->ReadAt(position_, buffer);
  position_ += static_cast<int64_t>(n);
  return n;
}

void FileStream::Write(std::span<const uint8_t> buffer) {
  ThrowIfDisposed();
  if (!writable_) ThrowNotSupported("writing");
  handle_->WriteAll(buffer);
  position_ += static_cast<int64_t>(buffer.size());
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  ThrowIfDisposed();
  int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : Length();
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    throw IOException("An attempt was made to move the position before the beginning of the stream.");
  }
  SetPosition(target);
  return position_;
}

void FileStream::SetLength(int64_t length) {
  ThrowIfDisposed();
  if (!writable_) ThrowNotSupported("writing");
  handle_->Truncate(length);
  if (position_ > length) SetPosition(length);
}

namespace {
int OpenAtRetrying(int folder, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Twelve characters no one can guess, drawn from the kernel's generator.
std::string RandomPart() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[12];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("draw random bytes for a file name", {}, errno);
    }
    got += static_cast<size_t>(n);
  }
  std::string part;
  for (uint8_t b : bytes) part += kAlphabet[b % 36];
  return part;
}

// Search access is all a folder needs to create, rename and remove in it.
int OpenFolder(const std::string& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The replacement takes the earlier file's owner and group before a byte is
// written, its permission bits only after the last one: a write by a process
// without the capability to keep them clears the set-user-ID and
// set-group-ID bits. False when the process may not give it all of them.
bool TakeOwner(int fd, const struct stat& earlier) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  if ((now.st_uid != earlier.st_uid || now.st_gid != earlier.st_gid) &&
      ::fchown(fd, earlier.st_uid, earlier.st_gid) != 0) {
    return false;
  }
  // Whoever may set the file's mode now may set it after the last byte too.
  return ::fchmod(fd, 0600) == 0;
}
}  // namespace

std::unique_ptr<PendingFile> PendingFile::Create(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    throw ArgumentException("The path contains a NUL character.", "path");
  }
  std::unique_ptr<PendingFile> file(new PendingFile());
  file->path_ = std::string(path);
  const std::string& owned = file->path_;
  const size_t slash = owned.find_last_of('/');
  const std::string_view folder = Folder(owned);
  std::string name = slash == std::string::npos ? owned : owned.substr(slash + 1);
  if (name.empty()) ThrowErrno("open file", owned, EISDIR);
  // Held from here on, so the working folder may change before the close.
  file->folder_ = OpenFolder(folder.empty() ? std::string(".") : std::string(folder));
  if (file->folder_ < 0) {
    const int error = errno;
    if ((error == ENOENT || error == ENOTDIR) && !folder.empty()) {
      throw IOException("Could not create file '" + owned + "': the folder '" + std::string(folder) +
                        "' does not exist.");
    }
    ThrowErrno("open file", owned, error);
  }
  // Refused here rather than by the rename once the workbook is written.
  const long name_max = ::fpathconf(file->folder_, _PC_NAME_MAX);
  const size_t limit = name_max > 0 ? static_cast<size_t>(name_max) : size_t{NAME_MAX};
  if (name.size() > limit) {
    throw IOException("Could not create file '" + owned + "': its name is " + std::to_string(name.size()) +
                      " bytes long, and the folder takes names of at most " + std::to_string(limit) + " bytes.");
  }
  file->name_ = name;

  struct stat st;
  if (::fstatat(file->folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) ThrowErrno("open file", owned, errno);
    file->StartTemporary(nullptr);
    return file;
  }
  const bool link = S_ISLNK(st.st_mode);
  struct stat followed;
  const bool dangling = link && ::fstatat(file->folder_, name.c_str(), &followed, 0) != 0 && errno == ENOENT;
  // The kernel follows a link and checks access as a plain create would,
  // creating a dangling link's target; nothing is truncated yet.
  const int fd = OpenAtRetrying(file->folder_, name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) ThrowErrno("open file", owned, errno);
  std::shared_ptr<FileHandle> existing(new FileHandle(fd));
  if (::fstat(fd, &st) != 0) ThrowErrno("open file", owned, errno);
  if (!S_ISREG(st.st_mode)) {
    // A device or pipe is no file a reader could take for a workbook.
    file->handle_ = std::move(existing);
    file->stream_ = std::make_shared<FileStream>(file->handle_, true);
    file->settled_ = true;
    return file;
  }
  bool located = !link;
  if (link) {
    located = file->FollowTo(st);
    if (located && dangling) {
      file->created_ = true;
      file->created_device_ = static_cast<uint64_t>(st.st_dev);
      file->created_inode_ = static_cast<uint64_t>(st.st_ino);
    }
  }
  // Another name of the file must see the new workbook too.
  if (located && st.st_nlink == 1 && file->StartTemporary(&st)) return file;
  existing->Truncate(0);
  file->mode_ = st.st_mode & 07777;
  file->handle_ = std::move(existing);
  file->stream_ = std::make_shared<FileStream>(file->handle_, true);
  file->in_place_ = true;
  return file;
}

bool PendingFile::FollowTo(const struct stat& target) {
  char* resolved = ::realpath(path_.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string full(resolved);
  std::free(resolved);
  const size_t slash = full.find_last_of('/');
  if (slash == std::string::npos) return false;
  const std::string name = full.substr(slash + 1);
  const int folder = OpenFolder(slash == 0 ? std::string("/") : full.substr(0, slash));
  if (folder < 0) return false;
  // The links may have changed since the open: only the file it gave counts.
  struct stat st;
  if (name.empty() || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(st, target)) {
    ::close(folder);
    return false;
  }
  ::close(folder_);
  folder_ = folder;
  name_ = name;
  return true;
}

bool PendingFile::StartTemporary(const struct stat* earlier) {
  std::string prefix = ".";
  // A name near the file system's limit leaves no room for the suffix.
  if (name_.size() <= 200) {
    prefix += name_;
    prefix += '.';
  }
  // A replacement stays private until it has the earlier file's owner and mode.
  const mode_t mode = earlier != nullptr ? 0600 : 0666;
  int fd = -1;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; ++attempt) {
    temporary_ = prefix + RandomPart() + ".tmp";
    fd = OpenAtRetrying(folder_, temporary_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    error = fd < 0 ? errno : 0;
  }
  if (fd < 0) {
    temporary_.clear();
    // A folder that takes no new file: an earlier file is written in place.
    if (earlier != nullptr && (error == EACCES || error == EPERM || error == EROFS)) return false;
    if (earlier == nullptr && error == ENOENT && !Folder(path_).empty()) {
      throw IOException("Could not create file '" + path_ + "': the folder '" + std::string(Folder(path_)) +
                        "' does not exist.");
    }
    ThrowErrno("open file", path_, error);
  }
  if (earlier != nullptr && !TakeOwner(fd, *earlier)) {
    ::unlinkat(folder_, temporary_.c_str(), 0);
    ::close(fd);
    temporary_.clear();
    return false;
  }
  if (earlier != nullptr) mode_ = earlier->st_mode & 07777;
  handle_ = std::shared_ptr<FileHandle>(new FileHandle(fd));
  stream_ = std::make_shared<FileStream>(handle_, true);
  return true;
}

bool PendingFile::RestoreMode() noexcept {
  if (!mode_ || !handle_) return true;
  struct stat st;
  if (::fstat(handle_->Descriptor(), &st) == 0 && (st.st_mode & 07777) == *mode_) return true;
  return ::fchmod(handle_->Descriptor(), *mode_) == 0;
}

PendingFile::~PendingFile() {
  Abandon();
  if (folder_ >= 0) ::close(folder_);
}

void PendingFile::Commit() {
  if (settled_) return;
  // A file written in place gets back the bits its writes cleared only where
  // the process may set them (not on another user's file); a replacement
  // always may, so a refusal there is a failure.
  if (!RestoreMode() && !temporary_.empty()) {
    const int error = errno;
    Abandon();
    ThrowErrno("set the permission bits of file", path_, error);
  }
  if (!temporary_.empty() && ::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) {
    const int error = errno;
    Abandon();
    ThrowErrno("replace file", path_, error);
  }
  settled_ = true;
  handle_.reset();
  stream_.reset();
}

void PendingFile::Abandon() noexcept {
  if (settled_) return;
  settled_ = true;
  if (!temporary_.empty()) {
    ::unlinkat(folder_, temporary_.c_str(), 0);
  } else if (in_place_ && handle_) {
    // The file stays (it may not be replaced), but holds nothing that could
    // pass for a workbook.
    [[maybe_unused]] const int emptied = ::ftruncate(handle_->Descriptor(), 0);
    RestoreMode();
  }
  struct stat st;
  if (created_ && ::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      static_cast<uint64_t>(st.st_dev) == created_device_ && static_cast<uint64_t>(st.st_ino) == created_inode_) {
    ::unlinkat(folder_, name_.c_str(), 0);
  }
  // A writer still closing after its failure (a ZIP end record, a last
  // buffer) must not reach the file again.
  if (handle_) handle_->Close();
  handle_.reset();
  stream_.reset();
}

}  // namespace tabrix::core
