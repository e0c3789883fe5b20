// What an inferred schema needs so that, passed back as it is, each entry
// reads its own column: which header texts find their column by name, and
// the header texts that index-based entries carry back to a typed write.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/reader/schema/excel_column_schema.h"

namespace tabrix::core::typed {

namespace InferredSpecs {

// Per column: whether a spec naming its header text finds this column and
// no other. Not when the text is absent, malformed UTF-8 (names are read
// with U+FFFD and would match no cell), longer than a spec name may be, or
// equal, ignoring case, to an earlier column's text (the leftmost match wins).
std::vector<bool> FindableByName(std::span<const core::reader::schema::ExcelColumnSchema> columns);

// The name arrays of index-based entries an inferred schema hands out, so
// that a spec holding one is known to carry its column's header text even
// with name_count 0. A spec a host builds never matches, so its unused
// pointers are never read.
void Register(const char* const* names, const int32_t* name_lens);
void Forget(const char* const* names) noexcept;
// The carried header text of a spec, when names and name_lens are a live
// pair that Register recorded.
std::optional<std::string> CarriedText(const char* const* names, const int32_t* name_lens);

}  // namespace InferredSpecs

}  // namespace tabrix::core::typed
