#pragma once

#include <memory>
#include <vector>

#include "core/data_buffer.h"
#include "pki/asn1/asn_item.h"

namespace quorvan {

class AsnReader;
class DerWriter;

// A node of an ASN.1 tree that can be edited, as the `Asn` class needs. Code that knows its structure is
// better served by AsnReader and DerWriter. A tree grows from the top down, and serves one thread at a time.
class Asn1 {
public:
  using Ptr = std::shared_ptr<Asn1>;

  Asn1(AsnTag tag, bool constructed) : m_tag{tag}, m_constructed{constructed} {}

  static Ptr newConstructed(AsnTag tag) { return std::make_shared<Asn1>(tag, true); }
  static Ptr newPrimitive(AsnTag tag, ByteView content);
  static Ptr newBoolean(bool value);
  static Ptr newInteger(int64_t value);
  static Ptr newBitString(ByteView bits);
  static Ptr newString(AsnTag stringType, std::string_view text);

  // The bytes as they are, with a zero in front of a set top bit. Null for no bytes.
  static Ptr newUnsignedInteger(ByteView magnitude);

  // Null for a text that is no OID.
  static Ptr newOid(std::string_view dotted);

  // A text too short to be a time stands for the present.
  static Ptr newUtcTime(std::string_view text);

  // The first item of `ber`, which must be well-formed throughout.
  static Ptr DecodeToAsn(ByteView ber, size_t& consumed, LogBase& log);

  // With definite lengths. The items of a SET keep their order.
  DataBuffer EncodeToDer() const;

  AsnTag tag() const { return m_tag; }
  bool isConstructed() const { return m_constructed; }

  // Of a primitive node.
  ByteView content() const { return m_content; }

  // Takes the tag and the content of a primitive node, and gives up its own parts.
  void becomeLike(const Asn1& primitive);

  size_t numAsnParts() const { return m_parts.size(); }
  Ptr getAsnPart(size_t index) const { return index < m_parts.size() ? m_parts[index] : nullptr; }
  bool deletePart(size_t index);

  // The part must have none of its own yet. Fails for null, for a primitive node and at `maxAsnDepth`.
  bool AppendPart(const Ptr& part);

private:
  static Ptr fromItem(AsnReader& in);

  size_t measure() const;
  void write(DerWriter& der) const;

  AsnTag m_tag;
  bool m_constructed;
  bool m_longForm = false;
  unsigned m_depth = 0;
  DataBuffer m_content = DataBuffer::secure();
  std::vector<Ptr> m_parts;
  mutable size_t m_measuredLength = 0;  // Left by `measure` for `write`.
};

}  // namespace quorvan
