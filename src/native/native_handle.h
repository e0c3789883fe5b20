// The process-wide table of handles the host holds: one id space shared by
// every kind of object, ids issued once and never reused. Entries hold shared
// ownership so a close racing a running call cannot free the object under it.
#pragma once

#include <cstdint>
#include <memory>

#include "core/reader/excel_reader_interfaces.h"

namespace tabrix::native {

// Base of every object a handle can name.
class HandleObject {
 public:
  virtual ~HandleObject() = default;
  virtual void Dispose() noexcept {}
};

// The table's owner, and also the object behind a workbook handle.
class NativeHandle final : public HandleObject {
 public:
  explicit NativeHandle(std::shared_ptr<core::reader::IExcelWorkbook> workbook)
      : Workbook(std::move(workbook)) {}
  void Dispose() noexcept override {
    if (Workbook) Workbook->Dispose();
  }
  std::shared_ptr<core::reader::IExcelWorkbook> Workbook;

  static int64_t Register(std::shared_ptr<HandleObject> object);

  template <typename T>
  static std::shared_ptr<T> Get(int64_t id) {
    return std::dynamic_pointer_cast<T>(Find(id));
  }

  // Removes id only when it names an object of kind T; the caller disposes it.
  template <typename T>
  static bool TryRemove(int64_t id, std::shared_ptr<T>* out) {
    std::shared_ptr<HandleObject> removed = RemoveIf(id, [](const HandleObject& o) {
      return dynamic_cast<const T*>(&o) != nullptr;
    });
    if (!removed) return false;
    *out = std::static_pointer_cast<T>(std::dynamic_pointer_cast<T>(removed));
    return true;
  }

 private:
  static std::shared_ptr<HandleObject> Find(int64_t id);
  static std::shared_ptr<HandleObject> RemoveIf(int64_t id, bool (*is_kind)(const HandleObject&));
};

}  // namespace tabrix::native
