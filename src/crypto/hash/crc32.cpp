#include "crypto/hash/crc32.h"

#include <algorithm>
#include <array>

#include "crypto/hash/checksums_x86.h"
#include "platform/cpu_features.h"

namespace quorvan {
namespace {

constexpr size_t slices = 8;

// Entry b of table n is the register after the byte b and n zero bytes.
constexpr auto tables = [] {
  std::array<std::array<uint32_t, 256>, slices> tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t value = byte;
    for (auto& table : tables) {
      for (int bit = 0; bit < 8; ++bit) value = ZipCRC::timesX(value);
      table[byte] = value;
    }
  }
  return tables;
}();

uint32_t feedByTables(uint32_t value, ByteView data) {
  for (; data.size() >= slices; data = data.subspan(slices)) {
    const uint64_t bytes = loadLe64(data.data()) ^ value;
    value = 0;
#pragma GCC unroll 8
    for (size_t i = 0; i < slices; ++i) value ^= tables[slices - 1 - i][(bytes >> (8 * i)) & 0xff];
  }

  for (const uint8_t byte : data) value = ZipCRC::step(value, byte);
  return value;
}

}  // namespace

void ZipCRC::moreData(ByteView data) {
  if (data.size() >= crcFoldStride && platform::cpuFeatures().pclmul) {
    uint8_t folded[16];
    foldCrcX86(m_register, data.data(), data.size() / crcFoldStride, folded);
    m_register = feedByTables(0, folded);
    data = data.last(data.size() % crcFoldStride);
  }
  m_register = feedByTables(m_register, data);
}

uint32_t ZipCRC::getCRC(ByteView data) {
  ZipCRC crc;
  crc.moreData(data);
  return crc.endStream();
}

bool ZipCRC::looksBinary(ByteView data) {
  const size_t binary = std::ranges::count_if(data, [](uint8_t byte) { return byte < 0x07 || byte > 0x7f; });
  return binary > (data.size() - binary) / 4;
}

uint32_t ZipCRC::step(uint32_t value, uint8_t byte) {
  return tables[0][(value ^ byte) & 0xff] ^ (value >> 8);
}

}  // namespace quorvan
