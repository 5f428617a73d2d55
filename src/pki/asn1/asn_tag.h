#pragma once

#include <cstdint>
#include <string_view>

namespace quorvan {

enum class TagClass : uint8_t { Universal, Application, ContextSpecific, Private };

// What an ASN.1 item is. Whether it is constructed belongs to its encoding: BER writes strings either way.
struct AsnTag {
  TagClass tagClass = TagClass::Universal;
  uint32_t number = 0;

  constexpr bool operator==(const AsnTag&) const = default;
};

// No reader, writer or tree nests deeper than this.
inline constexpr unsigned maxAsnDepth = 100;

// The largest tag number that fits four identifier octets.
inline constexpr uint32_t maxAsnTagNumber = (1u << 28) - 1;

namespace Tag {

constexpr AsnTag universal(uint32_t number) {
  return {TagClass::Universal, number};
}
constexpr AsnTag context(uint32_t number) {
  return {TagClass::ContextSpecific, number};
}

inline constexpr AsnTag EndOfContents = universal(0);
inline constexpr AsnTag Boolean = universal(1);
inline constexpr AsnTag Integer = universal(2);
inline constexpr AsnTag BitString = universal(3);
inline constexpr AsnTag OctetString = universal(4);
inline constexpr AsnTag Null = universal(5);
inline constexpr AsnTag Oid = universal(6);
inline constexpr AsnTag Enumerated = universal(10);
inline constexpr AsnTag Utf8String = universal(12);
inline constexpr AsnTag RelativeOid = universal(13);
inline constexpr AsnTag Sequence = universal(16);
inline constexpr AsnTag Set = universal(17);
inline constexpr AsnTag NumericString = universal(18);
inline constexpr AsnTag PrintableString = universal(19);
inline constexpr AsnTag T61String = universal(20);
inline constexpr AsnTag Ia5String = universal(22);
inline constexpr AsnTag UtcTime = universal(23);
inline constexpr AsnTag GeneralizedTime = universal(24);
inline constexpr AsnTag VisibleString = universal(26);
inline constexpr AsnTag UniversalString = universal(28);
inline constexpr AsnTag BmpString = universal(30);

}  // namespace Tag

// The octets and bits that have a meaning of their own (X.690, section 8).
namespace ber {

inline constexpr unsigned classShift = 6;
inline constexpr uint8_t constructedBit = 0x20;
inline constexpr uint8_t highTagForm = 0x1F;
inline constexpr uint8_t moreBit = 0x80;
inline constexpr uint8_t lowSevenBits = 0x7F;
inline constexpr uint8_t signBit = 0x80;
inline constexpr uint8_t trueOctet = 0xFF;
inline constexpr uint8_t indefiniteLength = 0x80;
inline constexpr uint8_t longLengthForm = 0x80;

}  // namespace ber

// "integer", "bitString" and so on for a universal tag number, else "unknown".
std::string_view asnTagName(uint32_t number);

}  // namespace quorvan
