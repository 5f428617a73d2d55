#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace quorvan {

class DataBuffer;
class LogBase;

// The random source of the process, for keys, nonces and everything else. It draws from the operating system
// and cannot be seeded; without entropy every call fails. Any thread may use it.
struct QuorvanRand {
  [[nodiscard]] static bool randomBytes(MutableBytes out);
  [[nodiscard]] static bool randomBytes(MutableBytes out, LogBase& log);

  // These leave `out` as it was when they fail.
  [[nodiscard]] static bool appendRandomBytes(size_t count, DataBuffer& out, LogBase& log);
  [[nodiscard]] static bool appendRandomBytesNoLog(size_t count, DataBuffer& out);
  [[nodiscard]] static bool appendRandomNonZeroBytes(size_t count, DataBuffer& out, LogBase& log);

  static std::optional<uint32_t> randomUnsigned32();

  // Uniform, with both bounds included.
  static std::optional<uint32_t> randomIntInRange(uint32_t low, uint32_t high);

  // `count` bytes in a binary encoding such as "hex" or "base64url".
  static std::optional<std::string> randomEncoded(size_t count, std::string_view encoding);

  // Counts from 1 and skips 0. Not random.
  static uint32_t nextUniqueId();
};

struct QuorvanUuid {
  // Version 4, in lower case.
  static std::optional<std::string> generateRandomUuid();
};

}  // namespace quorvan
