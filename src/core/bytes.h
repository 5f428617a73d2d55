#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace quorvan {

// Borrowed bytes: to read, and to fill. A DataBuffer, std::array or std::vector converts to either.
using ByteView = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view asText(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline bool equalBytes(ByteView a, ByteView b) {
  return asText(a) == asText(b);
}

// Copies `from` to the start of `to`, which must have room. Unlike memcpy, it accepts an empty view.
inline void copyBytes(ByteView from, uint8_t* to) {
  if (!from.empty()) std::memmove(to, from.data(), from.size());
}

// For secrets: the time taken depends on the lengths alone.
[[nodiscard]] bool constantTimeEqual(ByteView a, ByteView b);

// Overwrites memory with zeros in a way that the compiler keeps.
void secureWipe(void* memory, size_t size);
inline void secureWipe(MutableBytes bytes) {
  secureWipe(bytes.data(), bytes.size());
}

// Integers in a fixed byte order, for block algorithms that own their bounds. Parsers use ByteReader.
static_assert(std::endian::native == std::endian::little);

template <class Word>
Word loadLe(const uint8_t* from) {
  Word word;
  std::memcpy(&word, from, sizeof word);
  return word;
}

template <class Word>
void storeLe(uint8_t* to, Word word) {
  std::memcpy(to, &word, sizeof word);
}

inline uint16_t loadLe16(const uint8_t* from) {
  return loadLe<uint16_t>(from);
}
inline uint32_t loadLe32(const uint8_t* from) {
  return loadLe<uint32_t>(from);
}
inline uint64_t loadLe64(const uint8_t* from) {
  return loadLe<uint64_t>(from);
}
inline uint16_t loadBe16(const uint8_t* from) {
  return __builtin_bswap16(loadLe16(from));
}
inline uint32_t loadBe32(const uint8_t* from) {
  return __builtin_bswap32(loadLe32(from));
}
inline uint64_t loadBe64(const uint8_t* from) {
  return __builtin_bswap64(loadLe64(from));
}

inline void storeLe16(uint8_t* to, uint16_t word) {
  storeLe(to, word);
}
inline void storeLe32(uint8_t* to, uint32_t word) {
  storeLe(to, word);
}
inline void storeLe64(uint8_t* to, uint64_t word) {
  storeLe(to, word);
}
inline void storeBe16(uint8_t* to, uint16_t word) {
  storeLe(to, __builtin_bswap16(word));
}
inline void storeBe32(uint8_t* to, uint32_t word) {
  storeLe(to, __builtin_bswap32(word));
}
inline void storeBe64(uint8_t* to, uint64_t word) {
  storeLe(to, __builtin_bswap64(word));
}

}  // namespace quorvan
