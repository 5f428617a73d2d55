#pragma once

#include <optional>

#include "core/bytes.h"
#include "pki/asn1/asn_tag.h"

namespace quorvan {

class LogBase;

// One item of BER data. It points into the bytes that it was read from and owns nothing.
struct AsnItem {
  AsnTag tag;
  bool constructed = false;
  bool indefinite = false;
  bool longForm = false;  // The length was definite and written in the long form.
  unsigned depth = 0;     // The number of items around this one.

  ByteView content;   // Without any end-of-contents marker.
  ByteView encoding;  // The whole item as it arrived, which is what signatures cover.
};

enum class AsnError : uint8_t {
  None,

  // The bytes are not BER.
  TooShort,
  EndAfterIdentifier,
  EndInsideTag,
  EndBeforeLength,
  EndInsideLength,
  EndBeforeContent,
  EndInsideContent,
  TagTooLong,
  LengthTooLong,
  BadEndOfContents,
  StrayEndOfContents,
  MissingEndOfContents,
  IndefinitePrimitive,
  TooDeep,

  // They are, but not the structure that was asked for.
  MissingItem,
  UnexpectedItem,
  BadBoolean,
  BadInteger,
  BadBitString,
  BadOid,
  BadText,
  BadTime,
};

// Reads the item at the start of `bytes`. Only an indefinite length makes it look inside.
[[nodiscard]] AsnError parseAsnItem(ByteView bytes, unsigned depth, AsnItem& item);

// The tag at the start of `bytes`, whatever follows it.
std::optional<AsnTag> peekAsnTag(ByteView bytes);

// Checks that everything inside `item`, to any depth, is well-formed BER.
[[nodiscard]] AsnError checkAsnContent(const AsnItem& item);

void logAsnError(AsnError error, LogBase& log);

}  // namespace quorvan
