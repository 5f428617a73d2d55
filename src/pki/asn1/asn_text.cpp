#include "pki/asn1/asn_text.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/ascii.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "core/windows1252.h"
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

// T.61 writes an accented letter as a non-spacing diacritic followed by the letter; before a space the
// diacritic stands alone. For each diacritic byte, the letters it takes and what each pair is.
struct T61Diacritic {
  uint8_t byte;
  std::string_view bases;
  std::u16string_view composed;
};

constexpr T61Diacritic t61Diacritics[] = {
    {0xC1, "AEIOUaeiou", u"ÀÈÌÒÙàèìòù"},
    {0xC2, " ACEILNORSUYZaceilnorsuyz", u"´ÁĆÉÍĹŃÓŔŚÚÝŹáćéíĺńóŕśúýź"},
    {0xC3, "ACEGHIJOSUWYaceghijosuwy", u"ÂĈÊĜĤÎĴÔŜÛŴŶâĉêĝĥîĵôŝûŵŷ"},
    {0xC4, "AINOUainou", u"ÃĨÑÕŨãĩñõũ"},
    {0xC5, " AEIOUaeiou", u"¯ĀĒĪŌŪāēīōū"},
    {0xC6, " AEGIOUaegiou", u"˘ĂĔĞĬŎŬăĕğĭŏŭ"},
    {0xC7, " CEGIZcegz", u"˙ĊĖĠİŻċėġż"},
    {0xC8, " AEIOUYaeiouy", u"¨ÄËÏÖÜŸäëïöüÿ"},
    {0xCA, " AUau", u"˚ÅŮåů"},
    {0xCB, " CGKLNRSTcgklnrst", u"¸ÇĢĶĻŅŖŞŢçģķļņŗşţ"},
    {0xCD, " OUou", u"˝ŐŰőű"},
    {0xCE, " AEIUaeiu", u"˛ĄĘĮŲąęįų"},
    {0xCF, " CDELNRSTZcdelnrstz", u"ˇČĎĚĽŇŘŠŤŽčďěľňřšťž"},
};

constexpr bool isT61Diacritic(uint8_t byte) {
  return byte >= 0xC0 && byte <= 0xCF;
}

std::optional<char16_t> t61Pair(uint8_t diacritic, uint8_t base) {
  const auto* found = std::ranges::find(t61Diacritics, diacritic, &T61Diacritic::byte);
  if (found == std::end(t61Diacritics)) return std::nullopt;
  const size_t at = found->bases.find(static_cast<char>(base));
  if (at == std::string_view::npos) return std::nullopt;
  return found->composed[at];
}

// The diacritic and letter of a character that the single bytes of the code page lack.
std::optional<std::pair<uint8_t, uint8_t>> t61PairOf(char32_t character) {
  for (const T61Diacritic& diacritic : t61Diacritics) {
    const size_t at = diacritic.composed.find(static_cast<char16_t>(character));
    if (character <= 0xFFFF && at != std::u16string_view::npos)
      return std::pair{diacritic.byte, static_cast<uint8_t>(diacritic.bases[at])};
  }
  return std::nullopt;
}

// Null where a character has neither a byte of its own nor a diacritic pair.
std::optional<DataBuffer> t61Bytes(std::string_view text) {
  DataBuffer bytes;
  for (const char32_t character : utf8ToUtf32(text)) {
    std::string one;
    appendUtf8CodePoint(one, character);
    if (appendTextAsBytes(one, t61CodePage, bytes)) continue;
    const auto pair = t61PairOf(character);
    if (!pair) return std::nullopt;
    bytes.appendChar(pair->first);
    bytes.appendChar(pair->second);
  }
  return bytes;
}

std::optional<std::string> t61Text(ByteView content) {
  std::string text;
  for (size_t i = 0; i < content.size(); ++i) {
    if (isT61Diacritic(content[i])) {
      const auto composed = i + 1 < content.size() ? t61Pair(content[i], content[i + 1]) : std::nullopt;
      if (!composed) return std::nullopt;
      appendUtf8CodePoint(text, *composed);
      ++i;
      continue;
    }
    if (!conformsTo(t61CodePage, content.subspan(i, 1))) return std::nullopt;
    text += bytesToText(content.subspan(i, 1), t61CodePage);
  }
  return text;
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

  const std::string_view bytes = asText(content);
  if (isUtf8Text(bytes)) return std::string{bytes};
  if (tag == Tag::Utf8String || !conformsTo(codepage::kAnsi, content)) return std::nullopt;
  return bytesToText(content, codepage::kAnsi);
}

std::optional<std::string> decodeAsnText(AsnTag tag, ByteView content, LogBase& log) {
  auto text = decodeAsnText(tag, content);
  if (!text) return log.fail("The value is not text of its string type.", "type", asnTextTypeName(tag));
  return text;
}

}  // namespace quorvan
