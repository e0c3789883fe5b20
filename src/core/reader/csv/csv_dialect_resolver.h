// Turns options that ask for sniffing into options with a concrete dialect.
// Options that do not ask come back unchanged, and the input is not touched.
#pragma once

#include <memory>
#include <span>

#include "core/platform/stream.h"
#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/csv/csv_sniffer.h"

namespace tabrix::core::reader::csv {

namespace CsvDialectResolver {
// Sniffs a seekable stream at its position and puts the position back.
CsvReaderOptions Resolve(Stream* stream,
                                                const CsvReaderOptions& options);
CsvReaderOptions ResolveBytes(std::span<const uint8_t> bytes,
                                                     const CsvReaderOptions& options);
// Like Resolve, but a stream that cannot seek is sniffed on the sample
// the reader would buffer anyway: the sample is read here and *stream is
// replaced by one that hands it out again before the rest.
CsvReaderOptions ResolveBuffered(std::shared_ptr<Stream>* stream, bool* leave_open,
                                                        const CsvReaderOptions& options);
CsvReaderOptions Apply(const CsvReaderOptions& options, const CsvDialect& dialect);
}  // namespace CsvDialectResolver

// Replays bytes already read from a stream, then reads on from it.
class PrefixedReadStream final : public Stream {
 public:
  PrefixedReadStream(std::vector<uint8_t> prefix, std::shared_ptr<Stream> inner, bool leave_open);
  ~PrefixedReadStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  size_t Read(std::span<uint8_t> buffer) override;

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "PrefixedReadStream"; }

 private:
  std::vector<uint8_t> prefix_;
  size_t position_ = 0;
  std::shared_ptr<Stream> inner_;
  bool leave_open_;
};

}  // namespace tabrix::core::reader::csv
