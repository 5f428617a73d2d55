#pragma once

#include <concepts>
#include <string_view>
#include <utility>

#include "core/data_buffer.h"
#include "pki/asn1/asn_tag.h"

namespace quorvan {

// Writes DER into a buffer of its own, which is wiped when released. A constructed item takes a function that
// writes what is inside it:
//
//   DerWriter der;
//   der.sequence([&] {
//     der.sequence([&] { der.oid(oids::rsaEncryption).null(); });
//     der.bitString([&] { der.sequence([&] { der.unsignedInteger(n).unsignedInteger(e); }); });
//   });
//   return der.take();
//
// The writers of values take another tag for an IMPLICIT field: `der.octets(keyId, Tag::context(0))`.
class DerWriter {
public:
  // False once `oid` was given a text that is none. Nothing else can go wrong.
  [[nodiscard]] bool ok() const { return m_ok; }

  ByteView bytes() const { return m_out; }
  [[nodiscard]] DataBuffer take() { return std::move(m_out); }

  // Items that are already encoded.
  DerWriter& raw(ByteView der);

  DerWriter& primitive(AsnTag tag, ByteView content);
  DerWriter& null() { return primitive(Tag::Null, {}); }
  DerWriter& boolean(bool value, AsnTag tag = Tag::Boolean);
  DerWriter& integer(int64_t value, AsnTag tag = Tag::Integer);

  // From big-endian bytes, of which none at all stand for zero.
  DerWriter& unsignedInteger(ByteView magnitude, AsnTag tag = Tag::Integer);

  DerWriter& oid(std::string_view dotted, AsnTag tag = Tag::Oid);
  DerWriter& octets(ByteView content, AsnTag tag = Tag::OctetString) { return primitive(tag, content); }
  DerWriter& bitString(ByteView bits, uint8_t unusedBits = 0, AsnTag tag = Tag::BitString);

  // UTF-8 text as a character string of the given type.
  DerWriter& text(AsnTag stringType, std::string_view text);

  // Seconds since 1970 as RFC 5280 has it: a UTCTime from 1950 to 2049, else a GeneralizedTime.
  DerWriter& time(int64_t unixTime);
  DerWriter& generalizedTime(int64_t unixTime);

  template <std::invocable Write>
  DerWriter& constructed(AsnTag tag, Write&& writeContent) {
    const size_t contentStart = open(tag, true);
    writeContent();
    return close(contentStart);
  }

  template <std::invocable Write>
  DerWriter& sequence(Write&& writeItems) {
    return constructed(Tag::Sequence, writeItems);
  }

  // An EXPLICIT field, or an IMPLICIT one that stands for a SEQUENCE.
  template <std::invocable Write>
  DerWriter& context(uint32_t number, Write&& writeItems) {
    return constructed(Tag::context(number), writeItems);
  }

  // `set` keeps the order in which its items were written; `setOf` sorts them as DER demands.
  template <std::invocable Write>
  DerWriter& set(Write&& writeItems) {
    return constructed(Tag::Set, writeItems);
  }

  template <std::invocable Write>
  DerWriter& setOf(Write&& writeItems, AsnTag tag = Tag::Set) {
    const size_t contentStart = open(tag, true);
    writeItems();
    sortItems(contentStart);
    return close(contentStart);
  }

  // Strings that hold DER.
  template <std::invocable Write>
  DerWriter& octets(Write&& writeDer) {
    const size_t contentStart = open(Tag::OctetString, false);
    writeDer();
    return close(contentStart);
  }

  template <std::invocable Write>
  DerWriter& bitString(Write&& writeDer) {
    const size_t contentStart = open(Tag::BitString, false);
    m_out.appendChar(0);
    writeDer();
    return close(contentStart);
  }

  // Only the start of an item, for callers that know the size of its content and add that with `raw`.
  // `longForm` spends an extra octet on a length below 128, as some BER does.
  DerWriter& header(AsnTag tag, bool constructed, size_t length, bool longForm = false);
  static size_t headerSize(AsnTag tag, size_t length, bool longForm = false);

private:
  // `open` leaves one octet for the length; `close` makes more room if that turns out too little.
  size_t open(AsnTag tag, bool constructed);
  DerWriter& close(size_t contentStart);
  void sortItems(size_t contentStart);

  DataBuffer m_out = DataBuffer::secure();
  bool m_ok = true;
};

}  // namespace quorvan
