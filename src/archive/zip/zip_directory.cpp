/*
 * Finds the central directory by working back from the end of the archive, and builds the closing
 * records for a new one. find() locates the plain end record, lets readZip64Records() replace its
 * count, size and offset with the 64-bit ones, and then checks them against the space in front of
 * the end records. The stored offset is left as it stands, so the directory really begins at
 * offset + prefixSize.
 */
#include "archive/zip/zip_directory.h"

#include "archive/zip/zip_record.h"
#include "core/byte_writer.h"
#include "core/log_base.h"
#include "files/io/memory_data.h"

namespace quorvan::zip {
namespace {

constexpr std::string_view endSignature = "PK\5\6";
constexpr std::string_view zip64EndSignature = "PK\6\6";
constexpr std::string_view locatorSignature = "PK\6\7";
constexpr std::string_view centralSignature = "PK\1\2";
constexpr size_t smallestArchive = 16;
constexpr size_t endRecordSize = 22;
constexpr size_t locatorSize = 20;
constexpr size_t zip64EndSize = 56;
// The comment's length has 16 bits, so with nothing behind the comment the end record begins at
// most 22 + 65535 = 65557 bytes before the end, within these 66560.
constexpr size_t searchWindow = 65536 + 1024;

// A reader of what follows the signature, if the record is there.
std::optional<ByteReader> recordAt(MemoryData& image, uint64_t address, size_t size,
                                   std::string_view signature) {
  LogNull quiet;
  ByteReader in{image.getMemData64(address, size, quiet).value_or(ByteView{})};
  return in.skipIf(asBytes(signature)) ? std::optional{in} : std::nullopt;
}

// Fills in what the plain record had no room for, and returns where the directory ends.
uint64_t readZip64Records(MemoryData& image, uint64_t endAddress, DirectoryLocation& location, LogBase& log) {
  if (endAddress < locatorSize + zip64EndSize) return endAddress;
  std::optional<ByteReader> locator =
      recordAt(image, endAddress - locatorSize, locatorSize, locatorSignature);
  if (!locator) return endAddress;
  locator->skip(4);

  // Behind a program in front of the archive, the record is not where the locator says.
  for (const uint64_t address : {locator->u64le(), endAddress - locatorSize - zip64EndSize}) {
    std::optional<ByteReader> in = recordAt(image, address, zip64EndSize, zip64EndSignature);
    if (!in) continue;

    log.logInfo("Found Zip64 end-of-central-dir-record.");
    // Passes over the record's own size (8 bytes), two versions (4), two disk numbers (8) and the
    // entry count of this disk (8).
    in->skip(28);
    location.entryCount = in->u64le();
    location.size = in->u64le();
    location.offset = in->u64le();
    // The directory ends where this record begins, not at the plain one, and find() measures the
    // room for it from here.
    return address;
  }
  return endAddress;
}

}  // namespace

std::optional<DirectoryLocation> DirectoryLocation::find(MemoryData& image, LogBase& log) {
  const uint64_t imageSize = image.getDataSize64();
  if (imageSize < smallestArchive) return log.fail("Zip to small to be an actual .zip archive.");

  const uint64_t windowStart = imageSize - std::min<uint64_t>(imageSize, searchWindow);
  const std::optional<ByteView> window = image.getMemData64(windowStart, imageSize - windowStart, log);
  if (!window) return log.fail("Failed to read end chunk.");

  // The last match wins, and it must leave 22 bytes for the fixed part of the record. The position
  // counts from windowStart, not from the start of the image.
  const size_t found = asText(*window).rfind(endSignature, window->size() - endRecordSize);
  if (found == std::string_view::npos) return log.fail("Failed to find end-of-central-directory-record.");

  DirectoryLocation location;
  ByteReader in = ByteReader::at(*window, found + 8);
  const uint16_t onThisDisk = in.u16le();
  const uint16_t total = in.u16le();
  location.entryCount = onThisDisk ? onThisDisk : total;
  location.size = in.u32le();
  location.offset = in.u32le();
  const uint16_t commentSize = in.u16le();
  if (!in.ok()) return log.fail("Failed to read the end-of-central-dir-record.");
  location.comment = in.text(commentSize);
  if (!in.ok()) return log.fail("Failed to read the zip file comment.");

  const uint64_t end = readZip64Records(image, windowStart + found, location, log);
  if (location.offset > end) return log.fail("The central directory lies outside the archive.");

  const uint64_t room = end - location.offset;
  // With 1000 bytes in front, a stored offset of 5000, a size of 300 and an end at 6300, the room
  // is 1300; the signature stands at 6000 but not at 5000, so the prefix is 1000. Without such a
  // shift, the size becomes the whole room, whatever the record said.
  if (location.size < room && recordAt(image, end - location.size, 4, centralSignature) &&
      !recordAt(image, location.offset, 4, centralSignature)) {
    location.prefixSize = room - location.size;
  }
  location.size = room - location.prefixSize;
  log.logDataLong("numCentralDirEntries", location.entryCount);
  return location;
}

DataBuffer DirectoryLocation::endRecords(bool forceZip64, LogBase& log) const {
  // The switch needs no reason.
  if (!forceZip64 && entryCount > max16) {
    log.logInfo("Need ZIP64 extension because dirCount > 65535");
  } else if (!forceZip64 && offset >= max32) {
    log.logInfo("Need ZIP64 extension because offset to central directory too large for 32-bit.");
  }

  DataBuffer records;
  ByteWriter out{records};
  if (forceZip64 || entryCount > max16 || offset >= max32 || size >= max32) {
    // The size field leaves out the signature and itself: 56 - 12 = 44.
    out.text(zip64EndSignature).u64le(zip64EndSize - 12).u16le(zip64Version).u16le(zip64Version).zeros(8);
    out.u64le(entryCount).u64le(entryCount).u64le(size).u64le(offset);
    // The 64-bit record is expected at offset + size, so these records must be written directly
    // behind the directory.
    out.text(locatorSignature).u32le(0).u64le(offset + size).u32le(1);
  }

  // A field at its limit sends the reader to the 64-bit record: 70000 entries are written as
  // 65535. When forced, all fields go to the limit, even the disk numbers.
  const auto capped = [&](uint64_t value, uint64_t limit) {
    return forceZip64 ? limit : std::min(value, limit);
  };
  out.text(endSignature).u16le(capped(0, max16)).u16le(capped(0, max16));
  out.u16le(capped(entryCount, max16)).u16le(capped(entryCount, max16));
  out.u32le(capped(size, max32)).u32le(capped(offset, max32)).u16le(comment.size()).text(comment);
  return records;
}

}  // namespace quorvan::zip
