/*
 * Builds, edits and encodes a tree of ASN.1 nodes. Decoding runs one AsnReader down through the
 * items and makes a node for each, while encoding measures the whole tree first and then writes
 * it, because a header states a length before the content it covers. A primitive node holds only
 * content and a constructed one only parts.
 */
#include "pki/asn1/asn1.h"

#include "core/log_base.h"
#include "files/time/date_parser.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/asn_text.h"
#include "pki/asn1/der_writer.h"
#include "pki/asn1/oid.h"

namespace quorvan {
namespace {

// The same zero does two jobs: in a BIT STRING it says that no bits are unused, and in an INTEGER
// it is the sign octet.
Asn1::Ptr newAfterZero(AsnTag tag, ByteView bytes) {
  DataBuffer content = DataBuffer::secure();
  content.appendChar(0);
  content.append(bytes);
  return Asn1::newPrimitive(tag, content);
}

}  // namespace

Asn1::Ptr Asn1::newPrimitive(AsnTag tag, ByteView content) {
  Ptr node = std::make_shared<Asn1>(tag, false);
  node->m_content.append(content);
  return node;
}

Asn1::Ptr Asn1::newBoolean(bool value) {
  return newPrimitive(Tag::Boolean, DataBuffer{value ? ber::trueOctet : uint8_t{0}});
}

Asn1::Ptr Asn1::newInteger(int64_t value) {
  DerWriter der;
  // The reader strips the header that `der` wrote and gives a view into its bytes, so `der` must
  // live until the node has them.
  return newPrimitive(Tag::Integer, AsnReader{der.integer(value).bytes()}.integerBytes());
}

Asn1::Ptr Asn1::newBitString(ByteView bits) {
  return newAfterZero(Tag::BitString, bits);
}

Asn1::Ptr Asn1::newString(AsnTag stringType, std::string_view text) {
  return newPrimitive(stringType, encodeAsnText(stringType, text));
}

Asn1::Ptr Asn1::newUnsignedInteger(ByteView magnitude) {
  if (magnitude.empty()) return nullptr;
  // A lone 80 would read as -128, so it is stored as 00 80, which is 128.
  return magnitude.front() & ber::signBit ? newAfterZero(Tag::Integer, magnitude)
                                          : newPrimitive(Tag::Integer, magnitude);
}

Asn1::Ptr Asn1::newOid(std::string_view dotted) {
  const std::optional<DataBuffer> content = Oid::fromDottedString(dotted);
  return content ? newPrimitive(Tag::Oid, *content) : nullptr;
}

Asn1::Ptr Asn1::newUtcTime(std::string_view text) {
  constexpr size_t minTimeLength = 5;
  if (text.size() >= minTimeLength) return newPrimitive(Tag::UtcTime, asBytes(text));
  return newPrimitive(Tag::UtcTime, asBytes(_qvDateParser::generateUtcTime(QuorvanSysTime::getCurrentGmt())));
}

Asn1::Ptr Asn1::DecodeToAsn(ByteView ber, size_t& consumed, LogBase& log) {
  LogContextExitor context{log, "DecodeToAsn"};
  AsnReader in{ber};
  // Set before the read, which would otherwise report a missing item; the first error is the one
  // kept.
  if (ber.empty()) in.fail(AsnError::TooShort);

  Ptr root = fromItem(in);
  consumed = in.ok() ? ber.size() - in.peekRest().size() : 0;
  return in.check(log) ? root : nullptr;
}

// A failed read yields an empty primitive node and ends the loops at every level, so DecodeToAsn
// must check the reader before it hands out the tree.
Asn1::Ptr Asn1::fromItem(AsnReader& in) {
  const AsnItem item = in.item();
  Ptr node = item.constructed ? newConstructed(item.tag) : newPrimitive(item.tag, item.content);
  node->m_longForm = item.longForm;
  node->m_depth = item.depth;

  if (item.constructed) {
    for (AsnReader parts = in.enter(item); !parts.atEnd();) node->m_parts.push_back(fromItem(parts));
  }
  return node;
}

DataBuffer Asn1::EncodeToDer() const {
  measure();
  DerWriter der;
  write(der);
  return der.take();
}

// Two INTEGERs of three bytes each give their SEQUENCE a measured length of 6 and a result of 8.
// Any edit makes the stored lengths stale, so `write` must directly follow.
size_t Asn1::measure() const {
  m_measuredLength = m_content.size();
  for (const Ptr& part : m_parts) m_measuredLength += part->measure();
  return DerWriter::headerSize(m_tag, m_measuredLength, m_longForm) + m_measuredLength;
}

void Asn1::write(DerWriter& der) const {
  der.header(m_tag, m_constructed, m_measuredLength, m_longForm).raw(m_content);
  for (const Ptr& part : m_parts) part->write(der);
}

void Asn1::becomeLike(const Asn1& primitive) {
  m_tag = primitive.m_tag;
  m_constructed = false;
  m_longForm = false;
  m_content = primitive.m_content;
  // Cleared last, since `primitive` may be one of these parts.
  m_parts.clear();
}

bool Asn1::deletePart(size_t index) {
  if (index >= m_parts.size()) return false;

  m_parts.erase(m_parts.begin() + static_cast<ptrdiff_t>(index));
  return true;
}

bool Asn1::AppendPart(const Ptr& part) {
  // The same limit as in parseAsnItem.
  if (!part || !m_constructed || m_depth + 1 >= maxAsnDepth) return false;

  part->m_depth = m_depth + 1;
  m_parts.push_back(part);
  return true;
}

}  // namespace quorvan
