#pragma once

#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "pki/asn1/asn_tag.h"

namespace quorvan {

// Conversions between UTF-8 and the content of ASN.1 character strings.

inline constexpr int t61CodePage = 20261;

bool isAsnTextTag(AsnTag tag);

// Characters that the type cannot hold are left out. Any other tag gets the UTF-8 itself.
DataBuffer encodeAsnText(AsnTag tag, std::string_view text);
// Whether `encodeAsnText` keeps every character: a caller's text that it would not fails instead.
bool asnTypeHolds(AsnTag tag, std::string_view text);

// Always gives valid UTF-8, in which a NUL is kept. Writers put UTF-8 or Latin-1 into the 8-bit types
// whatever the standard says, so those are read as UTF-8 if they are, and as code page 1252 if not.
std::string decodeAsnText(AsnTag tag, ByteView content);

}  // namespace quorvan
