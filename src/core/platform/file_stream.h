// POSIX file streams. Reading opens O_RDONLY|O_CLOEXEC and reads with pread
// so a FileHandle can serve several positional readers at once; writing
// creates or truncates.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/stream.h"

namespace tabrix::core {

// An open file descriptor closed exactly once when the last owner lets go.
class FileHandle {
 public:
  enum class Mode { Read, CreateWrite };
  static std::shared_ptr<FileHandle> Open(std::string_view path, Mode mode);
  // An unnamed read-write file (mode 0600) in $TMPDIR, else /tmp: O_TMPFILE
  // where the file system has it, else mkstemp and an immediate unlink. It
  // vanishes when closed, whatever path the process takes.
  static std::shared_ptr<FileHandle> CreateTemporary();
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int Descriptor() const noexcept { return fd_; }
  int64_t Length() const;
  // Positional read that retries on EINTR; short only at end of file.
  size_t ReadAt(int64_t offset, std::span<uint8_t> buffer) const;
  void WriteAll(std::span<const uint8_t> buffer);
  // Positional write that retries on EINTR and leaves the file offset alone.
  void WriteAt(int64_t offset, std::span<const uint8_t> buffer);
  void Truncate(int64_t length);
  // Device and inode, for checks that stand in for share modes.
  uint64_t Device() const;
  uint64_t Inode() const;

 private:
  friend class PendingFile;
  explicit FileHandle(int fd, std::string name = "file") : fd_(fd), name_(std::move(name)) {}
  // Later reads and writes fail (EBADF) instead of reaching the file.
  void Close() noexcept;
  [[noreturn]] void ThrowIo(const char* action, int error) const;
  int fd_;
  // How failures name the file: an unnamed temporary file has no path.
  std::string name_;
};

class FileStream final : public Stream {
 public:
  // Opens a file for reading.
  static std::unique_ptr<FileStream> OpenRead(std::string_view path);
  // Creates or truncates a file for writing.
  static std::unique_ptr<FileStream> Create(std::string_view path);
  explicit FileStream(std::shared_ptr<FileHandle> handle, bool writable);
  ~FileStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed() && !writable_; }
  bool CanSeek() const override { return !IsDisposed(); }
  bool CanWrite() const override { return !IsDisposed() && writable_; }
  int64_t Length() override;
  int64_t Position() override;
  void SetPosition(int64_t position) override;
  size_t Read(std::span<uint8_t> buffer) override;
  void Write(std::span<const uint8_t> buffer) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  void SetLength(int64_t length) override;

  const std::shared_ptr<FileHandle>& Handle() const { return handle_; }

 protected:
  void DisposeCore() noexcept override { handle_.reset(); }
  const char* ObjectName() const override { return "FileStream"; }

 private:
  std::shared_ptr<FileHandle> handle_;
  bool writable_;
  int64_t position_ = 0;
};

// A file that appears at its path only once it is complete. The path's
// folder is held open from Create on, so the working folder may change. A
// new file, or an existing regular file with one link whose owner, group and
// permission bits the process may give another file, is written under a
// fresh name in that folder (".NAME.<12 random>.tmp", created exclusively)
// and renamed onto the path by Commit, so a failed write leaves an earlier
// file as it was. A new file gets mode 0666 less the umask, a replacement
// the earlier file's owner and group and, once written, its permission bits.
// An existing file with several links, or one whose owner or group the
// process may not give, or in a folder that takes no new file, is truncated
// at Create and written in place (emptied by Abandon); its permission bits
// are set again at the end where the process may set them. A link at the path is followed by the kernel
// as a plain create would follow it (a dangling one creates its target, which
// a failure removes again), and its target is treated as above. An existing
// device or pipe is written directly.
class PendingFile {
 public:
  static std::unique_ptr<PendingFile> Create(std::string_view path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The stream to write; whoever owns it closes it before Commit.
  std::shared_ptr<FileStream> Output() const { return stream_; }
  // Moves the finished file onto its path. Once only; a failure abandons it.
  void Commit();
  // Drops what was written and closes the descriptor, so nothing written
  // later reaches the file; does nothing after Commit or a first Abandon.
  void Abandon() noexcept;

 private:
  PendingFile() = default;
  // Points folder_ and name_ at the file a link at the path led to; false
  // when that file cannot be found again by name.
  bool FollowTo(const struct stat& target);
  // Starts the temporary file; earlier is the file it will replace, or
  // nullptr. False when the earlier file must be written in place instead.
  bool StartTemporary(const struct stat* earlier);
  // Gives the file the earlier file's permission bits; false when refused.
  bool RestoreMode() noexcept;

  std::string path_;       // as the caller gave it, for messages
  int folder_ = -1;        // the folder the file ends up in
  std::string name_;       // the file's name in folder_
  std::string temporary_;  // name in folder_; empty when written directly
  bool in_place_ = false;  // an earlier file truncated, emptied on Abandon
  // The earlier file's permission bits, set after the last byte: writes
  // clear the set-user-ID and set-group-ID ones.
  std::optional<mode_t> mode_;
  // A file created through a dangling link, removed again on Abandon.
  bool created_ = false;
  uint64_t created_device_ = 0;
  uint64_t created_inode_ = 0;
  std::shared_ptr<FileHandle> handle_;
  std::shared_ptr<FileStream> stream_;
  bool settled_ = false;
};

}  // namespace tabrix::core
