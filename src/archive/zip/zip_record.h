#pragma once

#include <optional>
#include <string>

#include "core/byte_reader.h"
#include "core/data_buffer.h"
#include "files/time/sys_time.h"

// The headers of a ZIP entry (PKWARE's APPNOTE, sections 4.3 to 4.6).
namespace quorvan::zip {

enum class Method : uint16_t {
  Stored = 0,
  Shrink = 1,
  Implode = 6,
  Deflate = 8,
  Deflate64 = 9,
  Bzip2 = 12,
  Lzma = 14,
  Ppmd = 98,
};

namespace flag {
constexpr uint16_t encrypted = 0x0001;
constexpr uint16_t implodeLargeWindow = 0x0002;
constexpr uint16_t implodeLiteralTree = 0x0004;
constexpr uint16_t dataDescriptor = 0x0008;
constexpr uint16_t strongEncryption = 0x0040;
constexpr uint16_t utf8 = 0x0800;
}  // namespace flag

constexpr uint32_t localHeaderSignature = 0x04034B50;
constexpr uint32_t centralHeaderSignature = 0x02014B50;
constexpr size_t localHeaderSize = 30;
constexpr uint16_t max16 = 0xFFFF;
constexpr uint32_t max32 = 0xFFFFFFFF;
constexpr uint16_t zip64Version = 45;
constexpr uint8_t dosHost = 0;
constexpr uint8_t unixHost = 3;

// WinZip's extra field.
struct AesField {
  uint16_t version = 2;  // AE-2 stores no CRC.
  uint8_t strength = 1;  // 1 to 3

  int keyBits() const { return 64 + 64 * strength; }
};

// What the central directory says of an entry.
struct Record {
  static std::optional<Record> readCentral(ByteReader& in, LogBase& log);

  // A local header has the same length whatever the sizes, so that it can be completed afterwards.
  DataBuffer localHeader(bool zip64) const;
  DataBuffer dataDescriptor(bool zip64) const;
  [[nodiscard]] bool appendCentral(bool forceZip64, DataBuffer& out) const;

  bool isEncrypted() const { return flags & flag::encrypted; }
  bool usesZipCrypto() const { return isEncrypted() && !aes && !(flags & flag::strongEncryption); }
  bool hasCrc() const { return !aes || aes->version != 2; }
  // The last byte of a ZipCrypto header.
  uint8_t checkByte() const { return flags & flag::dataDescriptor ? dosTime.time >> 8 : crc >> 24; }
  uint32_t unixMode() const { return host == unixHost ? externalAttributes >> 16 : 0; }

  uint8_t host = unixHost;
  uint16_t versionNeeded = 20;
  uint16_t flags = 0;
  Method method = Method::Stored;  // The real one, also under AES.
  DosDateTime dosTime;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t localOffset = 0;
  bool isText = false;
  uint32_t externalAttributes = 0;
  std::string name;  // This and the comment are the stored bytes.
  std::string comment;

  std::optional<std::string> unicodeName;
  std::optional<uint32_t> unixTime;
  std::optional<AesField> aes;
};

}  // namespace quorvan::zip
