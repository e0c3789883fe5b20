/*
 * Opens the "Workbook" (or "Book") stream of a compound file and gives random access to its bytes
 * in one of three kinds. Open finds the directory entry and checks its size against the container
 * and the MaxTotalDecompressedBytes limit. A stream below the mini-stream cutoff is read whole
 * into owned bytes; a larger one keeps its sector chain, read on demand through a byte source or
 * sliced from a file image. The container and its FAT are released before Open returns, so
 * afterwards only the chain, the source or the image span is held.
 */
#include "core/reader/xls/workbook_stream.h"

#include <algorithm>
#include <cstring>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/cfb/cfb_container.h"

namespace tabrix::core::reader::xls {

using cfb::CfbContainer;

namespace {
[[noreturn]] void Fail(const char* message) { throw InvalidDataException(message); }
constexpr const char* kPastBuffer = "The OLE sector chain points past the end of the buffer.";
}  // namespace

std::shared_ptr<Stream> WorkbookStream::StreamOverMemory(std::span<const uint8_t> memory) {
  return std::make_shared<MemoryStream>(memory);
}

std::pair<std::shared_ptr<Stream>, bool> WorkbookStream::EnsureSeekable(
    std::shared_ptr<Stream> stream, bool leave_open) {
  if (stream == nullptr) throw ArgumentNullException("stream");
  // A seekable stream is used as it is; the caller owns it only when it did not ask to leave it
  // open.
  if (stream->CanSeek()) return {std::move(stream), !leave_open};
  auto copy = std::make_shared<MemoryStream>();
  try {
    stream->CopyTo(*copy);
  } catch (...) {
    // On a failed copy the input is still disposed when it belonged to the call, and the partial
    // copy is dropped.
    if (!leave_open) stream->Dispose();
    throw;
  }
  if (!leave_open) stream->Dispose();
  // CopyTo leaves the copy positioned at its end, so the container would start reading there
  // without this rewind.
  copy->SetPosition(0);
  return {std::move(copy), true};
}

std::unique_ptr<WorkbookStream> WorkbookStream::OpenStream(std::shared_ptr<Stream> stream,
                                                           bool leave_open,
                                                           const TabrixOptions& options) {
  auto [seekable, owned] = EnsureSeekable(std::move(stream), leave_open);
  try {
    // Open gets the ownership flag so it can dispose the stream itself after reading a small
    // stream, or hand it to the byte source for a large one.
    return Open(seekable, owned, options, nullptr);
  } catch (...) {
    if (owned) seekable->Dispose();
    throw;
  }
}

std::unique_ptr<WorkbookStream> WorkbookStream::OpenMemory(std::span<const uint8_t> memory,
                                                           const TabrixOptions& options) {
  std::shared_ptr<Stream> wrapper = StreamOverMemory(memory);
  std::unique_ptr<WorkbookStream> result;
  try {
    // The wrapper only borrows the image: a large stream keeps the image span itself, not the
    // wrapper, so the wrapper is disposed on both paths.
    result = Open(wrapper, false, options, &memory);
  } catch (...) {
    wrapper->Dispose();
    throw;
  }
  wrapper->Dispose();
  return result;
}

std::unique_ptr<WorkbookStream> WorkbookStream::FromBytes(std::vector<uint8_t> bytes) {
  std::unique_ptr<WorkbookStream> result(new WorkbookStream());
  result->kind_ = Kind::ContiguousBytes;
  result->owned_bytes_ = std::move(bytes);
  // bytes_ views owned_bytes_; the object cannot be copied and is held by unique_ptr, so the
  // vector's buffer stays put under the span.
  result->bytes_ = result->owned_bytes_;
  result->length_ = static_cast<int64_t>(result->owned_bytes_.size());
  result->sector_size_ = 1;
  return result;
}

std::unique_ptr<WorkbookStream> WorkbookStream::Open(std::shared_ptr<Stream> stream, bool owned,
                                                     const TabrixOptions& options,
                                                     const std::span<const uint8_t>* memory) {
  // The container only borrows the stream; what happens to it is decided here.
  std::unique_ptr<CfbContainer> container = CfbContainer::Open(stream, false);
  CfbContainer::DirectoryEntry entry;
  // "Book" is looked for only when no "Workbook" entry exists.
  if (!container->TryFindStream("Workbook", entry) && !container->TryFindStream("Book", entry)) {
    Fail("The OLE document does not contain a Workbook stream.");
  }
  if (entry.Size < 0 || entry.Size > container->StreamLength()) {
    Fail("The OLE Workbook stream size exceeds the container.");
  }
  if (options.MaxTotalDecompressedBytes > 0 && entry.Size > options.MaxTotalDecompressedBytes) {
    throw ExcelLimitExceededException("MaxTotalDecompressedBytes", options.MaxTotalDecompressedBytes,
                                      entry.Size);
  }

  // A stream below the cutoff with no valid start sector does not take this path; it goes through
  // the sector chain below, where a size of 0 gives a count of 0.
  if (entry.Size < container->MiniStreamCutoff() && entry.StartSector >= 0) {
    std::vector<uint8_t> bytes = container->ReadStream(entry, options.MaxTotalDecompressedBytes);
    container->ReleaseFat();
    container.reset();
    if (owned) stream->Dispose();
    return FromBytes(std::move(bytes));
  }

  const int32_t sector_size = container->SectorSize();
  // The size is at most the container's length, so this cannot wrap.
  const int64_t count = (entry.Size + sector_size - 1) / sector_size;
  // The chain list and sector_count_ are 32-bit.
  if (count > 0x7FFFFFFF) throw OverflowException();
  std::unique_ptr<WorkbookStream> result(new WorkbookStream());
  result->sectors_ = CfbContainer::ListChainSectors(container->Fat(), container->FatCount(),
                                                    entry.StartSector, static_cast<int32_t>(count));
  result->sector_count_ = static_cast<int32_t>(count);
  result->length_ = entry.Size;
  result->sector_size_ = sector_size;
  container->ReleaseFat();
  container.reset();
  if (memory == nullptr) {
    result->kind_ = Kind::SourceSectors;
    result->source_ = byte_sources::ByteSource::FromStream(std::move(stream), !owned);
  } else {
    result->kind_ = Kind::MemoryImage;
    result->bytes_ = *memory;
  }
  return result;
}

void WorkbookStream::CheckSectorIndex(int64_t index) const {
  if (index < 0 || index >= sector_count_) Fail("Invalid OLE sector chain index.");
}

int64_t WorkbookStream::FileOffset(int32_t index) const {
  // File sector n starts after the one-sector header: with 512-byte sectors, sector 3 starts at (3
  // + 1) * 512 = 2048.
  return (static_cast<int64_t>(sectors_[static_cast<size_t>(index)]) + 1) * sector_size_;
}

int32_t WorkbookStream::ReadSectors(int32_t index, std::span<uint8_t> buffer) {
  CheckSectorIndex(index);
  // k counts sectors read: the first one plus each following chain entry that is the physically
  // next sector, up to the number of whole sectors the buffer holds.
  const int64_t fit = static_cast<int64_t>(buffer.size()) / sector_size_;
  int32_t k = 1;
  while (k < fit && index + k < sector_count_ &&
         static_cast<int64_t>(sectors_[static_cast<size_t>(index + k)]) ==
             static_cast<int64_t>(sectors_[static_cast<size_t>(index + k - 1)]) + 1) {
    ++k;
  }
  const int64_t offset = FileOffset(index);
  std::span<uint8_t> target = buffer.first(static_cast<size_t>(k) * static_cast<size_t>(sector_size_));
  // The file may end inside the stream's last sector once the stream's own
  // bytes are all there; a read that needs more fails as a short file does.
  const int64_t needed = std::min<int64_t>(static_cast<int64_t>(target.size()),
                                           length_ - static_cast<int64_t>(index) * sector_size_);
  const int64_t available = source_->Length() - offset;
  // Example: length 1000 with 512-byte sectors and index 1 gives needed = min(512, 1000 - 512) =
  // 488; when the file has between 488 and 511 bytes left at the offset, those are read and the
  // rest of the target is zeroed.
  if (available < static_cast<int64_t>(target.size()) && available >= needed) {
    const size_t got = static_cast<size_t>(available);
    source_->ReadExactly(offset, target.first(got));
    std::memset(target.data() + got, 0, target.size() - got);
    return k;
  }
  source_->ReadExactly(offset, target);
  return k;
}

WorkbookStream::Run WorkbookStream::FindContiguousRun(int64_t position) const {
  // i is the chain index of the sector holding position; the two loops widen it to the longest run
  // of physically consecutive sectors around it.
  const int64_t i = position / sector_size_;
  CheckSectorIndex(i);
  auto at = [&](int64_t j) { return static_cast<int64_t>(sectors_[static_cast<size_t>(j)]); };
  int64_t first = i;
  while (first > 0 && at(first) == at(first - 1) + 1) --first;
  int64_t last = i;
  while (last + 1 < sector_count_ && at(last + 1) == at(last) + 1) ++last;
  Run run;
  run.start = first * sector_size_;
  run.end = std::min((last + 1) * sector_size_, length_);
  // image_offset is where the byte at run.start lies in the file image.
  run.image_offset = (at(first) + 1) * sector_size_;
  const int64_t image_length = static_cast<int64_t>(bytes_.size());
  // The whole run must lie inside the image before any caller slices it.
  if (at(first) < 0 || run.image_offset > image_length ||
      run.end - run.start > image_length - run.image_offset) {
    Fail(kPastBuffer);
  }
  return run;
}

std::span<const uint8_t> WorkbookStream::SectorSpan(int32_t sector, int32_t within,
                                                    int32_t count) const {
  // within is the byte offset inside the sector.
  const int64_t offset = (static_cast<int64_t>(sector) + 1) * sector_size_ + within;
  const int64_t image_length = static_cast<int64_t>(bytes_.size());
  if (sector < 0 || offset < 0 || count < 0 || offset > image_length || count > image_length - offset) {
    Fail(kPastBuffer);
  }
  return bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(count));
}

void WorkbookStream::CopySectors(int64_t position, std::span<uint8_t> destination) const {
  size_t done = 0;
  while (done < destination.size()) {
    const int64_t at = position + static_cast<int64_t>(done);
    // Each piece stops at its sector's end: position 1000 with 512-byte sectors gives index 1,
    // within 488, so at most 24 bytes.
    const int64_t index = at / sector_size_;
    const int32_t within = static_cast<int32_t>(at % sector_size_);
    const size_t piece = std::min<size_t>(static_cast<size_t>(sector_size_ - within), destination.size() - done);
    CheckSectorIndex(index);
    std::span<const uint8_t> bytes =
        SectorSpan(sectors_[static_cast<size_t>(index)], within, static_cast<int32_t>(piece));
    std::memcpy(destination.data() + done, bytes.data(), piece);
    done += piece;
  }
}

void WorkbookStream::Dispose() noexcept {
  // Disposing the source closes the file stream when it was owned; the image span and owned bytes
  // are left as they are.
  if (source_ != nullptr) {
    source_->Dispose();
    source_.reset();
  }
  sectors_.Reset();
}

}  // namespace tabrix::core::reader::xls
