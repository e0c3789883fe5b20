/*
 * Turns options that ask for sniffing into options with a concrete dialect, and replays sniffed
 * bytes for streams that cannot seek. Apply copies the options, takes the delimiter and quote from
 * the dialect, takes the encoding only when the dialect names one, and clears SniffDialect. For a
 * stream that cannot seek, ResolveBuffered reads the sample once, sniffs it, and swaps the
 * caller's stream for a PrefixedReadStream that hands the sample out again. The wrapper then
 * decides whether the inner stream is disposed.
 */
#include "core/reader/csv/csv_dialect_resolver.h"

#include <algorithm>
#include <cstring>

#include "core/platform/errors.h"

namespace tabrix::core::reader::csv {

CsvReaderOptions CsvDialectResolver::Apply(const CsvReaderOptions& options, const CsvDialect& dialect) {
  CsvReaderOptions applied = options;
  applied.Delimiter = dialect.Delimiter;
  applied.Quote = dialect.Quote;
  if (dialect.Encoding) applied.Encoding = dialect.Encoding;
  // With the flag cleared, resolving the result again returns it unchanged and sniffs nothing.
  applied.SniffDialect = false;
  return applied;
}

CsvReaderOptions CsvDialectResolver::Resolve(Stream* stream,
                                                                    const CsvReaderOptions& options) {
  if (!options.SniffDialect) return options;
  return Apply(options, CsvSniffer::Detect(stream));
}

CsvReaderOptions CsvDialectResolver::ResolveBytes(
    std::span<const uint8_t> bytes, const CsvReaderOptions& options) {
  if (!options.SniffDialect) return options;
  return Apply(options, CsvSniffer::DetectSpan(bytes, nullptr, true));
}

CsvReaderOptions CsvDialectResolver::ResolveBuffered(
    std::shared_ptr<Stream>* stream, bool* leave_open, const CsvReaderOptions& options) {
  if (!options.SniffDialect) return options;
  if (*stream == nullptr) throw ArgumentNullException("stream");
  if ((*stream)->CanSeek()) return Resolve(stream->get(), options);
  // One byte past the sample tells whether the input ended within it.
  std::vector<uint8_t> sample(static_cast<size_t>(CsvSniffer::kSampleBytes) + 1);
  // A short input yields fewer bytes; shrinking keeps both the sniffed span and the replayed
  // prefix to what was actually read.
  sample.resize((*stream)->ReadAtLeastAll(sample));
  // The wrapper takes over the caller's leave_open and the caller's flag becomes false, so
  // disposing the wrapper disposes the inner stream only when the caller owned it.
  CsvReaderOptions resolved = Apply(options, CsvSniffer::DetectSpan(sample, nullptr, true));
  *stream = std::make_shared<PrefixedReadStream>(std::move(sample), std::move(*stream), *leave_open);
  *leave_open = false;
  return resolved;
}

PrefixedReadStream::PrefixedReadStream(std::vector<uint8_t> prefix, std::shared_ptr<Stream> inner, bool leave_open)
    : prefix_(std::move(prefix)), inner_(std::move(inner)), leave_open_(leave_open) {}

size_t PrefixedReadStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  // A read never spans the prefix and the inner stream. With a 4097-byte prefix, position 4000 and
  // a 1000-byte buffer, it returns 97, and the next call goes to the inner stream.
  if (position_ < prefix_.size()) {
    size_t n = std::min(buffer.size(), prefix_.size() - position_);
    std::memcpy(buffer.data(), prefix_.data() + position_, n);
    position_ += n;
    // Once the prefix is freed its size is 0, so position_ is no longer below it and every later
    // read goes straight to the inner stream.
    if (position_ == prefix_.size()) prefix_ = {};
    return n;
  }
  return inner_->Read(buffer);
}

void PrefixedReadStream::DisposeCore() noexcept {
  if (!leave_open_ && inner_) inner_->Dispose();
  inner_.reset();
  prefix_ = {};
}

}  // namespace tabrix::core::reader::csv
