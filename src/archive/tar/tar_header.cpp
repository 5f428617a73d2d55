/*
 * Turns a 512-byte TAR header block into a TarHeader and back, and lists headers as plain text or
 * XML. One table of offsets and sizes serves reading, writing and dumping, so the three agree on
 * the layout. parseBlock verifies the checksum before it uses any other number, then converts the
 * fields and joins prefix and name. toBlock fills a zeroed block and adds the checksum last. Names
 * stay raw archive bytes until appendXmlEntry passes them through tarNameText.
 */
#include "archive/tar/tar_header.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "core/xml_text.h"
#include "files/time/sys_time.h"
#include "runtime/cls_base.h"
#include "text/codecs/content_coding.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

using namespace std::string_view_literals;

struct Field {
  std::string_view label;
  size_t offset;
  size_t size;

  // The view spans the whole field, padding included, and points into the block, so it must not
  // outlive it.
  std::string_view in(const TarBlock& block) const { return asText(block).substr(offset, size); }
};

namespace field {
constexpr Field name{"name", 0, TarHeader::maxNameSize};
constexpr Field mode{"mode", 100, 8};
constexpr Field uid{"uid", 108, 8};
constexpr Field gid{"gid", 116, 8};
constexpr Field size{"size", 124, 12};
constexpr Field mtime{"mtime", 136, 12};
constexpr Field checksum{"chksum", 148, 8};
constexpr Field typeFlag{"typeflag", 156, 1};
constexpr Field linkName{"linkname", 157, TarHeader::maxNameSize};
constexpr Field magic{"magic", 257, 6};
constexpr Field version{"version", 263, 2};
constexpr Field userName{"uname", 265, 32};
constexpr Field groupName{"gname", 297, 32};
constexpr Field deviceMajor{"devmajor", 329, 8};
constexpr Field deviceMinor{"devminor", 337, 8};
constexpr Field prefix{"prefix", 345, TarHeader::maxPrefixSize};
// dumpFields prints in this order; a field left out here would be missing from the dump.
constexpr std::array all{name,     mode,  uid,     gid,      size,      mtime,       checksum,    typeFlag,
                         linkName, magic, version, userName, groupName, deviceMajor, deviceMinor, prefix};
}  // namespace field

// The trailing space fills the sixth byte of the magic field. The POSIX form has a NUL there,
// reads back as "ustar" and so compares unequal.
constexpr std::string_view gnuMagic = "ustar ";
constexpr uint8_t base256Marker = 0x80;

// A field filled to its end has no NUL: find then gives npos and the whole field is taken, as with
// a name of exactly 100 bytes.
std::string readText(const TarBlock& block, Field field) {
  const std::string_view text = field.in(block);
  return std::string{text.substr(0, text.find('\0'))};
}

// Big-endian two's complement, whose top bit is only a marker. Nothing if 64 bits cannot hold it.
std::optional<int64_t> readBase256(ByteView bytes) {
  // Bit 0x40 is the sign: a first byte of 0xFF gives 63 - 64 = -1, and 0x80 gives 0. A following
  // 0xFF keeps -1, as -256 + 255.
  int64_t value = (bytes[0] & 0x3F) - (bytes[0] & 0x40);
  for (const uint8_t byte : bytes.subspan(1)) {
    if (__builtin_mul_overflow(value, 256, &value)) return std::nullopt;
    // Cannot overflow, because the product is a multiple of 256 and its low eight bits are free.
    value += byte;
  }
  return value;
}

std::optional<int64_t> readNumber(const TarBlock& block, Field field) {
  const std::string_view text = field.in(block);
  // Tested first, because the octal check below would reject the marker byte. No octal digit,
  // space or NUL has this bit set.
  if (block[field.offset] & base256Marker) return readBase256(asBytes(text));
  // The sv suffix keeps the NUL in the set; a plain literal would end before it.
  if (text.find_first_not_of("01234567 \0"sv) != std::string_view::npos) return std::nullopt;
  return parseOctalUInt64(text);
}

// Some test releases of GNU tar wrote a large id in Base64.
std::optional<int64_t> readUserId(const TarBlock& block) {
  const std::string text = readText(block, field::uid);
  if (!text.starts_with('+')) return readNumber(block, field::uid);

  const DataBuffer bytes = ContentCoding::decodeBase64(text);
  // readBase256 reads its first byte unconditionally, so an empty decoding must not reach it.
  return bytes.empty() ? std::nullopt : readBase256(bytes);
}

// Early writers summed signed bytes.
template <class Byte>
int64_t checksumOf(const TarBlock& block) {
  int64_t sum = 0;
  // A byte 0xE9 adds 233 as uint8_t but -23 as int8_t.
  for (const uint8_t byte : block) sum += static_cast<Byte>(byte);
  // Counts the checksum field as eight spaces whatever it holds, by taking out each byte and
  // putting in 32. A zeroed block therefore sums to 256.
  for (const char byte : field::checksum.in(block)) sum += ' ' - static_cast<Byte>(byte);
  return sum;
}

void writeText(TarBlock& block, Field field, std::string_view text) {
  // Writes no terminator or padding: it relies on the block being zeroed, and a text as long as
  // the field ends without a NUL.
  copyBytes(asBytes(text.substr(0, field.size)), &block[field.offset]);
}

void writeNumber(TarBlock& block, Field field, uint64_t value) {
  // Octal must leave the last byte as a NUL, so an 8-byte field takes seven digits, up to 2097151.
  const std::string octal = intToOctal(value, field.size - 1);
  if (octal.size() < field.size) return writeText(block, field, octal);

  // The value fills the last eight bytes: 2097152 in an 8-byte field becomes 80 00 00 00 00 20 00
  // 00. The marker shares the top byte there, which is free because toBlock writes those fields
  // from 32-bit members.
  storeBe64(&block[field.offset + field.size - sizeof value], value);
  block[field.offset] |= base256Marker;
}

}  // namespace

std::optional<TarHeader> TarHeader::parseBlock(const TarBlock& block, LogBase& log) {
  // Comes before the checksum test, which would report a .zip file merely as a wrong checksum.
  if (asText(block).starts_with("PK\3\4")) return log.fail("This is a .zip archive, not a TAR archive.");

  const std::optional<int64_t> checksum = readNumber(block, field::checksum);
  // An unreadable checksum is an empty optional, which equals neither sum and so fails as well.
  if (checksum != checksumOf<uint8_t>(block) && checksum != checksumOf<int8_t>(block)) {
    return log.fail("The checksum of a TAR header is wrong.");
  }

  const std::optional<int64_t> size = readNumber(block, field::size);
  // A negative size would become a huge count in the cast to uint64_t below.
  if (!size || *size < 0) return log.fail("Invalid size, header is likely garbage.");

  const std::optional<int64_t> mode = readNumber(block, field::mode);
  const std::optional<int64_t> uid = readUserId(block);
  const std::optional<int64_t> gid = readNumber(block, field::gid);
  const std::optional<int64_t> mtime = readNumber(block, field::mtime);
  if (!mode || !uid || !gid || !mtime) return log.fail("A number in a TAR header is not valid.");

  TarHeader header;
  header.name = readText(block, field::name);
  header.linkName = readText(block, field::linkName);
  header.userName = readText(block, field::userName);
  header.groupName = readText(block, field::groupName);
  header.magic = readText(block, field::magic);
  header.version = readText(block, field::version);
  header.size = static_cast<uint64_t>(*size);
  header.mode = static_cast<uint32_t>(*mode);
  header.uid = static_cast<uint32_t>(*uid);
  header.gid = static_cast<uint32_t>(*gid);
  // A time before 1970 becomes 0 and one beyond 32 bits becomes the maximum, where a plain cast
  // would wrap.
  header.mtime = static_cast<uint32_t>(std::clamp<int64_t>(*mtime, 0, UINT32_MAX));
  header.typeFlag = field::typeFlag.in(block)[0];

  // In the place of the prefix, GNU tar keeps the times of an incremental archive.
  if (header.magic != gnuMagic) header.prefix = readText(block, field::prefix);
  header.fullPath = header.prefix.empty() ? header.name : header.prefix + '/' + header.name;
  return header;
}

TarBlock TarHeader::toBlock(bool gnuForm) const {
  TarBlock block{};
  writeText(block, field::name, name);
  writeNumber(block, field::mode, mode);
  writeNumber(block, field::uid, uid);
  writeNumber(block, field::gid, gid);
  writeNumber(block, field::size, size);
  writeNumber(block, field::mtime, mtime);
  writeText(block, field::typeFlag, {&typeFlag, 1});
  writeText(block, field::linkName, linkName);
  writeText(block, field::magic, gnuForm ? gnuMagic : "ustar");
  writeText(block, field::version, gnuForm ? " " : "00");
  // Cut one byte short of the field, so that a closing NUL remains, unlike in name and linkname.
  writeText(block, field::userName, userName.substr(0, field::userName.size - 1));
  writeText(block, field::groupName, groupName.substr(0, field::groupName.size - 1));
  // The GNU form leaves them empty but for a device.
  if (!gnuForm || typeFlag == tarType::charDevice || typeFlag == tarType::blockDevice) {
    writeNumber(block, field::deviceMajor, deviceMajor);
    writeNumber(block, field::deviceMinor, deviceMinor);
  }
  writeText(block, field::prefix, prefix);
  // Must come last, since it sums the other fields. Six digits suffice: 512 * 255 = 130560 is
  // 377000 in octal.
  writeText(block, field::checksum, intToOctal(checksumOf<uint8_t>(block), 6) + '\0' + ' ');
  return block;
}

std::string TarHeader::dumpFields(const TarBlock& block) {
  std::string dump;
  for (const Field& field : field::all) {
    if (!dump.empty()) dump += "\r\n";
    dump.append(field.label).append(": ") += ContentCoding::encodeQuotedPrintable(asBytes(field.in(block)));
  }
  return dump;
}

std::optional<std::string> tarNameText(std::string_view stored, std::string_view charset, LogBase& log,
                                       bool inUtf8) {
  if (inUtf8) charset = "utf-8";
  _qvCharset parsed;
  // Without the inUtf8 test, the "utf-8" set above would send a PAX name down this lenient path.
  if (!inUtf8 && (!parsed.setByName(trimmed(charset)) || parsed.getCodePage() == codepage::kUtf8))
    return bytesToText(asBytes(stored), charset);
  const std::optional<XString> text = ClsBase::charsetBytesToText(charset, asBytes(stored), log);
  if (!text) return std::nullopt;
  return std::string{text->getUtf8()};
}

bool TarHeader::appendXmlEntry(std::string& whole, std::string_view extraText, std::string_view charset,
                               LogBase& log) const {
  // Built apart from `whole`, so that a name failing late leaves the caller's text untouched.
  std::string listing;
  bool readable = true;
  const auto element = [&](std::string_view tag, std::string_view text, std::string_view attribute = {}) {
    listing.append("\t\t<").append(tag).append(attribute).append(">");
    // Attributes are not escaped; those passed below hold only digits in quotes.
    appendXmlSpecialEscaped(listing, text);
    listing.append("</").append(tag).append(">\r\n");
  };
  const auto decoded = [&](std::string_view text, bool inUtf8 = false) {
    // After the first failure no further name is decoded, and the empty strings returned go into a
    // listing that is dropped.
    std::optional<std::string> name = readable ? tarNameText(text, charset, log, inUtf8) : std::nullopt;
    readable = readable && name;
    return name.value_or(std::string{});
  };

  listing += "\t<entry>\r\n";
  element("filename", decoded(fullPath, pathInUtf8));
  element("name", decoded(name));
  element("prefix", decoded(prefix));
  element("mode", std::to_string(mode), " octal=\"" + intToOctal(mode) + '"');
  element("uid", std::to_string(uid));
  element("gid", std::to_string(gid));
  element("size", std::to_string(size));
  element("magic", magic);
  element("version", version);
  // A NUL type gives an empty element, which keeps the NUL out of the XML.
  element("typeFlag", {&typeFlag, typeFlag == '\0' ? 0U : 1U});
  element("mtime", QuorvanSysTime::fromUnixTime(mtime).toLocalSysTime().getRfc822String(),
          " t=\"" + std::to_string(mtime) + '"');
  if (!linkName.empty()) element("linkname", decoded(linkName, linkNameInUtf8));
  if (!userName.empty()) element("uname", decoded(userName));
  if (!groupName.empty()) element("gname", decoded(groupName));

  extraText = extraText.substr(0, extraText.find('\0'));
  if (typeFlag == tarType::gnuLongName) element("longFilename", decoded(extraText));
  if (typeFlag == tarType::paxRecords) element("extendedHeader", decoded(extraText, recordsInUtf8));
  listing += "\t</entry>\r\n";
  if (!readable) return false;
  whole += listing;
  return true;
}

bool TarHeader::isDirectory() const {
  // Old archives may lack a directory type: a NUL type, no data and a path such as "docs/" mark
  // one.
  return typeFlag == tarType::directory || (typeFlag == '\0' && size == 0 && fullPath.ends_with('/'));
}

bool TarHeader::isMetadata() const {
  using namespace tarType;
  return typeFlag == paxRecords || typeFlag == paxGlobalRecords || typeFlag == gnuLongName ||
         typeFlag == gnuLongLink;
}

}  // namespace quorvan
