// BIFF8 record types and the values of their fixed fields that the XLS
// reader and the XLS writer both name.
#pragma once

#include <cstdint>

namespace tabrix::core::formats::biff8 {

inline constexpr uint16_t kBof = 0x0809;
inline constexpr uint16_t kEof = 0x000A;
inline constexpr uint16_t kDateMode = 0x0022;
inline constexpr uint16_t kFilePass = 0x002F;
inline constexpr uint16_t kContinue = 0x003C;
inline constexpr uint16_t kDefColWidth = 0x0055;
inline constexpr uint16_t kColInfo = 0x007D;
inline constexpr uint16_t kBoundSheet = 0x0085;
inline constexpr uint16_t kDbCell = 0x00D7;
inline constexpr uint16_t kXf = 0x00E0;
inline constexpr uint16_t kSst = 0x00FC;
inline constexpr uint16_t kExtSst = 0x00FF;
inline constexpr uint16_t kIndex = 0x020B;
inline constexpr uint16_t kWindow2 = 0x023E;
inline constexpr uint16_t kFormat = 0x041E;

inline constexpr uint16_t kFormula = 0x0006;
// FORMULA's id in BIFF3 and BIFF4, which some writers still put into BIFF8
// sheets; the record is laid out as FORMULA.
inline constexpr uint16_t kFormulaBiff4 = 0x0406;
inline constexpr uint16_t kMulRk = 0x00BD;
inline constexpr uint16_t kMulBlank = 0x00BE;
inline constexpr uint16_t kLabelSst = 0x00FD;
inline constexpr uint16_t kDimensions = 0x0200;
inline constexpr uint16_t kBlank = 0x0201;
inline constexpr uint16_t kNumber = 0x0203;
inline constexpr uint16_t kLabel = 0x0204;
inline constexpr uint16_t kBoolErr = 0x0205;
inline constexpr uint16_t kString = 0x0207;
inline constexpr uint16_t kRow = 0x0208;
inline constexpr uint16_t kArray = 0x0221;
inline constexpr uint16_t kTable = 0x0236;
inline constexpr uint16_t kRk = 0x027E;
inline constexpr uint16_t kShrFmla = 0x04BC;

// BOF fields: the version, and the substream that follows.
inline constexpr uint16_t kBiff8Version = 0x0600;
inline constexpr uint16_t kBofGlobals = 0x0005;
inline constexpr uint16_t kBofWorksheet = 0x0010;
inline constexpr uint16_t kBofChart = 0x0020;

}  // namespace tabrix::core::formats::biff8
