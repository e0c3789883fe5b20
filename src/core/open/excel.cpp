/*
 * Sends each open call to the reader for its format. The path, stream and memory forms first check
 * the format value. They then either detect the format from the first eight bytes or follow the
 * format the caller named. Detection sends a compound file holding an "EncryptedPackage" stream
 * through decryption, and the plaintext is opened as a ZIP package whose format comes from its
 * workbook part. Any other compound file goes to the XLS reader. Named formats pass guard checks
 * first (OpenDocument, compound file given as OOXML, XLSX/XLSB mismatch), so the error names what
 * the file really is. Signature peeks put the stream position back, and several paths dispose the
 * stream before rethrowing when leave_open is false.
 */
#include "core/open/excel.h"

#include <cstring>

#include "core/crypto/encrypted_package_opener.h"
#include "core/formats/signatures.h"
#include "core/platform/errors.h"
#include "core/platform/file_stream.h"
#include "core/platform/little_endian.h"
#include "core/platform/text.h"
#include "core/reader/byte_sources/byte_source.h"
#include "core/reader/cfb/cfb_container.h"
#include "core/reader/csv/csv_dialect_resolver.h"
#include "core/reader/csv/csv_reader.h"
#include "core/reader/package/package_workbook.h"
#include "core/reader/xls/workbook_stream.h"
#include "core/reader/xls/xls_workbook.h"
#include "core/reader/xlsb/xlsb_workbook.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "core/reader/zip/zip_index.h"

namespace tabrix::core::open {

namespace EncryptedPackageOpener = crypto::EncryptedPackageOpener;
using reader::byte_sources::ByteSource;
using reader::ExcelFileFormat;
using reader::IExcelWorkbook;
using reader::byte_sources::MemoryByteSource;
using reader::TabrixOptions;
namespace cfb = reader::cfb;
namespace csv = reader::csv;
namespace xls = reader::xls;
namespace xlsb = reader::xlsb;
namespace xlsx = reader::xlsx;
namespace zip = reader::zip;

namespace {

// Used where detection was not what failed: a decrypted package that is not ZIP, and the branches
// that ValidateFormat leaves unreachable.
constexpr const char* kUnrecognized =
    "Unrecognized file format; expected an XLSX/XLSB (ZIP) or XLS (OLE2) workbook.";
// Detection looks for no text, so what it refuses may be delimited text.
constexpr const char* kUndetected =
    "Unrecognized file format; expected an XLSX/XLSB (ZIP) or XLS (OLE2) workbook. A CSV file opens with "
    "XL_FORMAT_CSV.";

// The openers hand these resolved options to the package readers. The XLS readers get the caller's
// pointer, which may be null.
const TabrixOptions& Resolve(const TabrixOptions* options) {
  return options != nullptr ? *options : TabrixOptions::Default();
}

// The entry found is dropped; only its presence counts.
bool HasEntry(const zip::ZipIndex& zip, std::string_view name) {
  zip::ZipEntryRef entry;
  return zip.TryGetEntry(name, &entry);
}

// A package opened with the other OOXML format would fail deep in that
// format's reader; the fixed workbook parts say which format it is.
void CheckPackageFormat(const zip::ZipIndex& zip, ExcelFileFormat format) {
  // When XLSX is named and the package holds only xl/workbook.bin, wanted is the .xml part and
  // other is the .bin part. The message then reads "…so it is an XLSB workbook, not an XLSX one".
  const bool is_xlsb = format == ExcelFileFormat::Xlsb;
  std::string_view wanted = is_xlsb ? "xl/workbook.bin" : "xl/workbook.xml";
  std::string_view other = is_xlsb ? "xl/workbook.xml" : "xl/workbook.bin";
  // Passes when the wanted part exists, or when neither part exists (that is left for the format's
  // reader to report). It throws only when the other part alone is present.
  if (HasEntry(zip, wanted) || !HasEntry(zip, other)) return;
  throw InvalidDataException(std::string("The package holds ") + std::string(other) + " and no " +
                             std::string(wanted) + ", so it is an " + (is_xlsb ? "XLSX" : "XLSB") +
                             " workbook, not an " + (is_xlsb ? "XLSB" : "XLSX") + " one; open it with " +
                             (is_xlsb ? "XL_FORMAT_XLSX" : "XL_FORMAT_XLSB") + " or XL_FORMAT_AUTO.");
}

// An OpenDocument spreadsheet is a ZIP package too: read as a workbook it
// would fail as one without sheets, which tells its owner nothing.
void RefuseOpenDocument(const zip::ZipIndex& zip, const TabrixOptions& options) {
  // Any longer type that begins with this string also counts.
  constexpr std::string_view kSpreadsheetType = "application/vnd.oasis.opendocument.spreadsheet";
  zip::ZipEntryRef entry;
  // A package holding either workbook part is never probed. A mimetype entry larger than 128 bytes
  // is not read, so this check never decompresses much.
  if (HasEntry(zip, "xl/workbook.xml") || HasEntry(zip, "xl/workbook.bin") || !zip.TryGetEntry("mimetype", &entry) ||
      entry.UncompressedSize > 128) {
    return;
  }
  bool spreadsheet = false;
  try {
    // Reading the entry counts against the same total decompression limit as the rest of an open.
    zip::DecompressedByteCounter counter(options.MaxTotalDecompressedBytes, "MaxTotalDecompressedBytes");
    spreadsheet = zip.ReadEntry(entry, counter, {}, 0).Text().starts_with(kSpreadsheetType);
  } catch (const Exception&) {
    // An unreadable mime type proves nothing; the workbook reader says what is wrong.
  }
  if (spreadsheet) {
    throw NotSupportedException(
        "The file is an OpenDocument spreadsheet (.ods), which is not read; XLSX, XLSB, XLS and CSV are.");
  }
}

// Opened as XLS, a ZIP package would only be "not an OLE compound
// document"; an OpenDocument spreadsheet says what it is there too. Other
// packages, and anything the ZIP reader refuses, go on to the XLS reader.
void RefuseOpenDocumentAsXls(std::shared_ptr<ByteSource> source, const TabrixOptions& options) {
  // A source that is not a readable ZIP (for example a genuine XLS) returns here quietly, so the
  // XLS reader gives the error.
  std::unique_ptr<zip::ZipIndex> zip;
  try {
    zip = zip::ZipIndex::Open(std::move(source), options);
  } catch (const Exception&) {
    return;
  }
  RefuseOpenDocument(*zip, options);
}

// The OpenDocument refusal runs ahead of both readers. Any format other than Xlsb is read as XLSX.
std::shared_ptr<IExcelWorkbook> OpenPackage(std::unique_ptr<zip::ZipIndex> zip, ExcelFileFormat format,
                                            const TabrixOptions& options) {
  RefuseOpenDocument(*zip, options);
  if (format == ExcelFileFormat::Xlsb) return xlsb::XlsbWorkbook::Create(std::move(zip), options);
  return xlsx::XlsxWorkbook::Create(std::move(zip), options);
}

// A named OOXML format: the package must be the one named.
std::shared_ptr<IExcelWorkbook> OpenNamedPackage(std::unique_ptr<zip::ZipIndex> zip, ExcelFileFormat format,
                                                 const TabrixOptions& options) {
  // CheckPackageFormat runs first. An OpenDocument package has neither workbook part, so it passes
  // that check and is refused by RefuseOpenDocument.
  CheckPackageFormat(*zip, format);
  return OpenPackage(std::move(zip), format, options);
}

// A compound file handed to the ZIP reader (a named OOXML format without a
// password) would fail with "End of central directory record not found.".
[[noreturn]] void ThrowCompoundFileNotZip(bool encrypted) {
  // The flag only picks the message: a password-protected package gets the hint to set a password,
  // any other compound file the hint to open it as XLS.
  if (encrypted) {
    throw InvalidDataException(
        "The file is a password-protected package (an OLE compound file holding EncryptionInfo and "
        "EncryptedPackage), not a ZIP package; set xl_open_options.password to open it.");
  }
  throw InvalidDataException(
      "The file is an OLE compound file, such as an XLS workbook, not a ZIP package; open it with XL_FORMAT_XLS "
      "or XL_FORMAT_AUTO.");
}

// The choice rests entirely on PackageWorkbook::HasBinaryWorkbook; anything it rejects is taken
// for XLSX.
ExcelFileFormat PackageFormat(const zip::ZipIndex& zip, const TabrixOptions& options) {
  return reader::package::PackageWorkbook::HasBinaryWorkbook(zip, options) ? ExcelFileFormat::Xlsb : ExcelFileFormat::Xlsx;
}

// Reads up to 8 bytes at the stream's position and puts the position back.
size_t PeekHead(Stream& stream, uint8_t (&head)[8]) {
  // The saved position is restored even after a short read. A stream holding fewer than 8 bytes
  // yields n below 8, and the signature checks then need n bytes to match.
  int64_t position = stream.Position();
  size_t n = stream.ReadAtLeastAll(std::span<uint8_t>(head, 8));
  stream.SetPosition(position);
  return n;
}

std::shared_ptr<IExcelWorkbook> FromXls(std::shared_ptr<Stream> stream, bool leave_open,
                                        const TabrixOptions* options) {
  const TabrixOptions& opts = Resolve(options);
  // The stream is opened with the resolved options; the workbook gets the caller's possibly null
  // pointer.
  return xls::XlsWorkbook::Create(xls::WorkbookStream::OpenStream(std::move(stream), leave_open, opts), options);
}

// XL_FORMAT_XLS named by the caller: as FromXls, after the OpenDocument check.
std::shared_ptr<IExcelWorkbook> OpenNamedXls(std::shared_ptr<Stream> stream, bool leave_open,
                                             const TabrixOptions* options) {
  // A stream that cannot seek skips the ZIP probe and goes straight to the XLS reader.
  if (stream->CanSeek()) {
    uint8_t head[8];
    const std::span<const uint8_t> got(head, PeekHead(*stream, head));
    if (Excel::StartsWithZip(got)) {
      // The probe reads through its own source, so the position is saved here and restored after,
      // letting the XLS reader start where the caller left it.
      const int64_t position = stream->Position();
      try {
        // The source is built with leave_open true, so the probe never takes the stream from its
        // owner.
        RefuseOpenDocumentAsXls(ByteSource::FromStream(stream, true), Resolve(options));
      } catch (...) {
        // A refused OpenDocument file (or any other failure) releases the stream here when the
        // caller gave it away.
        if (!leave_open) stream->Dispose();
        throw;
      }
      stream->SetPosition(position);
    }
  }
  return FromXls(std::move(stream), leave_open, options);
}

// The workbook keeps the memory alive: a large stream is sliced from it in place.
std::shared_ptr<IExcelWorkbook> FromXlsMemory(std::shared_ptr<MemoryByteSource> memory, std::span<const uint8_t> bytes,
                                              const TabrixOptions* options) {
  // The workbook reads the bytes in place; memory is moved into the workbook so the buffer
  // outlives every slice taken from it.
  const TabrixOptions& opts = Resolve(options);
  return xls::XlsWorkbook::Create(xls::WorkbookStream::OpenMemory(bytes, opts), options, std::move(memory));
}

// With a password, a seekable stream that starts like a compound file is
// taken for an encrypted package; without one it is refused as no ZIP
// package, saying whether it is an encrypted one.
std::shared_ptr<IExcelWorkbook> OpenZipStream(std::shared_ptr<Stream> stream, bool leave_open,
                                              ExcelFileFormat format, const TabrixOptions& options) {
  // A stream that cannot seek goes to the ZIP reader as is; a compound file then fails there.
  if (stream->CanSeek()) {
    uint8_t head[8];
    size_t n = PeekHead(*stream, head);
    if (Excel::StartsWithCompoundFile(std::span<const uint8_t>(head, n))) {
      // Without a password the stream is probed once more to choose the message, then released
      // unless leave_open, then refused.
      if (!options.Password) {
        bool encrypted = Excel::IsEncryptedPackage(*stream);
        if (!leave_open) stream->Dispose();
        ThrowCompoundFileNotZip(encrypted);
      }
      // The opener takes the caller's leave_open. The decrypted stream it returns is handed on
      // owned, so leave_open becomes false.
      stream = EncryptedPackageOpener::OpenStream(std::move(stream), leave_open, options);
      leave_open = false;
    }
  }
  std::shared_ptr<ByteSource> source = ByteSource::FromStream(stream, leave_open);
  return OpenNamedPackage(zip::ZipIndex::Open(std::move(source), options), format, options);
}

// The decrypted package is XLSB when its workbook part is binary, else XLSX.
std::shared_ptr<IExcelWorkbook> OpenDecrypted(std::shared_ptr<Stream> decrypted, const TabrixOptions& options) {
  // The decrypted stream is owned by the ZIP source from here on.
  auto zip = zip::ZipIndex::Open(ByteSource::FromStream(std::move(decrypted), false), options);
  ExcelFileFormat format = PackageFormat(*zip, options);
  return OpenPackage(std::move(zip), format, options);
}

// A decrypted package in memory: only a ZIP package is acceptable.
std::shared_ptr<IExcelWorkbook> OpenDecryptedMemory(std::vector<uint8_t> plain, ExcelFileFormat format,
                                                    const TabrixOptions& options) {
  // Only detection refuses non-ZIP plaintext up front; with a named format the ZIP reader reports
  // the failure itself.
  if (format == ExcelFileFormat::Unknown && !Excel::StartsWithZip(plain)) throw InvalidDataException(kUnrecognized);
  auto zip = zip::ZipIndex::Open(std::make_shared<MemoryByteSource>(std::move(plain)), options);
  // A detected format is read from the package. A named one must match the package's workbook
  // part.
  if (format == ExcelFileFormat::Unknown) {
    format = PackageFormat(*zip, options);
  } else {
    CheckPackageFormat(*zip, format);
  }
  return OpenPackage(std::move(zip), format, options);
}

// options are the resolved ones for the package readers; given is the caller's pointer, passed on
// only to the XLS path.
std::shared_ptr<IExcelWorkbook> DetectAndOpen(const std::shared_ptr<Stream>& stream, bool leave_open,
                                              const TabrixOptions& options, const TabrixOptions* given) {
  // Any exception, from the checks here or from the readers they call, disposes the stream in the
  // outer handler unless leave_open.
  try {
    if (!stream->CanSeek()) {
      throw ArgumentException(
          "Open requires a seekable stream so the format signature can be detected. Buffer the stream first, "
          "or open it with a named format.",
          "stream");
    }
    uint8_t head[8];
    size_t n = PeekHead(*stream, head);
    std::span<const uint8_t> got(head, n);
    // The compound file test comes first. A compound file starts with eight fixed bytes, so it can
    // never also pass the four-byte ZIP test.
    if (Excel::StartsWithCompoundFile(got)) {
      // IsEncryptedPackage restores the position, so the opener and the XLS reader both start at
      // the peeked offset.
      if (Excel::IsEncryptedPackage(*stream)) {
        return OpenDecrypted(EncryptedPackageOpener::OpenStream(stream, leave_open, options), options);
      }
      return FromXls(stream, leave_open, given);
    }
    if (Excel::StartsWithZip(got)) {
      int64_t position = stream->Position();
      std::unique_ptr<zip::ZipIndex> zip;
      try {
        // The ZIP source gets the caller's leave_open, so on success the workbook owns the stream
        // as the caller asked.
        zip = zip::ZipIndex::Open(ByteSource::FromStream(stream, leave_open), options);
      } catch (...) {
        // The position is put back on both paths: after a failure, so the outer handler rethrows
        // with the stream where detection found it; after success, before the readers go on.
        if (stream->CanSeek()) stream->SetPosition(position);
        throw;
      }
      if (stream->CanSeek()) stream->SetPosition(position);
      ExcelFileFormat format = PackageFormat(*zip, options);
      return OpenPackage(std::move(zip), format, options);
    }
    // Detection recognises no text format, hence the message pointing to XL_FORMAT_CSV.
    throw InvalidDataException(kUndetected);
  } catch (...) {
    if (!leave_open) stream->Dispose();
    throw;
  }
}

// A CSV reader over a stream; it owns the stream unless leave_open, also
// when sniffing or construction fails.
std::shared_ptr<IExcelWorkbook> OpenCsvStream(std::shared_ptr<Stream> stream, bool leave_open,
                                              const TabrixOptions& options) {
  // The options are resolved before sniffing, so a sniff failure still leaves the stream under the
  // ownership rule below.
  csv::CsvReaderOptions csv = Excel::ResolveCsvOptions(options);
  try {
    // ResolveBuffered gets the stream and leave_open by address. The dispose below and the reader
    // act on whatever it leaves in them.
    csv = csv::CsvDialectResolver::ResolveBuffered(&stream, &leave_open, csv);
  } catch (...) {
    if (!leave_open) stream->Dispose();
    throw;
  }
  return csv::CsvReader::Create(std::move(stream), leave_open, &csv);
}

}  // namespace

csv::CsvReaderOptions Excel::ResolveCsvOptions(const TabrixOptions& options) {
  // A per-CSV override wins over the reader option. With no MaxCellBytesOverride and MaxCellBytes
  // 1,000,000, the CSV limit is 1,000,000; with an override of 10, it is 10.
  csv::CsvReaderOptions csv = options.Csv ? *options.Csv : csv::CsvReaderOptions::Default();
  csv.MaxCellBytes = csv.MaxCellBytesOverride.value_or(options.MaxCellBytes);
  csv.InternStrings = csv.InternStringsOverride.value_or(options.InternStrings);
  return csv;
}

// Fewer than 8 bytes never match.
bool Excel::StartsWithCompoundFile(std::span<const uint8_t> head) {
  return head.size() >= 8 && std::memcmp(head.data(), formats::kCompoundFileSignature, 8) == 0;
}

// The first four bytes are read as a little-endian u32. An archive that starts with its end
// record, as an empty one does, does not match.
bool Excel::StartsWithZip(std::span<const uint8_t> head) {
  return head.size() >= 4 && le::U32(head.data()) == formats::zip::kLocalHeaderSignature;
}

void Excel::ValidateFormat(ExcelFileFormat format) {
  auto value = static_cast<int32_t>(format);
  // EncryptedOoxml is refused with its own message before the range check.
  if (format == ExcelFileFormat::EncryptedOoxml) {
    throw ArgumentOutOfRangeException(
        "format", text::Decimal(value),
        "EncryptedOoxml is a detection result, not a format to open; pass Unknown, Xlsx or Xlsb with "
        "xl_open_options.password set.");
  }
  // Values outside 0 to 5 are not ExcelFileFormat values.
  if (value < 0 || value > 5) {
    throw ArgumentOutOfRangeException("format", text::Decimal(value), "Not a defined ExcelFileFormat value.");
  }
}

// Input that is not a compound file answers false without parsing. Any parse failure also answers
// false.
bool Excel::IsEncryptedPackage(std::span<const uint8_t> memory) {
  if (!StartsWithCompoundFile(memory)) return false;
  try {
    auto container = cfb::CfbContainer::OpenMemory(memory);
    cfb::CfbContainer::DirectoryEntry entry;
    return container->TryFindStream("EncryptedPackage", entry);
  } catch (...) {
    return false;
  }
}

// Unlike the memory form, this one does not check the signature; callers check it before calling.
// The position is restored whatever the outcome.
bool Excel::IsEncryptedPackage(Stream& stream) {
  int64_t position = stream.Position();
  bool found = false;
  try {
    auto container = cfb::CfbContainer::Open(stream);
    cfb::CfbContainer::DirectoryEntry entry;
    found = container->TryFindStream("EncryptedPackage", entry);
  } catch (...) {
    found = false;
  }
  stream.SetPosition(position);
  return found;
}

std::shared_ptr<IExcelWorkbook> Excel::Open(std::string_view path, ExcelFileFormat format,
                                            const TabrixOptions* options) {
  // The format is checked before the file is opened, so a bad format never touches the file
  // system.
  ValidateFormat(format);
  const TabrixOptions& opts = Resolve(options);
  // The file stream is always passed with leave_open false, so the workbook, or a failing opener,
  // disposes it.
  std::shared_ptr<Stream> file(FileStream::OpenRead(path));
  if (format == ExcelFileFormat::Csv) return OpenCsvStream(std::move(file), false, opts);
  if (format == ExcelFileFormat::Xls) return OpenNamedXls(std::move(file), false, options);
  if (format == ExcelFileFormat::Unknown) return DetectAndOpen(file, false, opts, options);
  // Every other format that passed ValidateFormat takes the ZIP path.
  return OpenZipStream(file, false, format, opts);
}

std::shared_ptr<IExcelWorkbook> Excel::Open(std::shared_ptr<Stream> stream, ExcelFileFormat format,
                                            bool leave_open, const TabrixOptions* options) {
  // A null stream is refused before the format is looked at.
  if (!stream) throw ArgumentNullException("stream");
  ValidateFormat(format);
  const TabrixOptions& opts = Resolve(options);
  switch (format) {
    case ExcelFileFormat::Unknown:
      return DetectAndOpen(stream, leave_open, opts, options);
    case ExcelFileFormat::Xls:
      return OpenNamedXls(std::move(stream), leave_open, options);
    case ExcelFileFormat::Xlsx:
    case ExcelFileFormat::Xlsb:
      return OpenZipStream(stream, leave_open, format, opts);
    case ExcelFileFormat::Csv:
      return OpenCsvStream(std::move(stream), leave_open, opts);
    default:
      throw InvalidDataException(kUnrecognized);  // ValidateFormat leaves no other value
  }
}

std::shared_ptr<IExcelWorkbook> Excel::Open(std::shared_ptr<MemoryByteSource> memory, ExcelFileFormat format,
                                            const TabrixOptions* options) {
  ValidateFormat(format);
  const TabrixOptions& opts = Resolve(options);
  std::span<const uint8_t> bytes;
  // Its result is not checked; the signature tests below see whatever span it leaves.
  memory->TryGetMemory(bytes);
  if (format == ExcelFileFormat::Unknown) {
    if (StartsWithCompoundFile(bytes)) {
      if (IsEncryptedPackage(bytes)) {
        return OpenDecryptedMemory(EncryptedPackageOpener::DecryptToMemory(bytes, opts), format, opts);
      }
      return FromXlsMemory(std::move(memory), bytes, options);
    }
    if (!StartsWithZip(bytes)) throw InvalidDataException(kUndetected);
    // The ZIP reader reads the caller's memory source directly.
    auto zip = zip::ZipIndex::Open(std::move(memory), opts);
    ExcelFileFormat detected = PackageFormat(*zip, opts);
    return OpenPackage(std::move(zip), detected, opts);
  }
  if (format == ExcelFileFormat::Xlsx || format == ExcelFileFormat::Xlsb) {
    // IsEncryptedPackage checks the signature itself, so a ZIP package falls through to the next
    // checks.
    if (IsEncryptedPackage(bytes)) {
      return OpenDecryptedMemory(EncryptedPackageOpener::DecryptToMemory(bytes, opts), format, opts);
    }
    // An unencrypted compound file gets the no-password message even when a password is set.
    if (StartsWithCompoundFile(bytes)) ThrowCompoundFileNotZip(false);
    return OpenNamedPackage(zip::ZipIndex::Open(std::move(memory), opts), format, opts);
  }
  if (format == ExcelFileFormat::Xls) {
    // Only a ZIP-looking buffer is probed; any other bytes go straight to the XLS reader.
    if (StartsWithZip(bytes)) RefuseOpenDocumentAsXls(std::make_shared<MemoryByteSource>(bytes), opts);
    return FromXlsMemory(std::move(memory), bytes, options);
  }
  if (format == ExcelFileFormat::Csv) {
    // The dialect is sniffed from the whole buffer; the reader keeps memory alive for the bytes it
    // reads in place.
    csv::CsvReaderOptions csv = csv::CsvDialectResolver::ResolveBytes(bytes, ResolveCsvOptions(opts));
    return csv::CsvReader::Create(bytes, &csv, std::move(memory));
  }
  throw InvalidDataException(kUnrecognized);  // ValidateFormat leaves no other value
}

}  // namespace tabrix::core::open
