/*
 * Builds a CsvReader over a stream or over memory and opens row enumerations on it. Create peeks
 * at up to four bytes for a byte-order mark, settles the encoding, and keeps one source in the
 * shared State. A seekable stream is read through a ByteSource from data_start_, and a stream that
 * cannot seek through a ReplayStream, decoded first when converting. Memory is used in place or
 * decoded once to UTF-8. Each OpenRows takes a lease on the lifetime, and closing the lifetime
 * runs State::Release.
 */
#include "core/reader/csv/csv_reader.h"

#include <algorithm>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/platform/text.h"
#include "core/platform/transcoding_read_stream.h"
#include "core/reader/byte_sources/byte_source_stream.h"
#include "core/reader/csv/csv_dialect_resolver.h"
#include "core/reader/csv/csv_sniffer.h"
#include "core/reader/reader_support.h"

namespace tabrix::core::reader::csv {

namespace {

constexpr const char* kTypeName = "CsvReader";

// A UTF-16 or UTF-32 mark selects its encoding; a UTF-8 mark and unmarked
// bytes keep the configured one (the enumerator skips a UTF-8 mark, also
// the one a transcoded mark becomes).
CsvReaderOptions WithMarkedEncoding(const CsvReaderOptions& options, std::span<const uint8_t> head) {
  CsvReaderOptions chosen = options;
  if (!options.DetectEncodingFromByteOrderMark) return chosen;
  std::optional<TextEncoding> marked = CsvSniffer::EncodingOfMark(head);
  if (marked && !marked->IsUtf8()) chosen.Encoding = std::move(marked);
  return chosen;
}

// The longest byte-order mark, the UTF-32 one, is four bytes, so this is also how much Create
// peeks at.
constexpr size_t kLongestMark = 4;

}  // namespace

void CsvReader::State::Release() noexcept {
  // Called from the lifetime's close callback, which may run after the reader itself is gone.
  if (Source) Source->Dispose();
  if (Replay) Replay->ReleaseSource();
  Converted = {};
  KeepAlive.reset();
}

void CsvReader::Validate(const CsvReaderOptions& options) {
  if (options.Delimiter == options.Quote)
    throw ArgumentException("Delimiter and Quote must be different bytes.", "options");
  if (options.Delimiter == 0x0A || options.Delimiter == 0x0D)
    throw ArgumentException("Delimiter cannot be a carriage return or line feed.", "options");
  if (options.Quote == 0x0A || options.Quote == 0x0D)
    throw ArgumentException("Quote cannot be a carriage return or line feed.", "options");
}

CsvReader::CsvReader(Passkey, const CsvReaderOptions& options)
    : options_(options), state_(std::make_shared<State>()) {
  Validate(options_);
  transcode_ = !Utf8Transcoder::IsPassThrough(options_.Encoding);
  // The callback captures the State rather than this, so the release stays valid while enumerators
  // still hold leases after the reader is destroyed.
  lifetime_ = std::make_shared<ReaderLifetime>([state = state_] { state->Release(); });
}

std::shared_ptr<CsvReader> CsvReader::Create(std::shared_ptr<Stream> stream, bool leave_open,
                                             const CsvReaderOptions* options) {
  if (!stream) throw ArgumentNullException("stream");
  const CsvReaderOptions& given = options != nullptr ? *options : CsvReaderOptions::Default();
  std::shared_ptr<CsvReader> reader;
  try {
    uint8_t head[kLongestMark];
    size_t got = 0;
    if (given.DetectEncodingFromByteOrderMark) {
      if (stream->CanSeek()) {
        int64_t at = stream->Position();
        got = stream->ReadAtLeastAll(head);
        // Restoring the position makes the peeked mark part of the data again; a UTF-8 mark is
        // skipped later by the enumerator.
        stream->SetPosition(at);
      } else {
        // The bytes looked at are handed out again before the rest.
        got = stream->ReadAtLeastAll(head);
        stream = std::make_shared<PrefixedReadStream>(std::vector<uint8_t>(head, head + got), std::move(stream),
                                                      leave_open);
        // From here the wrapper carries the ownership decision. A failure below then disposes the
        // wrapper, and it closes the original stream only when the caller gave it up.
        leave_open = false;
      }
    }
    reader = std::make_shared<CsvReader>(Passkey{}, WithMarkedEncoding(given, std::span(head, got)));
    // Building a transcoder fails for an unknown encoding name, so that failure falls inside the
    // try and disposes an owned stream, instead of surfacing at the first enumeration.
    if (reader->transcode_) Utf8Transcoder check(*reader->options_.Encoding);  // unknown names fail now
  } catch (...) {
    if (!leave_open) stream->Dispose();
    throw;
  }
  State& state = *reader->state_;
  if (stream->CanSeek()) {
    try {
      // Every enumeration restarts at this position. A stream handed over mid-file is read from
      // there, and a peeked mark is read from its first byte.
      reader->data_start_ = stream->Position();
      // The file handle lets TryGetSourceMemory describe the data as a byte range of the open
      // file.
      if (auto* file = dynamic_cast<FileStream*>(stream.get())) reader->file_ = file->Handle();
    } catch (...) {
      if (!leave_open) stream->Dispose();
      throw;
    }
    state.Source = byte_sources::ByteSource::FromStream(std::move(stream), leave_open);
  } else if (reader->transcode_) {
    // Decoding comes before the replay buffer, so replayed bytes are already UTF-8. The replay
    // gets false because the decoder holds the ownership flag.
    auto decoded = std::make_shared<TranscodingReadStream>(std::move(stream), leave_open, *reader->options_.Encoding);
    state.Replay = std::make_shared<ReplayStream>(std::move(decoded), false);
  } else {
    state.Replay = std::make_shared<ReplayStream>(std::move(stream), leave_open);
  }
  return reader;
}

std::shared_ptr<CsvReader> CsvReader::Create(std::span<const uint8_t> memory, const CsvReaderOptions* options,
                                             std::shared_ptr<const void> keep_alive) {
  const CsvReaderOptions& given = options != nullptr ? *options : CsvReaderOptions::Default();
  auto reader = std::make_shared<CsvReader>(
      Passkey{}, WithMarkedEncoding(given, memory.first(std::min(memory.size(), kLongestMark))));
  State& state = *reader->state_;
  if (reader->transcode_) {
    // Only the decoded copy is used from here on; keep_alive is not stored because the original
    // bytes are not referenced again.
    state.Converted = Utf8Transcoder::DecodeAll(memory, *reader->options_.Encoding);
    reader->memory_ = state.Converted;
  } else {
    state.KeepAlive = std::move(keep_alive);
    reader->memory_ = memory;
  }
  return reader;
}

void CsvReader::ThrowIfClosed() const {
  if (lifetime_->IsClosed()) throw ObjectDisposedException(kTypeName);
}

std::shared_ptr<IExcelSheet> CsvReader::GetSheet(int32_t index) const {
  ThrowIfClosed();
  // Index 0 is the only valid sheet.
  ReaderSupport::CheckIndex(index, 1);
  return std::make_shared<CsvSheet>(shared_from_this(), std::string(), 0, ExcelSheetVisibility::Visible, false);
}

bool CsvReader::TryGetSheet(std::string_view name, std::shared_ptr<IExcelSheet>* sheet) const {
  ThrowIfClosed();
  if (name.empty()) {
    if (sheet != nullptr) *sheet = GetSheet(0);
    return true;
  }
  if (sheet != nullptr) sheet->reset();
  return false;
}

void CsvReader::Dispose() noexcept {
  if (lifetime_) lifetime_->Close();
}

std::unique_ptr<IExcelRowEnumerator> CsvReader::OpenRows(int32_t index) const {
  ReaderSupport::CheckIndex(index, 1);
  return OpenRows(static_cast<const std::atomic<bool>*>(nullptr));
}

std::unique_ptr<CsvReader::Enumerator> CsvReader::OpenRows(const std::atomic<bool>* cancellation) const {
  // Given back by the lease's destructor if anything below fails.
  ReaderLease lease(lifetime_, kTypeName);
  State& state = *state_;
  if (state.Source) {
    // If the source is now shorter than data_start_, the length is clamped to 0 rather than going
    // negative.
    int64_t length = state.Source->Length() - data_start_;
    std::unique_ptr<Stream> stream =
        std::make_unique<byte_sources::ByteSourceStream>(*state.Source, data_start_, length < 0 ? 0 : length, transcode_);
    if (transcode_) {
      stream = std::make_unique<TranscodingReadStream>(std::shared_ptr<Stream>(std::move(stream)), false,
                                                       *options_.Encoding);
    }
    return std::make_unique<Enumerator>(std::move(stream), options_, std::move(lease), cancellation);
  }
  if (!state.Replay) return std::make_unique<Enumerator>(memory_, options_, std::move(lease), cancellation);
  // Rewinding fails while another enumeration holds the replay or once reading has passed its
  // limit.
  if (!state.Replay->TryRewind()) {
    throw InvalidOperationException(
        "This CsvReader is over a non-seekable stream and cannot be enumerated again: an enumeration is still "
        "open, or one has read past the first " +
        text::Decimal(static_cast<int64_t>(ReplayStream::kLimit)) + " bytes.");
  }
  auto claim = std::make_unique<ReplayEnumerationStream>(state.Replay);
  return std::make_unique<Enumerator>(std::move(claim), options_, std::move(lease), cancellation);
}

bool CsvReader::TryGetSourceMemory(CsvDataRange* range) const {
  *range = CsvDataRange{};
  // Having neither a source nor a replay means the reader was built over memory.
  if (!state_->Source && !state_->Replay) {
    range->Length = static_cast<int64_t>(memory_.size());
    range->Memory = memory_;
    return true;
  }
  // A file range is offered only without conversion, since callers read those bytes as UTF-8. A
  // 1000-byte file with data_start_ 3 gives Start 3 and Length 997.
  if (file_ && !transcode_) {
    range->File = file_;
    range->Start = data_start_;
    int64_t length = file_->Length() - data_start_;
    range->Length = length < 0 ? 0 : length;
    return true;
  }
  return false;
}

}  // namespace tabrix::core::reader::csv
