/*
 * Keeps the process-wide map from handle id to shared object, split into a power-of-two number of
 * shards that each have their own reader-writer lock. Register draws ids from one atomic counter,
 * skipping 0 so that 0 can mean no handle, and inserts under the shard's exclusive lock. Find
 * takes the shared lock and returns a copy of the shared pointer, so the caller keeps the object
 * alive even if it is removed meanwhile. RemoveIf erases an entry only when the caller's kind test
 * accepts it, and hands ownership back.
 */
#include "native/native_handle.h"

#include <atomic>
#include <bit>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/platform/threads.h"

namespace tabrix::native {

namespace {
// Sharded by id, one reader-writer lock per shard, as many shards as
// processors: lookups from different threads rarely touch the same lock.
struct Shard {
  std::shared_mutex mutex;
  std::unordered_map<int64_t, std::shared_ptr<HandleObject>> map;
};

class Table {
 public:
  // bit_ceil rounds the processor count up to a power of two so that For can pick a shard with a
  // mask: 6 processors give 8 shards, and a count of 0 gives 1.
  Table() : shards_(std::bit_ceil(static_cast<size_t>(core::ProcessorCount()))) {
    for (auto& shard : shards_) shard.map.reserve(31);
  }
  // The low bits of the id pick the shard: with 8 shards, id 13 (binary 1101) & 7 selects shard 5,
  // so consecutive ids spread over consecutive shards.
  Shard& For(int64_t id) { return shards_[static_cast<uint64_t>(id) & (shards_.size() - 1)]; }
  std::atomic<int64_t> last_id{0};

 private:
  std::vector<Shard> shards_;
};

Table& TheTable() {
  // Never destroyed: handles the host never closes live until the process ends.
  static Table* table = new Table();
  return *table;
}
}  // namespace

int64_t NativeHandle::Register(std::shared_ptr<HandleObject> object) {
  Table& table = TheTable();
  for (;;) {
    // Relaxed order is enough because the counter only has to hand out distinct values; the shard
    // lock orders the insert itself.
    int64_t id = table.last_id.fetch_add(1, std::memory_order_relaxed) + 1;
    if (id == 0) id = table.last_id.fetch_add(1, std::memory_order_relaxed) + 1;
    Shard& shard = table.For(id);
    std::unique_lock lock(shard.mutex);
    // An id that is already present can only come from the counter wrapping, and it is skipped by
    // drawing again.
    if (shard.map.try_emplace(id, object).second) return id;
  }
}

std::shared_ptr<HandleObject> NativeHandle::Find(int64_t id) {
  if (id == 0) return nullptr;
  Shard& shard = TheTable().For(id);
  std::shared_lock lock(shard.mutex);
  auto it = shard.map.find(id);
  return it == shard.map.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> NativeHandle::RemoveIf(int64_t id,
                                                     bool (*is_kind)(const HandleObject&)) {
  if (id == 0) return nullptr;
  Shard& shard = TheTable().For(id);
  std::unique_lock lock(shard.mutex);
  auto it = shard.map.find(id);
  // An id of the wrong kind stays in the table and is reported as not found, so closing a workbook
  // id as a writer leaves the workbook open.
  if (it == shard.map.end() || !is_kind(*it->second)) return nullptr;
  std::shared_ptr<HandleObject> removed = std::move(it->second);
  shard.map.erase(it);
  return removed;
}

}  // namespace tabrix::native
