/*
 * Writes entries one after another to a buffered output, and gathers their central records in
 * m_directory. write() first fills m_record from the entry, then either copies the stored bytes or
 * encodes the data anew. Encoding writes a provisional local header, runs the data through
 * compressor and cipher while it counts and checksums the plain bytes, and then patches the header
 * with the results. Both ways end in finishEntry(). m_record describes the entry as it will be
 * written, while entry.record still describes the old bytes, which recode() needs to read them.
 */
#include "archive/zip/zip_entry_writer.h"

#include "archive/zip/zip_ciphers.h"
#include "archive/zip/zip_codecs.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "crypto/hash/crc32.h"
#include "files/fs/file_info.h"
#include "files/io/file_source.h"
#include "files/io/memory_output.h"
#include "files/io/memory_source.h"
#include "text/convert/encoding_convert.h"

namespace quorvan::zip {
namespace {

constexpr size_t flushThreshold = 256 * 1024;
constexpr uint16_t aesVersion = 51;
constexpr uint32_t regularFileType = 0100000;
constexpr uint32_t directoryType = 0040000;
// From this size on, data that grows under compression might pass 4 GiB.
constexpr uint64_t zip64Threshold = max32 - max32 / 8;

uint32_t attributesOf(bool isDirectory, uint32_t permissions) {
  if (isDirectory) return (directoryType | permissions) << 16 | fileAttribute::directory;
  const bool isWritable = permissions & platform::ownerWritePermission;
  // The Unix mode goes into the upper 16 bits: a file with 0644 gives 0100644 << 16, or
  // 0x81A40000. With 0444 the read-only attribute is added in the lower half.
  return (regularFileType | permissions) << 16 | (isWritable ? 0 : fileAttribute::readOnly);
}

// Nothing if the code page lacks a character.
std::optional<std::string> inCodePage(const std::string& text, int codePage) {
  if (is7bit(text)) return text;
  const DataBuffer bytes = textToBytes(text, codePage);
  // A character that the code page lacks does not survive the way there and back, so the
  // comparison finds the loss.
  return bytesToText(bytes, codePage) == text ? std::optional<std::string>{bytes.text()} : std::nullopt;
}

std::string extensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? "" : toLowerAscii(name.substr(dot + 1));
}

// ZipCrypto takes the password in the OEM code page, unless that would lose characters.
DataBuffer passwordFor(const Record& record, const ZipSettings& settings) {
  DataBuffer bytes = textToBytes(settings.encryptPassword, settings.oemCodePage);
  bytes.setSecure();

  XString decoded = bytesToText(bytes, settings.oemCodePage);
  decoded.setSecure();
  // AES takes the password's own bytes in any case. Reading tries both spellings, in
  // fittingCiphers().
  if (record.aes || decoded.view() != settings.encryptPassword.view()) {
    bytes.secureClear();
    bytes.append(settings.encryptPassword.bytes());
  }
  return bytes;
}

}  // namespace

bool PatchableOutput::patch(uint64_t at, ByteView bytes, _qvIoParams& io, LogBase& log) {
  // With 300000 bytes flushed, position 310000 is index 10000 of m_pending, while 299000 needs a
  // seek in the target. The bytes must lie wholly on one side; a block appended in one call does,
  // because a flush takes all that is pending.
  if (at >= m_flushed) {
    copyBytes(bytes, m_pending.data() + (at - m_flushed));
    return true;
  }
  // The second seek returns to the end of the flushed bytes, where the next flush must go on.
  return m_target.seekAbsolute(m_origin + at, log) && m_target.writeBytes(bytes, io, log) &&
         m_target.seekAbsolute(m_origin + m_flushed, log);
}

bool PatchableOutput::flush(_qvIoParams& io, LogBase& log) {
  if (!m_target.writeBytes(m_pending, io, log)) return false;
  m_flushed += m_pending.size();
  m_pending.clear();
  return true;
}

bool PatchableOutput::_writeBytes(ByteView bytes, _qvIoParams& io, LogBase& log) {
  m_pending.append(bytes);
  // What stays below the threshold remains in memory until flush() is called, so the target is
  // incomplete before that.
  return m_pending.size() < flushThreshold || flush(io, log);
}

EntryWriter::Outcome EntryWriter::write(const ZipEntry& entry) {
  // This must come first: canCopy() compares the new check byte with the old one, and the later
  // steps build on m_record.
  describe(entry);
  if (entry.kind == ZipEntry::Kind::File && !entry.isDirectory) return encodeFile(entry);

  _qvMemoryDataSource data{entry.data ? entry.data->view() : ByteView{}};
  const bool written = entry.kind != ZipEntry::Kind::Mapped ? encodeSource(entry, data)
                       : canCopy(entry)                     ? copy(entry)
                                                            : recode(entry);
  return written ? Outcome::Written : Outcome::Failed;
}

bool EntryWriter::canCopy(const ZipEntry& entry) const {
  // A changed level does not count, and neither does a new name: copy() writes a fresh local
  // header in front of the old data.
  if (entry.method != entry.record.method) return false;

  // A ZipCrypto header may depend on the entry's time.
  const bool breaksHeader = entry.record.usesZipCrypto() && m_record.checkByte() != entry.record.checkByte();
  return !m_options.encryptionChanged && !breaksHeader;
}

void EntryWriter::describe(const ZipEntry& entry) {
  // For a mapped entry this carries over the CRC, the sizes and the flags, which copy() relies on.
  m_record = entry.record;
  m_record.localOffset = m_output.offset();
  m_record.isText = entry.textFlag.value_or(m_settings.textFlag);
  if (entry.kind != ZipEntry::Kind::Mapped && m_record.externalAttributes == 0) {
    m_record.externalAttributes = attributesOf(entry.isDirectory, entry.isDirectory ? 0755 : 0644);
  }

  if (entry.modified) {
    m_record.dosTime = QuorvanSysTime::fromUnixTime(*entry.modified).toLocalSysTime().toDosDateTime();
    // The field has 32 bits without a sign, so a time before 1970 becomes 0 and one too late
    // becomes the largest value.
    m_record.unixTime = static_cast<uint32_t>(std::clamp<int64_t>(*entry.modified, 0, max32));
  }
  if (entry.hasNewText) encodeTexts(entry);
}

void EntryWriter::encodeTexts(const ZipEntry& entry) {
  const std::string name = entry.isDirectory && !entry.name.ends_with('/') ? entry.name + '/' : entry.name;
  const std::optional<std::string> oemName = inCodePage(name, m_settings.oemCodePage);
  const std::optional<std::string> oemComment = inCodePage(entry.comment, m_settings.oemCodePage);
  // One flag covers both texts, so if either does not fit the code page, both are written in
  // UTF-8.
  const bool isUtf8 = m_settings.oemCodePage == codepage::kUtf8 || !oemName || !oemComment;

  m_record.flags = isUtf8 ? m_record.flags | flag::utf8 : m_record.flags & ~flag::utf8;
  m_record.name = isUtf8 ? name : *oemName;
  m_record.comment = isUtf8 ? entry.comment : *oemComment;
  // A Unicode name left from the old record would win over the new name when the archive is read.
  m_record.unicodeName.reset();

  // Readers expect a code page only from DOS, and need not guess which if the Unicode name is there too.
  if (m_record.name != name) m_record.unicodeName = name;
  // Under a Unix host, decodeText() might take code page bytes for UTF-8. A pure ASCII text is the
  // same in both and leaves the host alone.
  if (m_record.name != name || m_record.comment != entry.comment) m_record.host = dosHost;
}

void EntryWriter::chooseEncoding(const ZipEntry& entry, int level) {
  // The size must be known by now, which is why encodeFile() sets it beforehand.
  const bool isStored = entry.isDirectory || m_record.size == 0 || level == 0 ||
                        m_settings.noCompressExtensions.contains(extensionOf(entry.name));
  // The old encryption and descriptor bits must go, as they describe the old data; the UTF-8 bit
  // belongs to the texts that describe() has settled.
  m_record.flags &= flag::utf8;
  m_record.aes.reset();
  selectMethod(isStored ? Method::Stored : entry.method, m_record);
  if (entry.isDirectory || m_settings.encryption == ZipEncryption::None) return;

  m_record.flags |= flag::encrypted;
  if (m_settings.encryption == ZipEncryption::Aes) {
    m_record.aes = AesField{.strength = m_settings.aesStrength()};
    // selectMethod() has set the version for the method, and AES may only raise it.
    m_record.versionNeeded = std::max(m_record.versionNeeded, aesVersion);
  } else {
    // With a descriptor, the cipher's header does not need the CRC beforehand.
    m_record.flags |= flag::dataDescriptor;
  }
}

bool EntryWriter::copy(const ZipEntry& entry) {
  // The sizes and the CRC are known here and stand in the local header. With ZipCrypto the flag
  // has to stay, because it decides whether readers check the cipher's header against the time or
  // the CRC.
  if (!m_record.usesZipCrypto()) m_record.flags &= ~flag::dataDescriptor;
  const bool zip64 = m_options.forceZip64 || std::max(m_record.size, m_record.compressedSize) >= max32;
  return m_output.writeBytes(m_record.localHeader(zip64), m_io, m_log) &&
         entry.copyStoredTo(m_output, m_io, m_log) && !m_io.consumeProgress(m_record.size, m_log) &&
         finishEntry(zip64);
}

EntryWriter::Outcome EntryWriter::encodeFile(const ZipEntry& entry) {
  _qvFileDataSource file;
  // A listed file is read only when the archive is written, and by then something else may stand there.
  if (!file.openDataSourceFile(entry.path, m_log)) {
    // These outcomes come before anything is written, so the output is still as it was. A failure
    // later on can leave part of the entry there.
    if (file.getOpenError() == OpenError::NotFound) return Outcome::NotFound;
    if (file.getSystemError() == std::errc::operation_not_supported) return Outcome::NotRegular;
    return file.getOpenError() == OpenError::AccessDenied ? Outcome::AccessDenied : Outcome::Failed;
  }

  const std::optional<platform::FileStatus> status = file.getStatus();
  if (!status) return Outcome::Failed;
  // The size is an estimate that decides on storing and on ZIP64; encode() replaces it with the
  // bytes it has counted.
  m_record.size = status->size;
  m_record.externalAttributes = attributesOf(false, status->permissions);
  return encodeSource(entry, file) ? Outcome::Written : Outcome::Failed;
}

bool EntryWriter::encodeSource(const ZipEntry& entry, _qvDataSource& source) {
  return encode(entry, [&](int level, const ByteObserver& observer, _qvOutput& output) {
    source.setObserver(observer);
    source.setProgressMode(true);
    return m_encoders.compress(m_record.method, level, source, output, m_io, m_log);
  });
}

bool EntryWriter::recode(const ZipEntry& entry) {
  return encode(entry, [&](int level, const ByteObserver& observer, _qvOutput& output) {
    const auto produce = [&](_qvOutput& encoder) {
      // The decoder writes into this output, which shows the plain bytes to the observer and hands
      // them on to the encoder, so the entry need not be held in memory whole.
      OutputFunction plain{[&](ByteView bytes) { return encoder.writeBytes(bytes, m_io, m_log); }};
      plain.setObserver(observer);
      plain.setProgressMode(true);
      return entry.inflateTo(plain, m_settings, m_io, m_log);
    };
    return m_encoders.compress(m_record.method, level, produce, output, m_io, m_log);
  });
}

bool EntryWriter::encode(const ZipEntry& entry, const Compressor& compressor) {
  const int level = entry.level == ZipSettings::defaultLevel ? m_settings.level : entry.level;
  chooseEncoding(entry, level);
  // The choice is made before the final sizes are known and must hold to the end, since it changes
  // the length of the header. The threshold is about 3.5 GiB, so a file of 3.6 GiB gets the 64-bit
  // fields from the start.
  const bool zip64 = m_options.forceZip64 || m_record.size >= zip64Threshold;
  if (!m_output.writeBytes(m_record.localHeader(zip64), m_io, m_log)) return false;

  ZipCRC crc;
  uint64_t size = 0;
  const auto measure = [&](ByteView bytes) {
    crc.moreData(bytes);
    size += bytes.size();
  };
  const uint64_t dataStart = m_output.offset();
  if (!writeData(compressor, level, measure)) return false;

  m_record.crc = m_record.hasCrc() ? crc.endStream() : 0;
  m_record.size = size;
  // The count begins behind the local header, so it includes the cipher's header and trailer.
  m_record.compressedSize = m_output.offset() - dataStart;
  // The patched header must be as long as the first one, or it would run into the data; it is too
  // late to add the 64-bit fields.
  if (!zip64 && std::max(m_record.size, m_record.compressedSize) >= max32) {
    return m_log.fail("The file grew beyond 4 GiB while it was read.");
  }
  return m_output.patch(m_record.localOffset, m_record.localHeader(zip64), m_io, m_log) && finishEntry(zip64);
}

bool EntryWriter::writeData(const Compressor& compressor, int level, const ByteObserver& observer) {
  if (!m_record.isEncrypted()) return compressor(level, observer, m_output);

  const std::unique_ptr<EntryCipher> cipher = EntryCipher::create(m_record);
  const std::optional<DataBuffer> header = cipher->beginEncryption(passwordFor(m_record, m_settings), m_log);
  OutputFunction encrypted{[&](ByteView bytes) { return m_output.writeBytes(bytes, m_io, m_log); }};
  encrypted.setTransform(cipher.get());
  // The order matters: the header goes out unencrypted, then the data through the cipher, and the
  // trailer is asked for once the compressor has finished.
  return header && m_output.writeBytes(*header, m_io, m_log) && compressor(level, observer, encrypted) &&
         m_output.writeBytes(cipher->trailer(), m_io, m_log);
}

bool EntryWriter::finishEntry(bool zip64) {
  // The same zip64 choice goes to the local header, the central record and the descriptor, whose
  // sizes are 8 bytes wide with it and 4 without.
  if (!m_record.appendCentral(zip64, m_directory))
    return m_log.fail("The entry's name or comment is too long.");
  ++m_entryCount;
  return !(m_record.flags & flag::dataDescriptor) ||
         m_output.writeBytes(m_record.dataDescriptor(zip64), m_io, m_log);
}

}  // namespace quorvan::zip
