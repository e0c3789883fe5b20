// Disposals on failure paths: whatever they raise is swallowed so that the
// first error is the one reported.
#pragma once

#include <memory>

namespace tabrix::core::writer {

class FailureCleanup {
 public:
  template <typename T>
  static void Dispose(T* object) noexcept {
    if (object == nullptr) return;
    try {
      object->Dispose();
    } catch (...) {
    }
  }
  template <typename T>
  static void Dispose(const std::unique_ptr<T>& object) noexcept {
    Dispose(object.get());
  }
  template <typename T>
  static void Dispose(const std::shared_ptr<T>& object) noexcept {
    Dispose(object.get());
  }
};

}  // namespace tabrix::core::writer
