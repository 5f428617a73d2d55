#include "pki/asn1/der_writer.h"

#include <algorithm>
#include <vector>

#include "files/time/date_parser.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/asn_text.h"
#include "pki/asn1/asn_time.h"
#include "pki/asn1/oid.h"

namespace quorvan {
namespace {

// The octets that follow the first identifier octet, and the first length octet.
size_t extraTagOctets(AsnTag tag) {
  return tag.number < ber::highTagForm ? 0 : (std::bit_width(tag.number) + 6) / 7;
}

size_t extraLengthOctets(size_t length, bool longForm) {
  if (length < ber::longLengthForm) return longForm ? 1 : 0;
  return (std::bit_width(length) + 7) / 8;
}

void storeLength(MutableBytes field, size_t length) {
  const size_t extra = field.size() - 1;
  field[0] = static_cast<uint8_t>(extra == 0 ? length : ber::longLengthForm | extra);
  for (size_t i = extra; i > 0; --i, length >>= 8) field[i] = static_cast<uint8_t>(length);
}

// True when the first of two octets only repeats the sign of the second.
bool repeatsSign(uint8_t first, uint8_t second) {
  return first == (second & ber::signBit ? 0xFF : 0x00);
}

}  // namespace

DerWriter& DerWriter::raw(ByteView der) {
  m_out.append(der);
  return *this;
}

DerWriter& DerWriter::primitive(AsnTag tag, ByteView content) {
  return header(tag, false, content.size()).raw(content);
}

DerWriter& DerWriter::boolean(bool value, AsnTag tag) {
  header(tag, false, 1);
  m_out.appendChar(value ? ber::trueOctet : 0);
  return *this;
}

DerWriter& DerWriter::integer(int64_t value, AsnTag tag) {
  uint8_t octets[sizeof value];
  storeBe64(octets, static_cast<uint64_t>(value));

  ByteView content = octets;
  while (content.size() > 1 && repeatsSign(content[0], content[1])) content = content.subspan(1);
  return primitive(tag, content);
}

DerWriter& DerWriter::unsignedInteger(ByteView magnitude, AsnTag tag) {
  magnitude = withoutLeadingZeros(magnitude);
  const bool needsZero = magnitude.empty() || magnitude.front() & ber::signBit;

  header(tag, false, magnitude.size() + needsZero);
  if (needsZero) m_out.appendChar(0);
  return raw(magnitude);
}

DerWriter& DerWriter::oid(std::string_view dotted, AsnTag tag) {
  if (const std::optional<DataBuffer> content = Oid::fromDottedString(dotted))
    return primitive(tag, *content);

  m_ok = false;
  return *this;
}

DerWriter& DerWriter::bitString(ByteView bits, uint8_t unusedBits, AsnTag tag) {
  header(tag, false, bits.size() + 1);
  m_out.appendChar(unusedBits);
  return raw(bits);
}

DerWriter& DerWriter::text(AsnTag stringType, std::string_view text) {
  return primitive(stringType, encodeAsnText(stringType, text));
}

DerWriter& DerWriter::time(int64_t unixTime) {
  const QuorvanSysTime gmt = QuorvanSysTime::fromUnixTime(unixTime);
  if (gmt.year < firstUtcTimeYear || gmt.year >= firstUtcTimeYear + 100) return generalizedTime(unixTime);
  return primitive(Tag::UtcTime, asBytes(_qvDateParser::generateUtcTime(gmt)));
}

DerWriter& DerWriter::generalizedTime(int64_t unixTime) {
  const QuorvanSysTime gmt = QuorvanSysTime::fromUnixTime(unixTime);
  return primitive(Tag::GeneralizedTime, asBytes(_qvDateParser::generateGeneralizedTime(gmt)));
}

DerWriter& DerWriter::header(AsnTag tag, bool constructed, size_t length, bool longForm) {
  const size_t tagOctets = extraTagOctets(tag);
  m_out.appendChar(static_cast<uint8_t>(tag.tagClass) << ber::classShift |
                   (constructed ? ber::constructedBit : 0) |
                   (tagOctets == 0 ? tag.number : ber::highTagForm));
  for (size_t left = tagOctets; left-- > 0;) {
    m_out.appendChar((tag.number >> 7 * left & ber::lowSevenBits) | (left > 0 ? ber::moreBit : 0));
  }

  storeLength(m_out.extend(1 + extraLengthOctets(length, longForm)), length);
  return *this;
}

size_t DerWriter::headerSize(AsnTag tag, size_t length, bool longForm) {
  return 2 + extraTagOctets(tag) + extraLengthOctets(length, longForm);
}

size_t DerWriter::open(AsnTag tag, bool constructed) {
  header(tag, constructed, 0);
  return m_out.size();
}

DerWriter& DerWriter::close(size_t contentStart) {
  const size_t length = m_out.size() - contentStart;
  const size_t extra = extraLengthOctets(length, false);
  if (extra > 0) {
    m_out.extend(extra);
    copyBytes(bytes().subspan(contentStart, length), m_out.data() + contentStart + extra);
  }

  storeLength({m_out.data() + contentStart - 1, 1 + extra}, length);
  return *this;
}

void DerWriter::sortItems(size_t contentStart) {
  DataBuffer unsorted = DataBuffer::secure();
  unsorted.append(bytes().subspan(contentStart));

  AsnReader in{unsorted};
  std::vector<std::string_view> items;
  while (!in.atEnd()) items.push_back(asText(in.item().encoding));
  if (!in.ok()) return;

  std::ranges::sort(items);
  for (const std::string_view item : items) {
    copyBytes(asBytes(item), m_out.data() + contentStart);
    contentStart += item.size();
  }
}

}  // namespace quorvan
