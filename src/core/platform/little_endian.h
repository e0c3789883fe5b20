// Loads and stores of little-endian fields, the byte order of every binary
// format here (ZIP, compound files, BIFF8, BIFF12). memcpy keeps them free
// of alignment and aliasing traps and compiles to one move on x86 and arm64.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tabrix::core::le {

inline uint16_t Swap(uint16_t v) noexcept { return __builtin_bswap16(v); }
inline uint32_t Swap(uint32_t v) noexcept { return __builtin_bswap32(v); }
inline uint64_t Swap(uint64_t v) noexcept { return __builtin_bswap64(v); }

template <typename T>
inline T Load(const uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = Swap(v);
  return v;
}

template <typename T>
inline void Store(uint8_t* p, T v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = Swap(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint16_t U16(const uint8_t* p) noexcept { return Load<uint16_t>(p); }
inline uint32_t U32(const uint8_t* p) noexcept { return Load<uint32_t>(p); }
inline uint64_t U64(const uint8_t* p) noexcept { return Load<uint64_t>(p); }
inline int32_t I32(const uint8_t* p) noexcept { return static_cast<int32_t>(U32(p)); }
inline int64_t I64(const uint8_t* p) noexcept { return static_cast<int64_t>(U64(p)); }
inline double F64(const uint8_t* p) noexcept { return std::bit_cast<double>(U64(p)); }

inline void PutU16(uint8_t* p, uint16_t v) noexcept { Store(p, v); }
inline void PutU32(uint8_t* p, uint32_t v) noexcept { Store(p, v); }
inline void PutU64(uint8_t* p, uint64_t v) noexcept { Store(p, v); }

}  // namespace tabrix::core::le
