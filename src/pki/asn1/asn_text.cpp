#include "pki/asn1/asn_text.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/ascii.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "text/convert/code_page.h"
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

bool isPrintableChar(char c) {
  return isAlnum(c) || std::string_view{" '()+,-./:=?"}.find(c) != std::string_view::npos;
}

bool isVisibleChar(char c) {
  return c >= 0x20 && c <= 0x7E;
}

// Certificates carry Latin-1 in a T61String, whatever T.61 itself says: OpenSSL writes a name that fits in
// Latin-1 so, and shows one so. Code page 1252 reads those bytes alike. Null where a character lacks a byte.
std::optional<DataBuffer> t61Bytes(std::string_view text) {
  DataBuffer bytes;
  if (!appendTextAsBytes(text, codepage::kAnsi, bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> t61Text(ByteView content) {
  if (!conformsTo(codepage::kAnsi, content)) return std::nullopt;
  return bytesToText(content, codepage::kAnsi);
}

std::optional<std::string> utf16Text(ByteView content) {
  if (content.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  for (ByteReader in{content}; in.remaining() > 0;) units += static_cast<char16_t>(in.u16());
  std::string text = utf16ToUtf8(units);
  // A lone surrogate cannot be converted; the count shows it.
  if (countUtf16Units(text) != units.size() || !isUtf8Text(text)) return std::nullopt;
  return text;
}

std::optional<std::string> utf32Text(ByteView content) {
  if (content.size() % 4 != 0) return std::nullopt;
  std::string text;
  for (ByteReader in{content}; in.remaining() > 0;) {
    const uint32_t character = in.u32();
    if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) return std::nullopt;
    appendUtf8CodePoint(text, character);
  }
  return text;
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
    out.bytes(t61Bytes(text).value_or(DataBuffer{}));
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
  if (tag == Tag::T61String) return t61Bytes(text).has_value();
  if (tag == Tag::NumericString) return std::ranges::all_of(text, isNumericChar);
  if (tag == Tag::PrintableString) return std::ranges::all_of(text, isPrintableChar);
  if (tag == Tag::VisibleString) return std::ranges::all_of(text, isVisibleChar);
  if (tag == Tag::Ia5String) return std::ranges::all_of(text, isAscii);
  return true;
}

std::string_view asnTextTypeName(AsnTag tag) {
  static constexpr std::pair<AsnTag, std::string_view> names[] = {
      {Tag::Utf8String, "UTF8String"},           {Tag::NumericString, "NumericString"},
      {Tag::PrintableString, "PrintableString"}, {Tag::T61String, "T61String"},
      {videotexString, "VideotexString"},        {Tag::Ia5String, "IA5String"},
      {graphicString, "GraphicString"},          {Tag::VisibleString, "VisibleString"},
      {generalString, "GeneralString"},          {Tag::BmpString, "BMPString"},
      {Tag::UniversalString, "UniversalString"}};
  const auto* found = std::ranges::find(names, tag, &std::pair<AsnTag, std::string_view>::first);
  return found == std::end(names) ? "string" : found->second;
}

std::optional<std::string> decodeAsnText(AsnTag tag, ByteView content) {
  if (tag == Tag::BmpString) return utf16Text(content);
  if (tag == Tag::UniversalString) return utf32Text(content);
  if (tag == Tag::T61String) return t61Text(content);

  if (std::optional<std::string> utf8 = utf8TextOf(content)) return std::move(*utf8);
  if (tag == Tag::Utf8String || !conformsTo(codepage::kAnsi, content)) return std::nullopt;
  return bytesToText(content, codepage::kAnsi);
}

std::optional<std::string> decodeAsnText(AsnTag tag, ByteView content, LogBase& log) {
  auto text = decodeAsnText(tag, content);
  if (!text) return log.fail("The value is not text of its string type.", "type", asnTextTypeName(tag));
  return text;
}

}  // namespace quorvan
