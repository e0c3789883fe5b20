/*
 * Records, in one process-wide map guarded by a mutex, which name arrays of index-based inferred
 * entries were handed out, and with which length arrays. CarriedText reads a header text back only
 * for a pair Register recorded and Forget has not removed. FindableByName decides separately, per
 * column, whether its header text would find that column alone.
 */
#include "core/typed/inferred_columns.h"

#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "core/typed/typed_api.h"

namespace tabrix::core::typed {

namespace {

struct Registry {
  std::mutex lock;
  // Keyed by the address of the names array, and a later Register of the same address replaces its
  // lengths.
  std::unordered_map<const char* const*, const int32_t*> lens_of;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // lives to the end, as schemas may
  return *registry;
}

}  // namespace

std::vector<bool> InferredSpecs::FindableByName(std::span<const core::reader::schema::ExcelColumnSchema> columns) {
  std::vector<bool> findable(columns.size(), false);
  // Keys compare as the header match does: each scalar by its simple upper case.
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].Name) continue;
    const std::string& name = *columns[i].Name;
    // Every named column's folded text goes into the set, even one that fails the checks after it.
    // With "Total" then "TOTAL", the second insert returns false, so only the first column is
    // findable.
    const bool first = seen.insert(core::text::FoldCase(name)).second;
    findable[i] = first && !name.empty() && name.size() <= static_cast<size_t>(kMaxSpecNameBytes) &&
                  core::utf8::IsValid(name);
  }
  return findable;
}

void InferredSpecs::Register(const char* const* names, const int32_t* name_lens) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.lens_of[names] = name_lens;
}

void InferredSpecs::Forget(const char* const* names) noexcept {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.lens_of.erase(names);
}

std::optional<std::string> InferredSpecs::CarriedText(const char* const* names, const int32_t* name_lens) {
  if (names == nullptr || name_lens == nullptr) return std::nullopt;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto found = r.lens_of.find(names);
  // Both pointers must match the recorded pair, so a names array seen with other lengths yields
  // nothing.
  if (found == r.lens_of.end() || found->second != name_lens) return std::nullopt;
  // Only the first entry is read, with its length taken from name_lens[0].
  return core::utf8::Sanitize(std::string_view(names[0], static_cast<size_t>(name_lens[0])));
}

}  // namespace tabrix::core::typed
