#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data_buffer.h"
#include "pki/asn1/asn_tag.h"

namespace quorvan {

class LogBase;

// Conversions between UTF-8 and the content of ASN.1 character strings.

bool isAsnTextTag(AsnTag tag);

// Characters that the type cannot hold are left out; a T61String that cannot hold one is empty. A T61String
// is written in code page 1252, as certificates carry it. Any other tag gets the UTF-8 itself.
DataBuffer encodeAsnText(AsnTag tag, std::string_view text);
// Whether every character is in the type's repertoire (PrintableString: A-Z a-z 0-9 space ' ( ) + , - . / : =
// ?; VisibleString: 0x20-0x7E; IA5String: 0x00-0x7F; NumericString: digits and space; T61String: code page
// 1252), so that `encodeAsnText` keeps them all: a caller's text that fails this fails.
bool asnTypeHolds(AsnTag tag, std::string_view text);

std::string_view asnTextTypeName(AsnTag tag);

// UTF-8 text, in which a NUL is kept, or null where the content is not text of its type: UTF8String not
// UTF-8, BMPString or UniversalString of a length or with a unit that is no character, T61String with a byte
// that code page 1252 lacks (a T61String is read in that code page alone, so that what is written reads back
// the same). Writers put UTF-8 or Latin-1 into the other 8-bit types whatever the standard says, so those are
// read as UTF-8 if they are, and as code page 1252 if not; a byte that neither reads gives null, never a text
// without it. The second form logs which type failed.
std::optional<std::string> decodeAsnText(AsnTag tag, ByteView content);
std::optional<std::string> decodeAsnText(AsnTag tag, ByteView content, LogBase& log);

}  // namespace quorvan
