/*
 * Follows the offsets of a TIFF image and hands out raw data as views into it, which are valid
 * only while the image is. The header has to be read first, because it sets the byte order for the
 * numbers after it; readPages does that and then walks the chain of directories. Entries keep
 * their value bytes raw until dataOf or numbersOf resolves them.
 */
#include "docmodel/xmp/tiff_reader.h"

#include <algorithm>
#include <unordered_set>

#include "core/log_base.h"
#include "docmodel/xmp/tiff.h"

namespace quorvan::_qvTiff {

namespace {

constexpr size_t firstOffsetPosition = 4;
constexpr uint32_t maxPacketSize = 5'000'000;

// Pages may share their tables and their Exif data.
constexpr uint64_t budgetPerByte = 4;
// Gives small files room for shared tables. An image of 1,000,000 bytes gets 16,777,216 +
// 4,000,000 = 20,777,216 bytes to hand out.
constexpr uint64_t minBudget = uint64_t{16} << 20;

std::optional<ByteView> readPacket(TiffReader& reader, const Entry& entry, LogBase& log) {
  if (entry.count > maxPacketSize) return log.fail("Invalid XMP byte count");

  const auto packet = reader.dataOf(entry, entry.count);
  if (!packet) return log.fail("Failed to read XMP data.");
  return packet;
}

}  // namespace

size_t sizeOf(FieldType type) {
  constexpr uint8_t sizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  const auto index = static_cast<size_t>(type);
  // A type outside the table counts as one byte per value, so its entry is still read by its
  // count.
  return index < std::size(sizes) ? sizes[index] : 1;
}

const Entry* Ifd::find(Tag tag) const {
  const auto found = std::ranges::find(entries, tag, &Entry::tag);
  return found == entries.end() ? nullptr : &*found;
}

TiffReader::TiffReader(ByteView image, LogBase& log)
    : m_image{image}, m_log{log}, m_budget{minBudget + budgetPerByte * image.size()} {}

bool TiffReader::spend(uint64_t size) {
  if (size > m_budget) return m_log.fail("The TIFF file points at the same data too often.");
  m_budget -= size;
  return true;
}

bool TiffReader::checkHeader() {
  ByteReader in{m_image};
  // The first byte alone picks the order: 42 must then stand as 2A 00 after an 'I', and as 00 2A
  // after anything else.
  m_littleEndian = in.u8() == 'I';
  if (!in.ok()) return m_log.fail("Failed to input 1st byte of TIFF file");
  in.skip(1);
  if (!in.ok()) return m_log.fail("Failed to input 2nd byte of TIFF file");

  const uint16_t magic = readUInt16(in);
  if (!in.ok()) return m_log.fail("Failed to input 2nd word of TIFF file");
  if (magic != magicNumber) return m_log.fail("Invalid TIFF file.  Did not find 42.");
  return true;
}

std::optional<std::vector<Ifd>> TiffReader::readPages() {
  if (!checkHeader()) return std::nullopt;

  ByteReader in = ByteReader::at(m_image, firstOffsetPosition);
  uint32_t offset = readUInt32(in);
  if (!in.ok()) return m_log.fail("Failed to input 1st IFD offset");

  std::vector<Ifd> pages;
  std::unordered_set<uint32_t> visited;
  while (offset != 0) {
    if (offset > m_image.size())
      return m_log.fail(pages.empty() ? "Failed to seek to 1st IFD offset"
                                      : "Failed to seek to next IFD offset");
    if (!visited.insert(offset).second) return m_log.fail("The IFDs of the TIFF file form a loop.");

    auto page = readIfd(offset);
    if (!page) return std::nullopt;
    // A directory without entries ends the chain without an error; the pages before it are kept.
    if (page->entries.empty()) break;
    offset = pages.emplace_back(std::move(*page)).nextOffset;
  }
  return pages;
}

std::optional<Ifd> TiffReader::readIfd(uint32_t offset) {
  LogContextExitor context{m_log, "readIfd", m_log.isVerbose()};
  ByteReader in = ByteReader::at(m_image, offset);
  const size_t count = readUInt16(in);
  if (!in.ok()) return m_log.fail("Failed to read num entries in IFD");
  if (count == 0) return Ifd{};

  if (m_log.isVerbose()) m_log.logDataLong("numIfdEntries", static_cast<int64_t>(count));
  // Checked before the vector is allocated. It covers every read in the loop below, so only the
  // next link after them needs a check of its own.
  if (count * entrySize > in.remaining()) return m_log.fail("Failed to read tag in IFD");
  if (!spend(count * entrySize)) return std::nullopt;

  Ifd ifd{std::vector<Entry>(count)};
  for (Entry& entry : ifd.entries) {
    entry.tag = Tag{readUInt16(in)};
    entry.type = FieldType{readUInt16(in)};
    entry.count = readUInt32(in);
    // Type and count decide whether these bytes are the value or an offset, which is left to
    // dataOf.
    entry.valueOrOffset = in.bytes(inlineSize);
  }

  ifd.nextOffset = readUInt32(in);
  if (!in.ok()) return m_log.fail("Failed to input next IFD offset");
  return ifd;
}

std::optional<ByteView> TiffReader::bytesAt(uint32_t offset, uint64_t size) {
  ByteReader in = ByteReader::at(m_image, offset);
  const ByteView bytes = in.bytes(size);
  if (!in.ok()) return m_log.fail("The TIFF file points beyond its end.", "offset", offset);
  if (!spend(size)) return std::nullopt;
  return bytes;
}

std::optional<ByteView> TiffReader::dataOf(const Entry& entry, uint64_t size) {
  ByteReader field{entry.valueOrOffset};
  // Two Shorts take 4 bytes and are read from the entry itself; three take 6, so the entry holds
  // an offset. Inline data was already charged for in readIfd.
  if (size <= inlineSize) return field.bytes(size);
  return bytesAt(readUInt32(field), size);
}

std::optional<std::vector<uint32_t>> TiffReader::numbersOf(const Entry& entry) {
  const bool isShort = entry.type == FieldType::Short;
  if (!isShort && entry.type != FieldType::Long && entry.type != FieldType::Ifd) {
    return m_log.fail("A TIFF offset or size has the wrong type.", "tag", static_cast<int64_t>(entry.tag));
  }

  const auto data = dataOf(entry);
  if (!data) return std::nullopt;

  ByteReader in{*data};
  // Allocated only after dataOf has found that many values in the image, so a false count cannot
  // claim memory.
  std::vector<uint32_t> numbers(entry.count);
  for (uint32_t& number : numbers) number = isShort ? readUInt16(in) : readUInt32(in);
  return numbers;
}

bool isTiffData(ByteView image) {
  // Not being a TIFF is an ordinary answer here, so the reader's errors stay out of the caller's
  // log.
  LogNull quiet;
  return TiffReader{image, quiet}.checkHeader();
}

std::optional<std::vector<std::string_view>> loadTiff(ByteView image, LogBase& log) {
  LogContextExitor context{log, "loadTiff"};
  TiffReader reader{image, log};
  const auto pages = reader.readPages();
  if (!pages) return std::nullopt;

  std::vector<std::string_view> packets;
  for (const Ifd& page : *pages) {
    for (const Entry& entry : page.entries) {
      // The writer hands out replacements in this same order, page by page and entry by entry, so
      // the two must agree.
      if (entry.tag != Tag::Xmp) continue;

      const auto packet = readPacket(reader, entry, log);
      if (!packet) return std::nullopt;
      packets.push_back(asText(*packet));
    }
  }
  return packets;
}

}  // namespace quorvan::_qvTiff
