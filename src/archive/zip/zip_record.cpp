#include "archive/zip/zip_record.h"

#include "core/byte_writer.h"
#include "core/log_base.h"
#include "crypto/hash/crc32.h"

namespace quorvan::zip {
namespace {

constexpr uint32_t dataDescriptorSignature = 0x08074B50;
constexpr uint16_t aesMethod = 99;
constexpr uint8_t madeByVersion = 63;
constexpr uint8_t hasModificationTime = 1;
constexpr uint8_t unicodePathVersion = 1;

enum FieldId : uint16_t { zip64Id = 0x0001, timeId = 0x5455, unicodePathId = 0x7075, aesId = 0x9901 };

// False only for a field without which the entry cannot be found.
bool readField(uint16_t id, ByteReader in, Record& record) {
  if (id == zip64Id) {
    for (uint64_t* value : {&record.size, &record.compressedSize, &record.localOffset}) {
      if (*value == max32) *value = in.u64le();
    }
    return in.ok();
  }

  if (id == timeId && (in.u8() & hasModificationTime)) {
    const uint32_t time = in.u32le();
    if (in.ok()) record.unixTime = time;
  } else if (id == unicodePathId && in.u8() == unicodePathVersion) {
    // The CRC tells whether the entry was renamed by a program that does not know the field.
    if (in.u32le() == ZipCRC::getCRC(asBytes(record.name)) && !in.atEnd())
      record.unicodeName = asText(in.rest());
  } else if (id == aesId && static_cast<uint16_t>(record.method) == aesMethod) {
    AesField aes{in.u16le()};
    in.skip(2);
    aes.strength = in.u8();
    const Method method{in.u16le()};
    if (in.ok() && aes.strength >= 1 && aes.strength <= 3) {
      record.aes = aes;
      record.method = method;
    }
  }
  return true;
}

DataBuffer extraFields(const Record& record, std::span<const uint64_t> zip64Values) {
  DataBuffer fields;
  ByteWriter out{fields};
  if (!zip64Values.empty()) out.u16le(zip64Id).u16le(zip64Values.size_bytes());
  for (const uint64_t value : zip64Values) out.u64le(value);

  if (record.unixTime) out.u16le(timeId).u16le(5).u8(hasModificationTime).u32le(*record.unixTime);
  if (record.unicodeName) {
    out.u16le(unicodePathId).u16le(5 + record.unicodeName->size()).u8(unicodePathVersion);
    out.u32le(ZipCRC::getCRC(asBytes(record.name))).text(*record.unicodeName);
  }
  if (record.aes) {
    out.u16le(aesId).u16le(7).u16le(record.aes->version).text("AE").u8(record.aes->strength);
    out.u16le(static_cast<uint16_t>(record.method));
  }
  return fields;
}

// The run of fields that both headers have.
void writeSharedFields(const Record& record, bool zip64, size_t extraSize, ByteWriter& out) {
  out.u16le(zip64 ? std::max(record.versionNeeded, zip64Version) : record.versionNeeded).u16le(record.flags);
  out.u16le(record.aes ? aesMethod : static_cast<uint16_t>(record.method));
  out.u16le(record.dosTime.time).u16le(record.dosTime.date).u32le(record.crc);
  out.u32le(zip64 ? max32 : record.compressedSize).u32le(zip64 ? max32 : record.size);
  out.u16le(record.name.size()).u16le(extraSize);
}

}  // namespace

std::optional<Record> Record::readCentral(ByteReader& in, LogBase& log) {
  if (in.u32le() != centralHeaderSignature) return log.fail("Did not find central file header signature.");

  Record record;
  record.host = in.u16le() >> 8;
  record.versionNeeded = in.u16le();
  record.flags = in.u16le();
  record.method = Method{in.u16le()};
  record.dosTime.time = in.u16le();
  record.dosTime.date = in.u16le();
  record.crc = in.u32le();
  record.compressedSize = in.u32le();
  record.size = in.u32le();
  const uint16_t nameSize = in.u16le();
  const uint16_t extraSize = in.u16le();
  const uint16_t commentSize = in.u16le();
  in.skip(2);
  record.isText = in.u16le() & 1;
  record.externalAttributes = in.u32le();
  record.localOffset = in.u32le();
  record.name = in.text(nameSize);
  ByteReader fields{in.bytes(extraSize)};
  record.comment = in.text(commentSize);
  if (!in.ok()) return log.fail("Failed to access Nth central directory header.");

  // Some writers pad the extra area, so a field that is cut short only ends it.
  while (!fields.atEnd()) {
    const uint16_t id = fields.u16le();
    const ByteReader body{fields.bytes(fields.u16le())};
    if (fields.ok() && !readField(id, body, record)) return log.fail("The ZIP64 extra field is cut short.");
  }
  return record;
}

DataBuffer Record::localHeader(bool zip64) const {
  const uint64_t sizes[] = {size, compressedSize};
  const DataBuffer extra = extraFields(*this, {sizes, zip64 ? std::size(sizes) : 0});

  DataBuffer header;
  ByteWriter out{header};
  writeSharedFields(*this, zip64, extra.size(), out.u32le(localHeaderSignature));
  out.text(name).bytes(extra);
  return header;
}

DataBuffer Record::dataDescriptor(bool zip64) const {
  DataBuffer descriptor;
  ByteWriter out{descriptor};
  out.u32le(dataDescriptorSignature).u32le(crc);
  if (zip64) {
    out.u64le(compressedSize).u64le(size);
  } else {
    out.u32le(compressedSize).u32le(size);
  }
  return descriptor;
}

bool Record::appendCentral(bool forceZip64, DataBuffer& directory) const {
  const uint64_t values[] = {size, compressedSize, localOffset};
  const bool zip64 = forceZip64 || std::max({size, compressedSize, localOffset}) >= max32;
  const DataBuffer extra = extraFields(*this, {values, zip64 ? std::size(values) : 0});
  if (std::max({name.size(), comment.size(), extra.size()}) > max16) return false;

  ByteWriter out{directory};
  out.u32le(centralHeaderSignature).u8(madeByVersion).u8(host);
  writeSharedFields(*this, zip64, extra.size(), out);
  out.u16le(comment.size()).u16le(0).u16le(isText).u32le(externalAttributes);
  out.u32le(zip64 ? max32 : localOffset).text(name).bytes(extra).text(comment);
  return true;
}

}  // namespace quorvan::zip
