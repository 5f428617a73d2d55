// Rebuilds a TIFF file. Each directory is followed by the data of its entries, then by what those entries
// point at.

#include <algorithm>
#include <map>

#include "docmodel/xmp/tiff.h"
#include "docmodel/xmp/tiff_reader.h"
#include "docmodel/xmp/xmp_item.h"

namespace quorvan::_qvTiff {

namespace {

constexpr size_t offsetSize = 4;

// A page leads to its Exif data, and that to the interoperability data.
constexpr int maxNesting = 2;

// Pairs of entries that say where blocks of image data lie.
struct BlockTable {
  Tag offsets;
  Tag sizes;
};

constexpr BlockTable blockTables[] = {{Tag::StripOffsets, Tag::StripByteCounts},
                                      {Tag::TileOffsets, Tag::TileByteCounts},
                                      {Tag::FreeOffsets, Tag::FreeByteCounts},
                                      {Tag::JpegOffset, Tag::JpegByteCount}};
constexpr Tag directoryPointers[] = {Tag::ExifIfd, Tag::GpsIfd, Tag::InteroperabilityIfd};
constexpr Tag immovablePointers[] = {Tag::SubIfds, Tag::JpegQuantizationTables, Tag::JpegDcTables,
                                     Tag::JpegAcTables};

// Only the offsets tag is looked up. An entry of sizes gets null and is copied as plain data,
// which stays right because blocks keep their size.
const BlockTable* blockTableOf(Tag offsets) {
  const BlockTable* table = std::ranges::find(blockTables, offsets, &BlockTable::offsets);
  return table == std::end(blockTables) ? nullptr : table;
}

bool holdsOffsets(Tag tag) {
  return blockTableOf(tag) || std::ranges::count(directoryPointers, tag) > 0;
}

// An entry on its way out. One that holds offsets has no data until its targets have been copied.
struct Field {
  Tag tag;
  FieldType type;
  uint32_t count;
  ByteView data{};
  std::vector<uint32_t> sourceOffsets{};
  size_t dataPosition = 0;
};

// The count is in bytes, so a type with wider values gives way to Byte: 100 bytes marked as Long
// would claim 400. The text is only viewed and must outlive the field.
Field packetField(std::string_view packet, FieldType type) {
  return {Tag::Xmp, sizeOf(type) == 1 ? type : FieldType::Byte, static_cast<uint32_t>(packet.size()),
          asBytes(packet)};
}

// Builds the new file front to back in m_out. Values not known yet are reserved as zeros and
// filled in later by position, which stays valid while the buffer grows. A writer serves for one
// call of write(), which gives the buffer away.
class TiffWriter {
public:
  TiffWriter(ByteView image, const XmpChanges& changes, LogBase& log)
      : m_reader{image, log}, m_changes{changes}, m_log{log} {}

  std::optional<DataBuffer> write() {
    // This also sets the byte order, on which every number stored below depends.
    const auto pages = m_reader.readPages();
    if (!pages) return std::nullopt;
    if (pages->empty()) return m_log.fail("The TIFF file has no pages.");

    m_out.appendStr(m_reader.isLittleEndian() ? "II" : "MM");
    put<uint16_t>(magicNumber);
    // The link to the first page, at position 4. Each writeIfd fills the link it is given and
    // returns the next one; the last keeps its zeros, which end the chain.
    size_t link = reserve(offsetSize);

    for (const Ifd& page : *pages) {
      auto fields = fieldsOf(page, true);
      if (!fields) return std::nullopt;
      if (&page == &pages->back()) addNewPackets(*fields);

      const auto nextLink = writeIfd(page, std::move(*fields), link, 0);
      if (!nextLink) return std::nullopt;
      link = *nextLink;
    }

    // Offsets are cut to 32 bits as they are stored, so a larger result would contain wrong ones
    // and must not be returned.
    if (m_out.size() > UINT32_MAX) return m_log.fail("The TIFF file would exceed 4 GB.");
    return std::move(m_out);
  }

private:
  std::optional<std::vector<Field>> fieldsOf(const Ifd& ifd, bool isPage) {
    std::vector<Field> fields;

    for (const Entry& entry : ifd.entries) {
      // loadTiff looks at pages only, so an Xmp entry in a nested directory is copied like other
      // data and uses up no replacement.
      if (isPage && entry.tag == Tag::Xmp) {
        const std::string_view packet = nextReplacement();
        // An empty replacement stands for a removed packet, whose entry is dropped.
        if (!packet.empty()) fields.push_back(packetField(packet, entry.type));
        continue;
      }

      auto field = fieldOf(entry);
      if (!field) return std::nullopt;
      fields.push_back(std::move(*field));
    }
    return fields;
  }

  std::optional<Field> fieldOf(const Entry& entry) {
    if (holdsOffsets(entry.tag)) {
      // The new offsets may not fit the old type.
      auto offsets = m_reader.numbersOf(entry);
      if (!offsets) return std::nullopt;
      return Field{entry.tag, FieldType::Long, entry.count, {}, std::move(*offsets)};
    }

    // Copied unchanged, such offsets would point at the wrong places in the new file. ExifIfd and
    // its like may have the type Ifd, since the test above has already taken them.
    if (entry.type == FieldType::Ifd || std::ranges::count(immovablePointers, entry.tag) > 0) {
      return m_log.fail("The TIFF file has data that cannot be moved.", "tag",
                        static_cast<int64_t>(entry.tag));
    }

    const auto data = m_reader.dataOf(entry);
    if (!data) return std::nullopt;
    return Field{entry.tag, entry.type, entry.count, *data};
  }

  std::string_view nextReplacement() {
    if (m_packetsSeen == m_changes.replacements.size()) return {};
    return m_changes.replacements[m_packetsSeen++];
  }

  void addNewPackets(std::vector<Field>& fields) const {
    for (const std::string& packet : m_changes.additions)
      fields.push_back(packetField(packet, FieldType::Byte));
  }

  // Makes the offset at `link` point at the new directory, and returns the position of its own link to the
  // next.
  std::optional<size_t> writeIfd(const Ifd& source, std::vector<Field> fields, size_t link, int nesting) {
    if (fields.size() > UINT16_MAX) return m_log.fail("A TIFF page would have too many entries.");
    // TIFF wants entries in ascending order of tag. The sort is stable so that several packets on
    // one page keep their order, with new ones last, and still match the items at the next save.
    std::ranges::stable_sort(fields, {}, &Field::tag);

    storeOffset(link, align());
    put(static_cast<uint16_t>(fields.size()));
    for (Field& field : fields) {
      put(static_cast<uint16_t>(field.tag));
      put(static_cast<uint16_t>(field.type));
      put(field.count);
      field.dataPosition = reserve(inlineSize);
    }
    const size_t nextLink = reserve(offsetSize);

    // All data is placed first, since copyTargets writes into the arrays of offsets that writeData
    // has positioned.
    for (Field& field : fields) writeData(field);
    for (const Field& field : fields) {
      if (holdsOffsets(field.tag) && !copyTargets(source, field, nesting)) return std::nullopt;
    }
    return nextLink;
  }

  void writeData(Field& field) {
    const size_t size = size_t{field.count} * sizeOf(field.type);
    // One Long fits in the entry; three take 12 bytes, so the entry gets their position instead. A
    // field of offsets has no data yet and keeps zeros until copyTargets fills them.
    if (size > inlineSize) {
      storeOffset(field.dataPosition, align());
      field.dataPosition = reserve(size);
    }
    copyBytes(field.data, m_out.data() + field.dataPosition);
  }

  bool copyTargets(const Ifd& source, const Field& field, int nesting) {
    if (const BlockTable* table = blockTableOf(field.tag))
      return copyBlocks(field, source.find(table->sizes));

    for (size_t i = 0; i < field.count; ++i) {
      const uint32_t offset = field.sourceOffsets[i];
      if (offset != 0 && !copyExifIfd(offset, field.dataPosition + i * offsetSize, nesting + 1)) {
        return m_log.fail("Failed to write EXIF IFD.");
      }
    }
    return true;
  }

  bool copyBlocks(const Field& offsets, const Entry* sizesEntry) {
    // Offsets and sizes are paired by index, so their counts must agree.
    if (!sizesEntry || sizesEntry->count != offsets.count)
      return m_log.fail("TIFF strip counts do not match!");
    const auto sizes = m_reader.numbersOf(*sizesEntry);
    if (!sizes) return false;

    for (size_t i = 0; i < offsets.count; ++i) {
      const auto position = copyBlock(offsets.sourceOffsets[i], (*sizes)[i]);
      if (!position) return false;
      storeOffset(offsets.dataPosition + i * offsetSize, *position);
    }
    return true;
  }

  // Blocks that the source shares stay shared, and the absent tiles of a sparse image stay absent.
  std::optional<size_t> copyBlock(uint32_t offset, uint32_t size) {
    if (offset == 0 && size == 0) return 0;

    // The key has both numbers, so one offset with two sizes gets two copies. Two strips that both
    // name 100 bytes at offset 8 share one copy, and the reader's budget is charged once.
    const auto [copy, isNew] = m_copiedBlocks.try_emplace({offset, size});
    if (isNew) {
      const auto block = m_reader.bytesAt(offset, size);
      if (!block) return m_log.fail("TIFF read failure (13)");
      copy->second = align();
      m_out.append(*block);
    }
    return copy->second;
  }

  bool copyExifIfd(uint32_t offset, size_t link, int nesting) {
    // A page is at 0, its Exif data at 1 and the interoperability data at 2; a pointer from there
    // is refused. This also stops a directory that points at itself.
    if (nesting > maxNesting) return m_log.fail("The IFDs of the TIFF file are nested too deeply.");

    const auto ifd = m_reader.readIfd(offset);
    if (!ifd) return m_log.fail("Failed to read EXIF IFD entries.");
    auto fields = fieldsOf(*ifd, false);
    return fields && writeIfd(*ifd, std::move(*fields), link, nesting);
  }

  // Everything that an offset points at begins on a word boundary.
  size_t align() {
    // At 13 bytes this adds one zero and the result is 14; at 14 it adds nothing.
    reserve(m_out.size() % 2);
    return m_out.size();
  }

  size_t reserve(size_t size) {
    m_out.appendCharN(0, size);
    return m_out.size() - size;
  }

  template <class Word>
  void store(size_t position, Word value) {
    const MutableBytes word{m_out.data() + position, sizeof value};
    // Laid out in little-endian order, then turned round for an "MM" file: 42 goes from 2A 00 to
    // 00 2A. The value's type sets the width, so it must be exactly that of the field in the file.
    storeLe(word.data(), value);
    if (!m_reader.isLittleEndian()) std::ranges::reverse(word);
  }

  template <class Word>
  void put(Word value) {
    store(reserve(sizeof value), value);
  }

  void storeOffset(size_t position, size_t offset) { store(position, static_cast<uint32_t>(offset)); }

  TiffReader m_reader;
  const XmpChanges& m_changes;
  LogBase& m_log;
  DataBuffer m_out;
  size_t m_packetsSeen = 0;
  std::map<std::pair<uint32_t, uint32_t>, size_t> m_copiedBlocks;
};

}  // namespace

std::optional<DataBuffer> writeTiff(ByteView image, const XmpChanges& changes, LogBase& log) {
  LogContextExitor context{log, "writeTiff"};
  return TiffWriter{image, changes, log}.write();
}

}  // namespace quorvan::_qvTiff
