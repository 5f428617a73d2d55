#include "pki/asn1/asn_text.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/utf8.h"
#include "core/windows1252.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

constexpr AsnTag videotexString = Tag::universal(21);
constexpr AsnTag graphicString = Tag::universal(25);
constexpr AsnTag generalString = Tag::universal(27);

bool isNumericChar(char c) {
  return isDigit(c) || c == ' ';
}

void appendThose(std::string_view text, bool (*belongs)(char), ByteWriter& out) {
  for (const char c : text) {
    if (belongs(c)) out.u8(static_cast<uint8_t>(c));
  }
}

}  // namespace

bool isAsnTextTag(AsnTag tag) {
  static constexpr AsnTag textTags[] = {Tag::Utf8String, Tag::NumericString,  Tag::PrintableString,
                                        Tag::T61String,  videotexString,      Tag::Ia5String,
                                        graphicString,   Tag::VisibleString,  generalString,
                                        Tag::BmpString,  Tag::UniversalString};
  return std::ranges::find(textTags, tag) != std::end(textTags);
}

DataBuffer encodeAsnText(AsnTag tag, std::string_view text) {
  DataBuffer content;
  ByteWriter out{content};
  if (tag == Tag::BmpString) {
    for (const char16_t unit : utf8ToUtf16(text)) out.u16(unit);
  } else if (tag == Tag::UniversalString) {
    for (const char32_t character : utf8ToUtf32(text)) out.u32(character);
  } else if (tag == Tag::T61String) {
    out.bytes(textToBytes(text, t61CodePage));
  } else if (tag == Tag::NumericString) {
    appendThose(text, isNumericChar, out);
  } else if (tag == Tag::Ia5String || tag == Tag::PrintableString || tag == Tag::VisibleString) {
    appendThose(text, isAscii, out);
  } else {
    out.text(text);
  }
  return content;
}

bool asnTypeHolds(AsnTag tag, std::string_view text) {
  if (tag == Tag::T61String) {
    DataBuffer bytes;
    return appendTextAsBytes(text, t61CodePage, bytes);
  }
  if (tag == Tag::NumericString) return std::ranges::all_of(text, isNumericChar);
  if (tag == Tag::Ia5String || tag == Tag::PrintableString || tag == Tag::VisibleString)
    return std::ranges::all_of(text, isAscii);
  return true;
}

std::string decodeAsnText(AsnTag tag, ByteView content) {
  ByteReader in{content};
  if (tag == Tag::BmpString) {
    std::u16string units;
    while (in.remaining() >= sizeof(char16_t)) units += static_cast<char16_t>(in.u16());
    return utf16ToUtf8(units);
  }

  if (tag == Tag::UniversalString) {
    std::u32string characters;
    while (in.remaining() >= sizeof(char32_t)) characters += static_cast<char32_t>(in.u32());
    return utf32ToUtf8(characters);
  }

  const std::string_view bytes = asText(content);
  return isUtf8Text(bytes) ? std::string{bytes} : ansiToUtf8(bytes);
}

}  // namespace quorvan
