/*
 * Decodes the identifier and length octets of BER and describes each item as views into the
 * caller's bytes. parseAsnItem reads one header and then either jumps over a definite content or
 * walks an indefinite one to its marker. checkAsnContent repeats this for everything inside an
 * item. Errors travel as return codes, and only logAsnError turns them into text.
 */
#include "pki/asn1/asn_item.h"

#include "core/byte_reader.h"
#include "core/log_base.h"

namespace quorvan {
namespace {

// Counted after the identifier octet. Four octets of seven bits make 28 bits, which fit the 32-bit
// tag number.
constexpr size_t maxTagOctets = 4;
constexpr size_t maxLengthOctets = 4;
constexpr size_t endOfContentsSize = 2;

struct Header {
  AsnTag tag;
  bool constructed = false;
  bool indefinite = false;
  bool longForm = false;
  size_t length = 0;
};

// Seven bits per octet, highest first: after the identifier, 81 01 gives 1, then 1 << 7 | 1 = 129.
AsnError readHighTagNumber(ByteReader& in, uint32_t& number) {
  number = 0;
  for (size_t count = 0; count < maxTagOctets; ++count) {
    if (in.atEnd()) return AsnError::EndInsideTag;

    const uint8_t octet = in.u8();
    number = number << 7 | (octet & ber::lowSevenBits);
    if (!(octet & ber::moreBit)) return AsnError::None;
  }
  return AsnError::TagTooLong;
}

AsnError readIdentifier(ByteReader& in, Header& header) {
  const uint8_t identifier = in.u8();
  header.tag.tagClass = static_cast<TagClass>(identifier >> ber::classShift);
  header.tag.number = identifier & ber::highTagForm;
  header.constructed = identifier & ber::constructedBit;

  // A length must follow, so a lone identifier is an error for peekAsnTag too.
  if (in.atEnd()) return AsnError::EndAfterIdentifier;
  return header.tag.number == ber::highTagForm ? readHighTagNumber(in, header.tag.number) : AsnError::None;
}

// A first octet of 05 is the length 5 itself, 80 means indefinite and leaves the length 0, and 82
// 01 2C announces two octets that make 300. Lengths longer than they need be, such as 81 05, are
// accepted.
AsnError readLength(ByteReader& in, Header& header) {
  if (in.atEnd()) return AsnError::EndBeforeLength;

  const uint8_t first = in.u8();
  header.indefinite = first == ber::indefiniteLength;
  header.longForm = first > ber::longLengthForm;
  header.length = first < ber::longLengthForm ? first : 0;
  if (!header.longForm) return AsnError::None;

  // At least 1 here, because 80 has already returned as the indefinite form.
  const size_t count = first & ber::lowSevenBits;
  if (count > maxLengthOctets) return AsnError::LengthTooLong;

  for (const uint8_t octet : in.bytes(count)) header.length = header.length << 8 | octet;
  return in.ok() ? AsnError::None : AsnError::EndInsideLength;
}

// On success a definite length lies within `in`.
AsnError readHeader(ByteReader& in, Header& header) {
  if (const AsnError error = readIdentifier(in, header); error != AsnError::None) return error;
  if (const AsnError error = readLength(in, header); error != AsnError::None) return error;

  // An end-of-contents marker is exactly 00 00. Without this test 00 81 00 would pass for one, and
  // the fixed marker size that parseAsnItem subtracts would be wrong.
  const bool isBare = !header.constructed && !header.indefinite && !header.longForm && header.length == 0;
  if (header.tag == Tag::EndOfContents && !isBare) return AsnError::BadEndOfContents;
  // The end of an indefinite item is found by reading the items inside it, and a primitive one has
  // none.
  if (header.indefinite && !header.constructed) return AsnError::IndefinitePrimitive;
  // An indefinite length is still 0 here and passes.
  if (header.length <= in.remaining()) return AsnError::None;
  return in.atEnd() ? AsnError::EndBeforeContent : AsnError::EndInsideContent;
}

// Moves past the end-of-contents marker of the item whose header has just been read.
AsnError skipIndefiniteContent(ByteReader& in, unsigned depth) {
  // `open` counts the indefinite items whose marker is still to come. In 30 80 30 80 02 01 05 00
  // 00 00 00 it goes from 1 to 2, then back to 1 and 0. Definite items are jumped over whole, so
  // errors inside them are left for checkAsnContent.
  for (unsigned open = 1; open > 0;) {
    if (in.atEnd()) return AsnError::MissingEndOfContents;

    Header header;
    if (const AsnError error = readHeader(in, header); error != AsnError::None) return error;

    // Zero for an indefinite item, so the next round reads its first part.
    in.skip(header.length);
    if (header.tag == Tag::EndOfContents) --open;
    // The innermost open item has depth + open - 1 items around it, so this is the limit that
    // parseAsnItem applies to its own depth.
    if (header.indefinite && depth + ++open > maxAsnDepth) return AsnError::TooDeep;
  }
  return AsnError::None;
}

// There is no default case, so a compiler that checks switches over enums can point out an error
// without a text.
std::string_view describe(AsnError error) {
  switch (error) {
    case AsnError::None: break;
    case AsnError::TooShort: return "invalid length passed to BER decoder";
    case AsnError::EndAfterIdentifier: return "premature end of BER encoding (A)";
    case AsnError::EndInsideTag: return "premature end of BER encoding (B)";
    case AsnError::EndBeforeLength: return "premature end of BER encoding (C)";
    case AsnError::EndInsideLength: return "premature end of BER encoding (D)";
    case AsnError::EndBeforeContent: return "premature end of BER encoding (E)";
    case AsnError::EndInsideContent: return "premature end of BER encoding (F2)";
    case AsnError::TagTooLong: return "cannot parse BER tag > 4 octets";
    case AsnError::LengthTooLong: return "ASN.1 length cannot be more than 4 bytes in definite long-form.";
    case AsnError::BadEndOfContents: return "error in BER encoding: tag is zero but length is not.";
    case AsnError::StrayEndOfContents: return "An end-of-contents marker stands where an ASN.1 item should.";
    case AsnError::MissingEndOfContents: return "An ASN.1 item lacks its end-of-contents marker.";
    case AsnError::IndefinitePrimitive: return "A primitive ASN.1 item has an indefinite length.";
    case AsnError::TooDeep: return "The ASN.1 items are nested too deeply.";
    case AsnError::MissingItem: return "Invalid ASN.1 - an item is missing.";
    case AsnError::UnexpectedItem: return "Invalid ASN.1 - an item is not the one expected.";
    case AsnError::BadBoolean: return "Invalid ASN.1 - cannot decode boolean.";
    case AsnError::BadInteger: return "Invalid ASN.1 - cannot decode integer.";
    case AsnError::BadBitString: return "Invalid ASN.1 - cannot decode bit string.";
    case AsnError::BadOid: return "Invalid ASN.1 - cannot decode OID.";
    case AsnError::BadText: return "Invalid ASN.1 - cannot decode UTF-8 string.";
    case AsnError::BadTime: return "Invalid ASN.1 - cannot decode time.";
  }
  return {};
}

}  // namespace

// `item` is written only on success. The caller supplies the depth, which limits the recursion of
// everything built on this function.
AsnError parseAsnItem(ByteView bytes, unsigned depth, AsnItem& item) {
  if (depth >= maxAsnDepth) return AsnError::TooDeep;
  // One identifier octet and one length octet are the least an item can have.
  if (bytes.size() < 2) return AsnError::TooShort;

  ByteReader in{bytes};
  Header header;
  if (const AsnError error = readHeader(in, header); error != AsnError::None) return error;
  // skipIndefiniteContent consumes the markers that belong to an item, so one found here closes
  // nothing.
  if (header.tag == Tag::EndOfContents) return AsnError::StrayEndOfContents;

  const size_t contentStart = in.position();
  if (header.indefinite) {
    if (const AsnError error = skipIndefiniteContent(in, depth); error != AsnError::None) return error;
    // The position is now past the marker. For 30 80 05 00 00 00 the content starts at 2 and the
    // position is 6, which leaves a length of 2, while `encoding` keeps all 6 bytes.
    header.length = in.position() - contentStart - endOfContentsSize;
  } else {
    in.skip(header.length);
  }

  item = {.tag = header.tag,
          .constructed = header.constructed,
          .indefinite = header.indefinite,
          .longForm = header.longForm,
          .depth = depth,
          .content = bytes.subspan(contentStart, header.length),
          .encoding = bytes.first(in.position())};
  return AsnError::None;
}

std::optional<AsnTag> peekAsnTag(ByteView bytes) {
  ByteReader in{bytes};
  Header header;
  if (readIdentifier(in, header) != AsnError::None) return std::nullopt;
  return header.tag;
}

// Goes through the parts one after another and into each. It needs the recursion because
// parseAsnItem sees only the header of a definite item. The content of primitive items is not
// judged, so a BOOLEAN of three bytes passes.
AsnError checkAsnContent(const AsnItem& item) {
  if (!item.constructed) return AsnError::None;

  AsnItem part;
  for (ByteView rest = item.content; !rest.empty(); rest = rest.subspan(part.encoding.size())) {
    if (const AsnError error = parseAsnItem(rest, item.depth + 1, part); error != AsnError::None)
      return error;
    if (const AsnError error = checkAsnContent(part); error != AsnError::None) return error;
  }
  return AsnError::None;
}

void logAsnError(AsnError error, LogBase& log) {
  if (error == AsnError::None) return;

  log.logError(describe(error));
  // Garbage often ends up here: after a plain identifier, any second octet from 85 to FF, 123 of
  // the 256 values, asks for more than four length octets.
  if (error != AsnError::LengthTooLong) return;

  log.logError("This error typically occurs when trying to decode data that is not ASN.1");
  log.logError("A common cause is when decrypting ASN.1 data with an invalid password,");
  log.logError("which results in garbage data. An attempt is made to decode the garbage bytes");
  log.logError("as ASN.1, and this error occurs...");
}

}  // namespace quorvan
