/*
 * Turns a central directory record into an entry with readable text, and delivers the entry's
 * bytes from the mapped archive, from memory or from a file. For a mapped entry, locateData()
 * first checks the local header and the bounds; the bytes then pass through a cipher if there is
 * one, through the decoder, and through a check of size and CRC on their way to the output. The
 * record keeps the stored bytes of the name next to the decoded text, because the local header is
 * compared with them. Output is written while the checks still run, so a failed call can leave
 * part of the data behind.
 */
#include "archive/zip/zip_entry.h"

#include "archive/zip/zip_ciphers.h"
#include "archive/zip/zip_codecs.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "crypto/hash/crc32.h"
#include "files/fs/file_info.h"
#include "files/io/file_source.h"
#include "files/io/memory_data.h"
#include "files/io/memory_output.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

using zip::EntryCipher;
using zip::Record;

// Programs on Unix write UTF-8 without always saying so. A name that is not text in its charset fails: read
// with bytes lost or replaced, it could name another entry, which would be written over.
std::optional<std::string> decodeStored(const std::string& stored, bool flaggedUtf8, bool mayBeUtf8,
                                        int oemCodePage, std::string_view what, LogBase& log) {
  // ASCII needs no charset, so such a name passes whatever the flag or the code page says.
  if (is7bit(stored)) return stored;
  if (flaggedUtf8) {
    if (isUtf8Text(stored)) return stored;
    log.logError(std::string{what} + " is flagged as UTF-8, but is not UTF-8 text.");
    log.logData("Charset", "utf-8");
    return std::nullopt;
  }
  // The bytes C3 A9 are taken as one UTF-8 character here, while a lone 82 is not valid UTF-8 and
  // goes on to the code page.
  if (mayBeUtf8 && isUtf8Text(stored)) return stored;

  XString text;
  if (appendWholeText(asBytes(stored), oemCodePage, text)) return std::string{text.getUtf8()};
  log.logError(std::string{what} + " is not text in the OEM code page.");
  log.logDataLong("OemCodePage", oemCodePage);
  return std::nullopt;
}

std::optional<std::string> decodeText(const std::string& stored, const Record& record, int oemCodePage,
                                      LogBase& log) {
  return decodeStored(stored, record.flags & zip::flag::utf8, record.host == zip::unixHost, oemCodePage,
                      "The entry's name or comment", log);
}

std::optional<DataBuffer> readBytes(const MemoryData& image, uint64_t address, size_t count, LogBase& log) {
  DataBuffer bytes;
  // A count of zero gives an empty buffer without a read, so an empty name is no failure.
  if (count != 0 && !image.readAt(address, bytes.extend(count), log)) return std::nullopt;
  return bytes;
}

// Where the stored bytes begin. The local header must name the entry as the central directory does, and the
// data must stop before the next entry begins, or one header could stand for many entries: a few kilobytes
// that extract to gigabytes (Info-ZIP's "overlapped components").
std::optional<uint64_t> locateData(const ZipEntry& entry, LogBase& log) {
  const Record& record = entry.record;
  const auto header = readBytes(*entry.image, record.localOffset, zip::localHeaderSize, log);
  if (!header) return log.fail("Failed to read the local file header.");

  ByteReader in{*header};
  if (in.u32le() != zip::localHeaderSignature) return log.fail("Did not find local file header signature.");
  // The signature and these 22 bytes make 26, the place of the name's length; the length of the
  // extra field follows. The sizes in the local header are passed over: those of the central
  // directory count.
  in.skip(22);
  const uint64_t nameSize = in.u16le();
  const uint64_t start = record.localOffset + zip::localHeaderSize + nameSize + in.u16le();

  const auto localName = readBytes(*entry.image, record.localOffset + zip::localHeaderSize, nameSize, log);
  if (!localName) return log.fail("Failed to read the local file header.");
  if (asText(*localName) != record.name) {
    log.logData("localName", asText(*localName));
    return log.fail("The local header names another file than the central directory.");
  }

  const uint64_t imageSize = entry.image->getDataSize64();
  // Testing start first keeps the subtraction from wrapping. A sum would not do: start 100 plus a
  // compressedSize of 2^64 - 1 wraps to 99 and would pass.
  if (start > imageSize || record.compressedSize > imageSize - start) {
    return log.fail("The entry's data passes the end of the archive.");
  }
  // With the default limit of UINT64_MAX this cannot fail. Where another entry shares the local
  // header, the limit is localOffset itself, which lies before start, so the entry is refused.
  if (start > entry.dataLimit || record.compressedSize > entry.dataLimit - start) {
    return log.fail("The entry's data overlaps another entry (overlapped components, a possible zip bomb).");
  }
  return start;
}

// A cipher for each spelling of the password that fits the entry's header.
std::vector<std::unique_ptr<EntryCipher>> fittingCiphers(const ZipEntry& entry, uint64_t start,
                                                         const ZipSettings& settings, LogBase& log) {
  const XString& password = settings.decryptPassword;
  // Only the spellings that hold every character: one that lost some would open the archive of another
  // password.
  std::vector<DataBuffer> spellings;
  for (const int codePage :
       {_qvCharset{settings.pwdProtCharset.view()}.getCodePage(), settings.oemCodePage}) {
    DataBuffer bytes = DataBuffer::secure();
    if (appendTextAsBytes(password.view(), codePage, bytes)) spellings.push_back(std::move(bytes));
  }
  spellings.emplace_back(password.bytes()).setSecure();

  std::vector<std::unique_ptr<EntryCipher>> ciphers;
  for (auto spelling = spellings.begin(); spelling != spellings.end(); ++spelling) {
    // An ASCII password usually has the same bytes in all three spellings; it is then tried once.
    // Otherwise inflateMapped() would make a trial run between equal ciphers.
    if (std::find(spellings.begin(), spelling, *spelling) != spelling) continue;

    std::unique_ptr<EntryCipher> cipher = EntryCipher::create(entry.record);
    const std::optional<DataBuffer> header = readBytes(*entry.image, start, cipher->headerSize(), log);
    if (header && cipher->beginDecryption(*spelling, *header, log)) ciphers.push_back(std::move(cipher));
  }
  return ciphers;
}

bool decodeChecked(const Record& record, _qvDataSource& source, _qvOutput& output, _qvIoParams& io,
                   LogBase& log) {
  ZipCRC crc;
  uint64_t left = record.size;
  OutputFunction checked{[&](ByteView bytes) -> bool {
    // The test comes before the write, so the output never gets more than record.size bytes. With
    // a size of 10 and blocks of 6 and 5, the first leaves 4 and the second fails unwritten.
    if (bytes.size() > left) return log.fail("The entry is longer than its header says.");
    left -= bytes.size();
    crc.moreData(bytes);
    return output.writeBytes(bytes, io, log);
  }};

  // An entry without stored bytes skips the decoder, and then passes the next test only if its
  // size is 0.
  if (source.getSize() != 0 && !zip::decompress(record, source, checked, io, log)) return false;
  if (left != 0) return log.fail("The entry is shorter than its header says.");
  if (record.hasCrc() && crc.endStream() != record.crc) return log.fail("The CRC of the entry is wrong.");
  return true;
}

bool decrypt(const ZipEntry& entry, uint64_t start, EntryCipher& cipher, _qvOutput& output, _qvIoParams& io,
             LogBase& log) {
  // The stored bytes are header, data and trailer in that order. With 100 bytes, a header of 18
  // and a trailer of 10, the data is the 72 bytes from start + 18, and the trailer stands at start
  // + 90.
  const uint64_t overhead = cipher.headerSize() + cipher.trailerSize();
  if (entry.record.compressedSize < overhead) return log.fail("The encrypted entry is cut short.");

  const uint64_t size = entry.record.compressedSize - overhead;
  start += cipher.headerSize();
  MemDataObjSource source{*entry.image, start, size};
  source.setTransform(&cipher);

  // The trailer also covers whatever the decoder leaves unread.
  OutputNull unread;
  // Decoding comes first and the drain second, both through the same source, so that the cipher
  // has seen all 72 bytes of such an entry before its trailer is compared.
  if (!decodeChecked(entry.record, source, output, io, log) || !source.copyToOutput(unread, io, log))
    return false;

  const std::optional<DataBuffer> trailer = readBytes(*entry.image, start + size, cipher.trailerSize(), log);
  if (trailer && constantTimeEqual(*trailer, cipher.trailer())) return true;
  return log.fail("The authentication code of the entry is wrong.");
}

bool inflateMapped(const ZipEntry& entry, _qvOutput& output, const ZipSettings& settings, _qvIoParams& io,
                   LogBase& log) {
  const std::optional<uint64_t> start = locateData(entry, log);
  if (!start) return false;

  const Record& record = entry.record;
  // Either sign of encryption leads to the ciphers; the plain path needs both to be missing.
  if (!record.isEncrypted() && !record.aes) {
    MemDataObjSource source{*entry.image, *start, record.compressedSize};
    return decodeChecked(record, source, output, io, log);
  }
  if (record.flags & zip::flag::strongEncryption)
    return log.fail("PKWARE strong encryption is not supported.");

  auto ciphers = fittingCiphers(entry, *start, settings, log);
  if (ciphers.empty()) return log.fail("The password is incorrect.");

  // Where several spellings fit by chance, a trial run tells the right one.
  size_t chosen = 0;
  // The last candidate gets no trial, since it is the only one left when the others fail. With
  // three ciphers, 0 and 1 are tried and 2 goes straight to the output; with one, the loop does
  // not run. The trials log nothing, so a wrong guess leaves no error behind.
  for (; chosen + 1 < ciphers.size(); ++chosen) {
    OutputNull nowhere;
    LogNull quiet;
    if (!decrypt(entry, *start, *ciphers[chosen], nowhere, io, quiet)) continue;
    // The trial has used up the cipher's state, so the ciphers are built anew. The same input
    // gives them in the same order, and chosen still points to the right one.
    ciphers = fittingCiphers(entry, *start, settings, log);
    break;
  }
  return chosen < ciphers.size() && decrypt(entry, *start, *ciphers[chosen], output, io, log);
}

}  // namespace

// No flag marks it; this module writes it in UTF-8.
std::optional<std::string> decodeArchiveComment(const std::string& stored, int oemCodePage, LogBase& log) {
  return decodeStored(stored, false, true, oemCodePage, "The archive's comment", log);
}

std::optional<ZipEntry> ZipEntry::fromRecord(Record record, std::shared_ptr<const MemoryData> image,
                                             int oemCodePage, LogBase& log) {
  // The Unicode path field is UTF-8.
  if (record.unicodeName && !isUtf8Text(*record.unicodeName)) {
    log.logError("The entry's Unicode path is not UTF-8 text.");
    log.logData("Charset", "utf-8");
    return std::nullopt;
  }
  // The Unicode path wins over the plain name, which is then not decoded at all, so bytes that do
  // not fit the code page do no harm there. The comment is decoded in either case.
  const auto name =
      record.unicodeName ? record.unicodeName : decodeText(record.name, record, oemCodePage, log);
  const auto comment = name ? decodeText(record.comment, record, oemCodePage, log) : std::nullopt;
  // A failed name leaves the comment empty too, so this one test covers both.
  if (!comment) return std::nullopt;

  ZipEntry entry;
  entry.kind = Kind::Mapped;
  entry.setName(*name);
  entry.comment = *comment;
  // setName() has just set this to true. The text still comes from the record, and the entry
  // writer may keep the stored bytes.
  entry.hasNewText = false;
  entry.isDirectory = entry.name.ends_with('/') || (record.externalAttributes & fileAttribute::directory);
  entry.textFlag = record.isText;
  entry.method = record.method;
  // The record is moved last, after its fields have been read.
  entry.record = std::move(record);
  entry.image = std::move(image);
  return entry;
}

void ZipEntry::setName(std::string_view newName) {
  name = newName;
  // So "a\b.txt" becomes "a/b.txt", and the test for a trailing slash sees one kind of separator.
  replaceChar(name, '\\', '/');
  hasNewText = true;
}

void ZipEntry::setData(DataBuffer bytes) {
  kind = Kind::Data;
  modified = QuorvanFileTime::getCurrentGmt().unixTime;
  record.size = record.compressedSize = bytes.size();
  // The CRC must be taken before the bytes are moved away below.
  record.crc = ZipCRC::getCRC(bytes);
  record.aes.reset();
  data = std::make_shared<const DataBuffer>(std::move(bytes));
  image.reset();
}

int64_t ZipEntry::modificationTime() const {
  // The most exact source comes first. The DOS time has steps of two seconds and no time zone, so
  // it is read as local time.
  if (modified) return *modified;
  if (record.unixTime) return *record.unixTime;

  QuorvanSysTime time = QuorvanSysTime::fromDosDateTime(record.dosTime);
  time.isLocal = true;
  return time.toUnixTime64();
}

bool ZipEntry::inflateTo(_qvOutput& output, const ZipSettings& settings, _qvIoParams& io,
                         LogBase& log) const {
  // A directory has no bytes, whatever its kind, and succeeds without touching the output. For the
  // Data kind, data must be set.
  if (isDirectory) return true;
  if (kind == Kind::Mapped) return inflateMapped(*this, output, settings, io, log);
  if (kind == Kind::Data) return output.writeBytes(*data, io, log);

  _qvFileDataSource file;
  return file.openDataSourceFile(path, log) && file.copyToOutput(output, io, log);
}

bool ZipEntry::copyStoredTo(_qvOutput& output, _qvIoParams& io, LogBase& log) const {
  const std::optional<uint64_t> start = locateData(*this, log);
  // These are the bytes as they lie in the archive, with the cipher's header and trailer, which
  // compressedSize includes. Nothing is decoded, so neither CRC nor password is checked.
  return start && MemDataObjSource{*image, *start, record.compressedSize}.copyToOutput(output, io, log);
}

// A header check alone passes one wrong password in 256 (traditional PKWARE) or in 65,536 (AES): the password
// is only taken once the entry decrypts whole, with its CRC and authentication code right.
bool ZipEntry::acceptsPassword(const ZipSettings& settings, LogBase& log) const {
  const std::optional<uint64_t> start = locateData(*this, log);
  if (!start) return false;

  // Candidates are tried until one decrypts whole; the failures before it are logged, unlike the
  // trials in inflateMapped().
  for (const auto& cipher : fittingCiphers(*this, *start, settings, log)) {
    OutputNull nowhere;
    _qvIoParams io;
    if (decrypt(*this, *start, *cipher, nowhere, io, log)) return true;
  }
  return false;
}

}  // namespace quorvan
