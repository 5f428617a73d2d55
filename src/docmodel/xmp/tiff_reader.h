#pragma once

#include <optional>
#include <vector>

#include "core/byte_reader.h"

namespace quorvan {

class LogBase;

namespace _qvTiff {

// TIFF 6.0 and Exif 2.3.
enum class Tag : uint16_t {
  StripOffsets = 273,
  StripByteCounts = 279,
  FreeOffsets = 288,
  FreeByteCounts = 289,
  TileOffsets = 324,
  TileByteCounts = 325,
  SubIfds = 330,
  JpegOffset = 513,
  JpegByteCount = 514,
  JpegQuantizationTables = 519,
  JpegDcTables = 520,
  JpegAcTables = 521,
  Xmp = 700,
  ExifIfd = 34665,
  GpsIfd = 34853,
  InteroperabilityIfd = 40965,
};

enum class FieldType : uint16_t { Byte = 1, Short = 3, Long = 4, Ifd = 13 };

constexpr uint16_t magicNumber = 42;
constexpr size_t entrySize = 12;

// Data of up to this size stands in its entry, in place of an offset.
constexpr size_t inlineSize = 4;

size_t sizeOf(FieldType type);

struct Entry {
  Tag tag;
  FieldType type;
  uint32_t count;
  ByteView valueOrOffset;
};

// An image file directory.
struct Ifd {
  std::vector<Entry> entries;
  uint32_t nextOffset = 0;

  const Entry* find(Tag tag) const;
};

// Follows the offsets of a TIFF file. All that it hands out lies within the file, and is limited in total to
// a few times its size, however often the file points at the same bytes.
class TiffReader {
public:
  TiffReader(ByteView image, LogBase& log);

  // The byte order and the magic number.
  [[nodiscard]] bool checkHeader();
  bool isLittleEndian() const { return m_littleEndian; }

  // The header, and the chain of directories that begins there.
  std::optional<std::vector<Ifd>> readPages();
  std::optional<Ifd> readIfd(uint32_t offset);

  std::optional<ByteView> bytesAt(uint32_t offset, uint64_t size);
  std::optional<ByteView> dataOf(const Entry& entry, uint64_t size);
  std::optional<ByteView> dataOf(const Entry& entry) {
    return dataOf(entry, uint64_t{entry.count} * sizeOf(entry.type));
  }

  // The values of an entry of offsets or sizes.
  std::optional<std::vector<uint32_t>> numbersOf(const Entry& entry);

private:
  uint16_t readUInt16(ByteReader& in) const { return m_littleEndian ? in.u16le() : in.u16(); }
  uint32_t readUInt32(ByteReader& in) const { return m_littleEndian ? in.u32le() : in.u32(); }
  bool spend(uint64_t size);

  const ByteView m_image;
  LogBase& m_log;
  uint64_t m_budget;
  bool m_littleEndian = true;
};

}  // namespace _qvTiff

}  // namespace quorvan
