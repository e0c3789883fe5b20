#include "core/platform/file_stream.h"

#include <fcntl.h>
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

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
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
int OpenRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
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
}  // namespace

std::unique_ptr<PendingFile> PendingFile::Create(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    throw ArgumentException("The path contains a NUL character.", "path");
  }
  std::unique_ptr<PendingFile> file(new PendingFile());
  file->path_ = std::string(path);
  file->target_ = file->path_;
  const std::string& owned = file->path_;
  struct stat st;
  if (::lstat(owned.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A dangling link keeps its own path: the file then replaces the link.
    if (char* resolved = ::realpath(owned.c_str(), nullptr)) {
      file->target_ = resolved;
      std::free(resolved);
    }
  }
  const bool exists = ::stat(file->target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A device or pipe is no file a reader could take for a workbook.
    int fd = OpenRetrying(owned, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) ThrowErrno("open file", owned, errno);
    file->stream_ = std::make_shared<FileStream>(std::shared_ptr<FileHandle>(new FileHandle(fd)), true);
    file->settled_ = true;
    return file;
  }
  if (exists) {
    // The file could be replaced whenever its folder is writable; a file
    // that could not be opened for writing is refused as before.
    int probe = OpenRetrying(file->target_, O_WRONLY | O_CLOEXEC, 0);
    if (probe < 0) ThrowErrno("open file", owned, errno);
    ::close(probe);
  }
  std::string_view folder = Folder(file->target_);
  const size_t slash = file->target_.find_last_of('/');
  std::string prefix = slash == std::string::npos ? std::string() : file->target_.substr(0, slash + 1);
  std::string_view base = std::string_view(file->target_).substr(prefix.size());
  prefix += '.';
  // A name near the file system's limit leaves no room for the suffix.
  if (base.size() <= 200) {
    prefix += base;
    prefix += '.';
  }
  int fd = -1;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; ++attempt) {
    file->temporary_ = prefix + RandomPart() + ".tmp";
    fd = OpenRetrying(file->temporary_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    error = fd < 0 ? errno : 0;
  }
  if (fd < 0) {
    file->temporary_.clear();
    if (exists && (error == EACCES || error == EPERM || error == EROFS)) {
      int in_place = OpenRetrying(file->target_, O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
      if (in_place < 0) ThrowErrno("open file", owned, errno);
      file->in_place_ = std::shared_ptr<FileHandle>(new FileHandle(in_place));
      file->stream_ = std::make_shared<FileStream>(file->in_place_, true);
      return file;
    }
    if (error == ENOENT && FolderMissing(folder)) {
      throw IOException("Could not create file '" + owned + "': the folder '" + std::string(folder) +
                        "' does not exist.");
    }
    ThrowErrno("open file", owned, error);
  }
  file->stream_ = std::make_shared<FileStream>(std::shared_ptr<FileHandle>(new FileHandle(fd)), true);
  return file;
}

void PendingFile::Commit() {
  if (settled_) return;
  if (temporary_.empty()) {
    settled_ = true;
    in_place_.reset();
    return;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    Abandon();
    ThrowErrno("replace file", path_, error);
  }
  settled_ = true;
  stream_.reset();
}

void PendingFile::Abandon() noexcept {
  if (settled_) return;
  settled_ = true;
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
  } else if (in_place_) {
    // The file stays (its folder takes no change), but holds nothing that
    // could pass for a workbook.
    [[maybe_unused]] const int emptied = ::ftruncate(in_place_->Descriptor(), 0);
  }
  in_place_.reset();
  stream_.reset();
}

}  // namespace tabrix::core
