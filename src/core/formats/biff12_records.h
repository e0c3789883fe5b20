// BIFF12 record types that the XLSB reader and the XLSB writer name.
#pragma once

#include <cstdint>

namespace tabrix::core::formats::brt {

// These record ids are fixed by the BIFF12 format and shared by the reader and the writer, so
// changing one breaks both sides' agreement with files. They are listed in ascending order, and
// the gaps are ids that neither side names.
inline constexpr uint32_t kRowHdr = 0;
inline constexpr uint32_t kCellBlank = 1;
inline constexpr uint32_t kCellRk = 2;
inline constexpr uint32_t kCellError = 3;
inline constexpr uint32_t kCellBool = 4;
inline constexpr uint32_t kCellReal = 5;
inline constexpr uint32_t kCellSt = 6;
inline constexpr uint32_t kCellIsst = 7;
inline constexpr uint32_t kFmlaString = 8;
inline constexpr uint32_t kFmlaNum = 9;
inline constexpr uint32_t kFmlaBool = 10;
inline constexpr uint32_t kFmlaError = 11;
// The short cells carry no column: theirs is the previous cell's plus one.
inline constexpr uint32_t kShortBlank = 12;
// Each short id is its full-cell counterpart plus 11: kCellRk 2 gives kShortRk 13, and kCellIsst 7
// gives kShortIsst 18. Ids 8 to 11 have no short form here.
inline constexpr uint32_t kShortRk = 13;
inline constexpr uint32_t kShortError = 14;
inline constexpr uint32_t kShortBool = 15;
inline constexpr uint32_t kShortReal = 16;
inline constexpr uint32_t kShortSt = 17;
inline constexpr uint32_t kShortIsst = 18;
inline constexpr uint32_t kSstItem = 19;
inline constexpr uint32_t kFont = 43;
inline constexpr uint32_t kFmt = 44;
inline constexpr uint32_t kFill = 45;
inline constexpr uint32_t kBorder = 46;
inline constexpr uint32_t kXf = 47;
inline constexpr uint32_t kStyle = 48;
inline constexpr uint32_t kColInfo = 60;
inline constexpr uint32_t kCellRString = 62;
// From here on the ids exceed 127, so in the record header's seven-bits-per-byte type encoding
// each takes two bytes instead of one.
inline constexpr uint32_t kBeginSheet = 129;
// Every End id in this list is its Begin id plus one, for example kBeginSheet 129 and kEndSheet
// 130.
inline constexpr uint32_t kEndSheet = 130;
inline constexpr uint32_t kBeginBook = 131;
inline constexpr uint32_t kEndBook = 132;
inline constexpr uint32_t kBeginWsViews = 133;
inline constexpr uint32_t kEndWsViews = 134;
inline constexpr uint32_t kBeginWsView = 137;
inline constexpr uint32_t kEndWsView = 138;
inline constexpr uint32_t kBeginBundleShs = 143;
inline constexpr uint32_t kEndBundleShs = 144;
inline constexpr uint32_t kBeginSheetData = 145;
inline constexpr uint32_t kEndSheetData = 146;
inline constexpr uint32_t kWsDim = 148;
inline constexpr uint32_t kPane = 151;
inline constexpr uint32_t kWbProp = 153;
inline constexpr uint32_t kBundleSh = 156;
inline constexpr uint32_t kBeginSst = 159;
inline constexpr uint32_t kEndSst = 160;
inline constexpr uint32_t kBeginStyleSheet = 278;
inline constexpr uint32_t kEndStyleSheet = 279;
// kBeginList and kBeginListCol appear without End ids; only their Begin records are named here.
inline constexpr uint32_t kBeginList = 343;
inline constexpr uint32_t kBeginListCol = 347;
inline constexpr uint32_t kBeginColInfos = 390;
inline constexpr uint32_t kEndColInfos = 391;
inline constexpr uint32_t kBeginDxfs = 505;
inline constexpr uint32_t kEndDxfs = 506;
inline constexpr uint32_t kTableStyleClient = 513;
inline constexpr uint32_t kBeginFills = 603;
inline constexpr uint32_t kEndFills = 604;
inline constexpr uint32_t kBeginFonts = 611;
inline constexpr uint32_t kEndFonts = 612;
inline constexpr uint32_t kBeginBorders = 613;
inline constexpr uint32_t kEndBorders = 614;
inline constexpr uint32_t kBeginFmts = 615;
inline constexpr uint32_t kEndFmts = 616;
inline constexpr uint32_t kBeginCellXfs = 617;
inline constexpr uint32_t kEndCellXfs = 618;
inline constexpr uint32_t kBeginStyles = 619;
inline constexpr uint32_t kEndStyles = 620;
// kBeginCellStyleXfs 626 and kEndCellStyleXfs 627 sit apart from the other style-sheet block ids,
// which run from 603 to 620.
inline constexpr uint32_t kBeginCellStyleXfs = 626;
inline constexpr uint32_t kEndCellStyleXfs = 627;

}  // namespace tabrix::core::formats::brt
