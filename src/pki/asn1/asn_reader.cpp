/*
 * Steps through a run of items and turns them into C++ values. The typed reads all go through
 * `item`, which moves `m_rest` past one whole encoding. Readers made by `enter` and `nested` hold
 * the same error cell as their parent, so a failure deep inside stops them all and one check at
 * the end is enough.
 */
#include "pki/asn1/asn_reader.h"

#include <utility>

#include "pki/asn1/asn_text.h"
#include "pki/asn1/asn_time.h"
#include "pki/asn1/oid.h"

namespace quorvan {

// The number 0 comes out empty, as its only octet goes too.
ByteView withoutLeadingZeros(ByteView number) {
  while (!number.empty() && number.front() == 0) number = number.subspan(1);
  return number;
}

AsnReader::AsnReader(ByteView items) : AsnReader{items, 0, std::make_shared<AsnError>(AsnError::None)} {}

AsnReader::AsnReader(ByteView items, unsigned depth, std::shared_ptr<AsnError> error)
    : m_rest{items}, m_depth{depth}, m_error{std::move(error)} {}

// The temporary reader brings a fresh error cell, while the depth still counts on from `item`.
AsnReader AsnReader::inside(const AsnItem& item) {
  return AsnReader{ByteView{}}.enter(item);
}

bool AsnReader::check(LogBase& log) const {
  logAsnError(*m_error, log);
  return ok();
}

void AsnReader::fail(AsnError error) {
  if (ok()) *m_error = error;
  // Other readers of the same family keep their bytes but see the shared error through `atEnd`.
  m_rest = {};
}

void AsnReader::expectEnd() {
  if (!atEnd()) fail();
}

bool AsnReader::nextIs(AsnTag tag) const {
  // An unreadable identifier equals no tag, so the answer is false and the next real read reports
  // the error.
  return !atEnd() && peekAsnTag(m_rest) == tag;
}

size_t AsnReader::countItems() const {
  size_t count = 0;
  AsnItem item;
  // Stops at the end or at the first malformed item, so only the well-formed items before it are
  // counted.
  for (ByteView rest = m_rest; ok() && parseAsnItem(rest, m_depth, item) == AsnError::None; ++count) {
    rest = rest.subspan(item.encoding.size());
  }
  return count;
}

AsnItem AsnReader::item() {
  AsnItem item;
  const AsnError error = atEnd() ? AsnError::MissingItem : parseAsnItem(m_rest, m_depth, item);
  if (error != AsnError::None) {
    fail(error);
    return {};
  }

  m_rest = m_rest.subspan(item.encoding.size());
  return item;
}

AsnItem AsnReader::item(AsnTag tag) {
  const AsnItem found = item();
  if (found.tag == tag) return found;

  // If `item` has already failed, this leaves its error in place.
  fail();
  return {};
}

std::optional<AsnItem> AsnReader::optionalItem(AsnTag tag) {
  if (!nextIs(tag)) return std::nullopt;
  return item();
}

AsnReader AsnReader::enter(const AsnItem& item) {
  if (!item.constructed) fail();
  // `ok` must be asked after the `fail` above, so that a primitive item gives an empty reader.
  return {ok() ? item.content : ByteView{}, item.depth + 1, m_error};
}

std::optional<AsnReader> AsnReader::optionalEnter(AsnTag tag) {
  if (!nextIs(tag)) return std::nullopt;
  return enter(tag);
}

ByteView AsnReader::primitive(AsnTag tag) {
  const AsnItem found = item(tag);
  if (!found.constructed) return found.content;

  fail();
  return {};
}

bool AsnReader::boolean(AsnTag tag) {
  const ByteView content = primitive(tag);
  if (content.size() != 1) fail(AsnError::BadBoolean);
  // `ok` also guards `front` against empty content. Any octet but zero counts as true.
  return ok() && content.front() != 0;
}

ByteView AsnReader::integerBytes(AsnTag tag) {
  const ByteView content = primitive(tag);
  if (content.empty()) fail(AsnError::BadInteger);
  return content;
}

ByteView AsnReader::unsignedInteger(AsnTag tag) {
  return withoutLeadingZeros(integerBytes(tag));
}

int64_t AsnReader::integer(AsnTag tag) {
  const ByteView content = integerBytes(tag);
  if (content.size() > sizeof(int64_t)) fail(AsnError::BadInteger);
  if (!ok()) return 0;

  // Starting with all ones extends the sign: FF 7F becomes -129. A ninth octet fails even if it is
  // only a leading zero.
  uint64_t value = content.front() & ber::signBit ? UINT64_MAX : 0;
  for (const uint8_t octet : content) value = value << 8 | octet;
  return static_cast<int64_t>(value);
}

uint32_t AsnReader::u32(AsnTag tag) {
  const int64_t value = integer(tag);
  if (std::in_range<uint32_t>(value)) return static_cast<uint32_t>(value);

  fail(AsnError::BadInteger);
  return 0;
}

std::string AsnReader::oid(AsnTag tag) {
  std::optional<std::string> dotted = Oid::toDottedString(primitive(tag));
  if (dotted) return std::move(*dotted);

  fail(AsnError::BadOid);
  return {};
}

// 24 07 04 01 61 04 02 62 63 gives 61 62 63. `tag` concerns the outer item only; segments must be
// OCTET STRINGs. After a failure the bytes gathered so far are dropped.
DataBuffer AsnReader::joinedOctets(AsnTag tag) {
  DataBuffer joined;
  appendSegments(item(tag), joined);
  return ok() ? std::move(joined) : DataBuffer{};
}

void AsnReader::appendSegments(const AsnItem& item, DataBuffer& out) {
  if (!item.constructed) {
    out.append(item.content);
    return;
  }

  for (AsnReader segments = enter(item); !segments.atEnd();) {
    appendSegments(segments.item(Tag::OctetString), out);
  }
}

ByteView AsnReader::bitString(AsnTag tag) {
  const ByteView content = primitive(tag);
  // The first octet counts the unused bits, 0 to 7, and must be 0 if no bits follow.
  const bool isValid =
      !content.empty() && content.front() < 8 && (content.size() > 1 || content.front() == 0);
  if (isValid) return content.subspan(1);

  fail(AsnError::BadBitString);
  return {};
}

std::string AsnReader::text() {
  const AsnItem found = item();
  if (!isAsnTextTag(found.tag) || found.constructed) {
    fail();
    return {};
  }
  auto text = decodeAsnText(found.tag, found.content);
  if (!text) fail(AsnError::BadText);
  return std::move(text).value_or("");
}

int64_t AsnReader::time() {
  // If neither type comes next, asking for a GeneralizedTime records the unexpected item, which
  // BadTime then cannot replace.
  const AsnTag tag = nextIs(Tag::UtcTime) ? Tag::UtcTime : Tag::GeneralizedTime;
  const std::optional<int64_t> seconds = parseAsnTime(tag, asText(primitive(tag)));
  if (!seconds) fail(AsnError::BadTime);
  return seconds.value_or(0);
}

}  // namespace quorvan
