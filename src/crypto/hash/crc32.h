#pragma once

#include <optional>
#include <string_view>

#include "core/bytes.h"

namespace quorvan {

class LogBase;
class ProgressMonitor;

// The CRC-32 of ZIP and gzip.
class ZipCRC {
public:
  void beginStream() { m_register = start; }
  void moreData(ByteView data);

  // The CRC so far; more data may follow.
  uint32_t endStream() const { return ~m_register; }

  static uint32_t getCRC(ByteView data);
  static std::optional<uint32_t> fileCRC(std::string_view path, ProgressMonitor* monitor, LogBase& log);

  // ZIP's guess for the "binary" attribute: control and high bytes number more than a quarter of the others.
  static bool looksBinary(ByteView data);

  // One byte into a bare register, which is also the step of the ZipCrypto keys.
  static uint32_t step(uint32_t value, uint8_t byte);

  // Multiplies by x modulo the polynomial; bit 31 is x^0.
  static constexpr uint32_t timesX(uint32_t value) { return (value >> 1) ^ ((value & 1) ? 0xedb88320 : 0); }

private:
  static constexpr uint32_t start = 0xffffffff;

  uint32_t m_register = start;
};

}  // namespace quorvan
