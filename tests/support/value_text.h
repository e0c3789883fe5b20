// Printed forms and value equality of the library's option and descriptor
// records, for assertions and failure output only: the library itself never
// prints or compares them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/crypto/crypto_primitives.h"
#include "core/crypto/encryption_descriptor.h"
#include "core/platform/text.h"
#include "core/reader/cfb/cfb_container.h"
#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/csv/csv_sniffer.h"
#include "core/reader/excel_password.h"
#include "core/reader/schema/excel_column_schema.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/workbook_sheet.h"

namespace tabrix::core::reader::csv {

// Compares only the nine members listed in the tie; a member added to CsvReaderOptions but not
// listed here never affects equality.
inline bool operator==(const CsvReaderOptions& a, const CsvReaderOptions& b) {
  // std::tie builds tuples of references, so each member is compared with its own == and nothing
  // is copied.
  auto fields = [](const CsvReaderOptions& o) {
    return std::tie(o.Delimiter, o.Quote, o.Encoding, o.DetectEncodingFromByteOrderMark, o.MaxCellBytes,
                    o.InternStrings, o.MaxCellBytesOverride, o.InternStringsOverride, o.SniffDialect);
  };
  return fields(a) == fields(b);
}

// The candidate lists by identity.
inline bool operator==(const CsvSnifferOptions& a, const CsvSnifferOptions& b) {
  // The candidate lists are shared pointers, so two lists holding the same bytes in separate
  // allocations compare unequal.
  return a.CandidateDelimiters == b.CandidateDelimiters && a.CandidateQuotes == b.CandidateQuotes &&
         a.MaxSampleLines == b.MaxSampleLines;
}

}  // namespace tabrix::core::reader::csv

namespace tabrix::core::reader {

// Password holders by identity, the CSV options by value.
inline bool operator==(const TabrixOptions& a, const TabrixOptions& b) {
  // Each listed member is compared with its own ==, so Password and Csv follow whatever equality
  // their holder types define.
  auto fields = [](const TabrixOptions& o) {
    return std::tie(o.MaxTotalDecompressedBytes, o.MaxCellBytes, o.MaxSharedStringBytes, o.MaxZipEntries,
                    o.PrefetchDecompression, o.VerifyZipChecksums, o.InternStrings, o.Password,
                    o.VerifyEncryptedIntegrity, o.MaxPasswordSpinCount, o.Csv);
  };
  return fields(a) == fields(b);
}

// By value, the workbook by identity.
template <typename TWorkbook>
bool operator==(const WorkbookSheet<TWorkbook>& a, const WorkbookSheet<TWorkbook>& b) {
  // Name, Index, Visibility and IsDate1904 must also match; Workbook() is compared with its own
  // ==.
  return a.Workbook() == b.Workbook() && a.Name() == b.Name() && a.Index() == b.Index() &&
         a.Visibility() == b.Visibility() && a.IsDate1904() == b.IsDate1904();
}

}  // namespace tabrix::core::reader

namespace tabrix::core::reader::schema {

// Equality needs all four members to match, including the optional Name, where unset differs from
// any set value.
inline bool operator==(const ExcelColumnSchema& a, const ExcelColumnSchema& b) {
  return a.Index == b.Index && a.Name == b.Name && a.Type == b.Type && a.IsNullable == b.IsNullable;
}

}  // namespace tabrix::core::reader::schema

namespace tabrix::core::reader::cfb {

// Equal when name, object type, start sector and size all match.
inline bool operator==(const CfbContainer::DirectoryEntry& a, const CfbContainer::DirectoryEntry& b) {
  return a.Name == b.Name && a.ObjectType == b.ObjectType && a.StartSector == b.StartSector && a.Size == b.Size;
}

}  // namespace tabrix::core::reader::cfb

namespace tabrix::test {

// Prints only that a password is present, never its contents.
inline std::string ToString(const core::reader::ExcelPassword&) { return "ExcelPassword(set)"; }

// Delimiter and Quote print as decimal codes, so ';' shows as 59. Only five fields are printed,
// while operator== also compares MaxCellBytes, InternStrings and the overrides, so two options
// that print alike can still compare unequal. An unset Encoding prints nothing after the equals
// sign.
inline std::string ToString(const core::reader::csv::CsvReaderOptions& o) {
  namespace text = core::text;
  return "CsvReaderOptions { Delimiter = " + text::Decimal(static_cast<uint32_t>(o.Delimiter)) +
         ", Quote = " + text::Decimal(static_cast<uint32_t>(o.Quote)) +
         ", Encoding = " + (o.Encoding ? o.Encoding->ToString() : "") +
         ", DetectEncodingFromByteOrderMark = " + text::Bool(o.DetectEncodingFromByteOrderMark) +
         ", SniffDialect = " + text::Bool(o.SniffDialect) + " }";
}

// Password and Csv print empty when unset and otherwise go through their own ToString overloads
// above.
inline std::string ToString(const core::reader::TabrixOptions& o) {
  namespace text = core::text;
  return "TabrixOptions { MaxTotalDecompressedBytes = " + text::Decimal(o.MaxTotalDecompressedBytes) +
         ", MaxCellBytes = " + text::Decimal(o.MaxCellBytes) +
         ", MaxSharedStringBytes = " + text::Decimal(o.MaxSharedStringBytes) +
         ", MaxZipEntries = " + text::Decimal(o.MaxZipEntries) +
         ", PrefetchDecompression = " + text::Bool(o.PrefetchDecompression) +
         ", VerifyZipChecksums = " + text::Bool(o.VerifyZipChecksums) +
         ", InternStrings = " + text::Bool(o.InternStrings) +
         ", Password = " + (o.Password ? ToString(*o.Password) : "") +
         ", VerifyEncryptedIntegrity = " + text::Bool(o.VerifyEncryptedIntegrity) +
         ", MaxPasswordSpinCount = " + text::Decimal(o.MaxPasswordSpinCount) +
         ", Csv = " + (o.Csv ? ToString(*o.Csv) : "") + " }";
}

// Prints both candidate lists as decimal byte codes, e.g. "[44, 59]".
inline std::string ToString(const core::reader::csv::CsvSnifferOptions& o) {
  auto list = [](const std::shared_ptr<const std::vector<uint8_t>>& bytes) {
    std::string s = "[";
    // The null check makes a missing list print "[]", the same as an empty one.
    for (size_t i = 0; bytes && i < bytes->size(); ++i) {
      if (i > 0) s += ", ";
      s += core::text::Decimal(static_cast<uint32_t>((*bytes)[i]));
    }
    return s + "]";
  };
  return "CsvSnifferOptions { CandidateDelimiters = " + list(o.CandidateDelimiters) +
         ", CandidateQuotes = " + list(o.CandidateQuotes) +
         ", MaxSampleLines = " + core::text::Decimal(o.MaxSampleLines) + " }";
}

// Names each of the seven enumerators; "?" is returned for any other value cast into the enum.
inline const char* ToString(core::reader::schema::ExcelColumnType type) {
  using core::reader::schema::ExcelColumnType;
  switch (type) {
    case ExcelColumnType::StringColumn: return "StringColumn";
    case ExcelColumnType::Int64Column: return "Int64Column";
    case ExcelColumnType::Float64Column: return "Float64Column";
    case ExcelColumnType::BoolColumn: return "BoolColumn";
    case ExcelColumnType::DateColumn: return "DateColumn";
    case ExcelColumnType::TimeColumn: return "TimeColumn";
    case ExcelColumnType::TimestampColumn: return "TimestampColumn";
  }
  return "?";
}

// An unset Name prints as empty text.
inline std::string ToString(const core::reader::schema::ExcelColumnSchema& s) {
  return "ExcelColumnSchema { Index = " + core::text::Decimal(s.Index) + ", Name = " + s.Name.value_or("") +
         ", Type = " + ToString(s.Type) + ", IsNullable = " + core::text::Bool(s.IsNullable) +
         " }";
}

// The braced int64_t{} widens ObjectType to pick the 64-bit Decimal overload and refuses at
// compile time any type that would narrow.
inline std::string ToString(const core::reader::cfb::CfbContainer::DirectoryEntry& e) {
  return "DirectoryEntry { Name = " + e.Name + ", ObjectType = " + core::text::Decimal(int64_t{e.ObjectType}) +
         ", StartSector = " + core::text::Decimal(e.StartSector) + ", Size = " + core::text::Decimal(e.Size) + " }";
}

// The printed prefix comes from TWorkbook::kSheetTypeName, so every workbook type used here needs
// that static member.
template <typename TWorkbook>
std::string ToString(const core::reader::WorkbookSheet<TWorkbook>& sheet) {
  using core::reader::ExcelSheetVisibility;
  // Any visibility other than Hidden or VeryHidden prints as "Visible".
  const char* visibility = sheet.Visibility() == ExcelSheetVisibility::Hidden       ? "Hidden"
                           : sheet.Visibility() == ExcelSheetVisibility::VeryHidden ? "VeryHidden"
                                                                                    : "Visible";
  return std::string(TWorkbook::kSheetTypeName) + " { Index = " + core::text::Decimal(sheet.Index()) +
         ", Name = " + sheet.Name() + ", Visibility = " + visibility +
         ", IsDate1904 = " + core::text::Bool(sheet.IsDate1904()) + " }";
}

// Byte members print as "Byte[]": key material never reaches failure output.
inline std::string ToString(const core::crypto::CryptoParameters& p) {
  namespace text = core::text;
  // Only sizes, key bits, hash kind and spin count print as values; the salt and verifier members
  // always print as "Byte[]".
  return "CryptoParameters { SaltSize = " + text::Decimal(p.SaltSize) + ", BlockSize = " + text::Decimal(p.BlockSize) +
         ", KeyBits = " + text::Decimal(p.KeyBits) + ", HashSize = " + text::Decimal(p.HashSize) +
         ", Hash = " + core::crypto::HashKindName(p.Hash) + ", SaltValue = Byte[], SpinCount = " +
         text::Decimal(p.SpinCount) +
         ", EncryptedVerifierHashInput = Byte[], EncryptedVerifierHashValue = Byte[], EncryptedKeyValue = Byte[] }";
}

// Tries AgileDescriptor first; any descriptor that is not one is treated as a StandardDescriptor.
inline std::string ToString(const core::crypto::EncryptionDescriptor& descriptor) {
  if (auto* agile = dynamic_cast<const core::crypto::AgileDescriptor*>(&descriptor)) {
    // KeyData and PasswordEncryptor both print through the CryptoParameters overload.
    return "AgileDescriptor { KeyData = " + ToString(agile->KeyData) +
           ", PasswordEncryptor = " + ToString(agile->PasswordEncryptor) +
           ", EncryptedHmacKey = Byte[], EncryptedHmacValue = Byte[] }";
  }
  // The reference form of dynamic_cast throws std::bad_cast if the descriptor is neither agile nor
  // standard.
  const auto& standard = dynamic_cast<const core::crypto::StandardDescriptor&>(descriptor);
  return "StandardDescriptor { AlgId = " + core::text::Decimal(standard.AlgId) +
         ", KeyBits = " + core::text::Decimal(standard.KeyBits) +
         ", Salt = Byte[], EncryptedVerifier = Byte[], EncryptedVerifierHash = Byte[] }";
}

}  // namespace tabrix::test
