/*
 * Reads and changes the properties of one archive entry in place, in the ZipSystem that holds it;
 * the object itself caches nothing. Apart from GetDt, the work ends up in withEntry, which locks
 * the system, looks the id up anew and, if there is no such entry, skips the lambda and returns a
 * default value. Setters therefore do nothing for a missing entry and report nothing. GetDt uses
 * ZipCall and find instead, because it has a log to fail into.
 */
#include "archive/zip/cls_zip_entry.h"
#include "archive/zip/zip_call.h"
#include "basics/cls_date_time.h"
#include "core/hex.h"
#include "files/time/date_parser.h"

namespace quorvan {
namespace {

// Above zip::max32 the answer is -1, and the 64-bit property has to be asked for the length.
int lengthAsInt(uint64_t length) {
  return length > zip::max32 ? -1 : static_cast<int>(length);
}

QuorvanSysTime localTimeOf(const ZipEntry& entry) {
  return QuorvanSysTime::fromUnixTime(entry.modificationTime()).toLocalSysTime();
}

}  // namespace

XString ClsZipEntry::get_Comment() const {
  return withEntry([](const ZipEntry& entry) { return XString{entry.comment}; });
}

void ClsZipEntry::put_Comment(const XString& comment) {
  withEntry([&](ZipEntry& entry) {
    entry.comment = comment.getUtf8();
    // The flag covers name and comment together: once it is set, get_FileNameHex shows the bytes
    // of the current name and no longer those in the record.
    entry.hasNewText = true;
  });
}

int64_t ClsZipEntry::get_CompressedLength64() const {
  return withEntry([](const ZipEntry& entry) { return entry.record.compressedSize; });
}

int64_t ClsZipEntry::get_UncompressedLength64() const {
  return withEntry([](const ZipEntry& entry) { return entry.record.size; });
}

int ClsZipEntry::get_CompressionLevel() const {
  return withEntry([](const ZipEntry& entry) { return entry.level; });
}

void ClsZipEntry::put_CompressionLevel(int level) {
  // 12 becomes 9 and -3 becomes 0. Unlike ClsZip::SetCompressionLevel, level 0 leaves the method
  // as it is.
  withEntry([&](ZipEntry& entry) { entry.level = std::clamp(level, 0, 9); });
}

int ClsZipEntry::get_CompressionMethod() const {
  return withEntry([](const ZipEntry& entry) { return static_cast<int>(entry.method); });
}

void ClsZipEntry::put_CompressionMethod(int method) {
  withEntry([&](ZipEntry& entry) { entry.method = static_cast<zip::Method>(method); });
}

int ClsZipEntry::get_Crc() const {
  return withEntry([](const ZipEntry& entry) { return entry.record.crc; });
}

int ClsZipEntry::get_EncryptionKeyLen() const {
  // Zero means no AES, not no encryption: an entry under ZipCrypto has no AES field and gives 0
  // too.
  return withEntry([](const ZipEntry& entry) { return entry.record.aes ? entry.record.aes->keyBits() : 0; });
}

int ClsZipEntry::get_EntryType() const {
  return withEntry([](const ZipEntry& entry) { return static_cast<int>(entry.kind); });
}

XString ClsZipEntry::get_FileDateTimeStr() const {
  return withEntry(
      [](const ZipEntry& entry) { return XString{_qvDateParser::generateDateRFC822(localTimeOf(entry))}; });
}

void ClsZipEntry::put_FileDateTimeStr(const XString& date) {
  withEntry([&](ZipEntry& entry) {
    LogNull quiet;
    // A date that cannot be parsed leaves the old time in place, without an error.
    if (const auto time = _qvDateParser::parseRfc822Date(date, quiet)) entry.modified = time->toUnixTime64();
  });
}

XString ClsZipEntry::get_FileName() const {
  return withEntry([](const ZipEntry& entry) { return XString{entry.name}; });
}

void ClsZipEntry::put_FileName(const XString& name) {
  withEntry([&](ZipEntry& entry) { m_system->rename(entry, name); });
}

XString ClsZipEntry::get_FileNameHex() const {
  return withEntry([](const ZipEntry& entry) {
    return XString{toHex(asBytes(entry.hasNewText ? entry.name : entry.record.name))};
  });
}

bool ClsZipEntry::get_IsDirectory() const {
  return withEntry([](const ZipEntry& entry) { return entry.isDirectory; });
}

bool ClsZipEntry::get_TextFlag() const {
  // A flag that was never set reads the same as one set to false.
  return withEntry([](const ZipEntry& entry) { return entry.textFlag.value_or(false); });
}

void ClsZipEntry::put_TextFlag(bool isText) {
  withEntry([&](ZipEntry& entry) { entry.textFlag = isText; });
}

int ClsZipEntry::get_CompressedLength() const {
  return lengthAsInt(get_CompressedLength64());
}

int ClsZipEntry::get_UncompressedLength() const {
  return lengthAsInt(get_UncompressedLength64());
}

Ref<ClsDateTime> ClsZipEntry::GetDt() {
  ZipCall call{*this, *m_system, "GetDt"};
  // The pointer leads into the system, so the lock that ZipCall holds must last until the time has
  // been read from it.
  const ZipEntry* entry = find(call.log());
  return entry ? makeRef<ClsDateTime>(localTimeOf(*entry)) : nullptr;
}

void ClsZipEntry::SetDt(ClsDateTime& time) {
  withEntry([&](ZipEntry& entry) { entry.modified = time.getSysTime().toUnixTime64(); });
}

}  // namespace quorvan
