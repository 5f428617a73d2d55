#include "text/strings/charset_detection.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/parse_engine.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/stream_converter.h"

namespace quorvan {
namespace {

using namespace codepage;

bool hasManyZeros(ByteView bytes, size_t firstOffset) {
  constexpr size_t alwaysEnough = 33;
  size_t wanted = std::clamp<size_t>(bytes.size() / 8, 1, alwaysEnough);
  for (size_t at = firstOffset; at < bytes.size(); at += 2) {
    if (bytes[at] == 0 && --wanted == 0) return true;
  }
  return false;
}

// XML starts with ASCII characters, so the zero bytes among its first four tell the form (XML 1.0, appendix
// F).
std::optional<int> wideCodePageOfXml(ByteView xml) {
  if (xml.size() <= 4) return std::nullopt;
  if (xml[0] == 0 && xml[1] == 0) return kUtf32Be;
  if (xml[2] == 0 && xml[3] == 0) return kUtf32Le;
  if (xml[1] == 0 && xml[3] == 0) return kUtf16Le;
  if (xml[0] == 0 && xml[2] == 0) return kUtf16Be;
  return std::nullopt;
}

// A declaration that can be read as single bytes is wrong if it claims a wide form.
std::optional<int> declaredCodePage(std::string_view xml, LogBase& log) {
  const std::optional<std::string_view> name = scanXmlDeclaration(xml).encoding;
  if (!name) return std::nullopt;

  const int codePage = xmlEncodingCodePage(*name);
  if (codePage == kUtf8 || isWide(codePage) || !isConvertible(codePage)) return std::nullopt;
  if (log.isVerbose()) log.logData("convertFromCharset", toLowerAscii(*name));
  return codePage;
}

// "UTF-16" and "UTF-32" name no byte order; without a mark the text is big-endian (RFC 2781 section 4.3, and
// Unicode's rule for UTF-32), unless its zero bytes show the other order as the start of an XML text does.
bool namesUtf16WithoutOrder(std::string_view name) {
  return equalsIgnoreCase(name, "utf-16") || equalsIgnoreCase(name, "utf16");
}

bool namesUtf32WithoutOrder(std::string_view name) {
  return equalsIgnoreCase(name, "utf-32") || equalsIgnoreCase(name, "utf32");
}

std::optional<int> unmarkedOrder(std::string_view charset, ByteView xml) {
  const std::string_view name = trimmed(charset);
  const std::optional<int> seen = wideCodePageOfXml(xml);
  if (namesUtf16WithoutOrder(name)) return seen == kUtf16Le ? kUtf16Le : kUtf16Be;
  if (namesUtf32WithoutOrder(name)) return seen == kUtf32Le ? kUtf32Le : kUtf32Be;
  return std::nullopt;
}

// XML begins with '<' or white space, so the first character of a wide text without a mark is ASCII's.
bool beginsAsXmlIn(int codePage, ByteView xml) {
  const size_t unit = unitSize(codePage);
  if (xml.size() < unit) return true;
  const bool bigEndian = codePage == kUtf16Be || usualNumber(codePage) == kUtf32Be;
  const size_t low = bigEndian ? unit - 1 : 0;
  for (size_t at = 0; at < unit; ++at) {
    if (at != low && xml[at] != 0) return false;
  }
  return xml[low] < 0x80;
}

// The name of a code page for a log line, in the form callers write it.
std::string_view shownName(int codePage) {
  switch (usualNumber(codePage)) {
    case kUtf16Le: return "utf-16le";
    case kUtf16Be: return "utf-16be";
    case kUtf32Le: return "utf-32le";
    case kUtf32Be: return "utf-32be";
    default: return CharsetNaming::codePageToCharset(codePage);
  }
}

}  // namespace

// UTF-32LE comes first because its mark starts with that of UTF-16LE. That mark is also UTF-16LE's followed
// by a NUL, which UTF-16LE text may begin with: bytes that are no UTF-32LE text but are UTF-16LE text are
// that.
namespace {

// Whether the bytes after a UTF-32LE mark begin with a character: none at all is empty text.
bool beginsUtf32LeCharacter(ByteView rest) {
  if (rest.empty()) return true;
  if (rest.size() < 4) return false;
  const uint32_t value = rest[0] | (rest[1] << 8) | (rest[2] << 16) | (static_cast<uint32_t>(rest[3]) << 24);
  return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

}  // namespace

std::optional<int> codePageOfMark(ByteView bytes) {
  for (const int codePage : {kUtf32Le, kUtf16Le, kUtf16Be, kUtf8, kUtf32Be}) {
    if (!asText(bytes).starts_with(byteOrderMark(codePage))) continue;
    // FF FE 00 00 also begins UTF-16LE text whose first character is U+0000: it is read so where the unit
    // after the mark is no UTF-32 character and the bytes are UTF-16LE text. A bad unit further on is one of
    // UTF-32LE text, which fails as such rather than being read again as other text.
    if (codePage == kUtf32Le && !beginsUtf32LeCharacter(bytes.subspan(4)) && conformsTo(kUtf16Le, bytes))
      return kUtf16Le;
    return codePage;
  }
  return std::nullopt;
}

int codePageShownBy(ByteView bytes) {
  if (const std::optional<int> marked = codePageOfMark(bytes); marked && conformsTo(*marked, bytes))
    return *marked;
  return !is7bit(asText(bytes)) && conformsTo(kUtf8, bytes) ? kUtf8 : kNone;
}

bool labelReadsBytes(int codePage, ByteView bytes) {
  if (codePage == kNone) return false;
  if (codePage == kUsAscii) return is7bit(asText(bytes));
  if (!conformsTo(codePage, bytes) || !CharsetNaming::isReadUnderLabel(codePage, bytes)) return false;
  const int shown = codePageShownBy(bytes);
  return shown == kNone || shown == codePage;
}

int labelForBytes(int codePage, ByteView bytes) {
  return labelReadsBytes(codePage, bytes) ? codePage : codePageShownBy(bytes);
}

std::optional<int> detectObviousCodePage(ByteView bytes) {
  if (const auto marked = codePageOfMark(bytes)) return marked;
  if (bytes.size() < 2 || !containsChar(asText(bytes), '\0')) return std::nullopt;
  if (hasManyZeros(bytes, 1)) return kUtf16Le;
  if (hasManyZeros(bytes, 0)) return kUtf16Be;
  return std::nullopt;
}

bool isUtf16Latin1(ByteView bytes) {
  // An odd byte at the end is no whole unit.
  if (bytes.size() % 2 != 0) return false;
  for (size_t at = 1; at < bytes.size(); at += 2) {
    if (bytes[at] != 0) return false;
  }
  return !bytes.empty();
}

bool looksUtf8NotInCodePage(ByteView bytes, int codePage) {
  const auto isLatin1Letter = [](uint8_t lead, uint8_t next) {
    return (lead == 0xC2 || lead == 0xC3) && next >= 0x80;
  };
  return std::ranges::adjacent_find(bytes, isLatin1Letter) != bytes.end() && !conformsTo(codePage, bytes);
}

namespace {

// The value of the first attribute called "encoding", as it is written between its quotes.
std::optional<std::string_view> writtenXmlCharset(std::string_view xml) {
  ParseEngine in{xml};
  if (!in.seekPastSubstring("encoding", Case::Ignore) || !in.seekPastSubstring("=")) return std::nullopt;
  in.skipWhitespace();
  in.consume("\"");
  in.consume("'");

  const std::string_view name = in.captureUntilInSet("\"'");
  if (in.atEnd()) return std::nullopt;
  return name;
}

// The names that XML readers take for charsets read here beside those of the charset table, which every
// other reader of a name shares: the ISO-LATIN names, which the readers of MIME labels take for none, matched
// as they are written ("ISO_LATIN_1" is none of them). The table gives every name of under three bytes that
// it does not list the ANSI code page, which no declaration means by it.
struct XmlAlias {
  std::string_view name;
  int codePage;
};
constexpr XmlAlias kXmlAliases[] = {
    {"iso-latin-1", kLatin1},
    {"iso-latin-2", 28592},
};

// XML 1.0 section 2.8: S? '=' S? and a value between quotes of one kind.
std::optional<std::string_view> takePseudoAttribute(std::string_view& rest, std::string_view name) {
  std::string_view in = rest;
  if (!in.starts_with(name)) return std::nullopt;
  in = trimmedLeft(in.substr(name.size()));
  if (!in.starts_with('=')) return std::nullopt;
  in = trimmedLeft(in.substr(1));
  if (in.empty() || (in.front() != '"' && in.front() != '\'')) return std::nullopt;
  const size_t end = in.find(in.front(), 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view value = in.substr(1, end - 1);
  rest = in.substr(end + 1);
  return value;
}

bool takeWhitespace(std::string_view& rest) {
  const std::string_view after = trimmedLeft(rest);
  const bool taken = after.size() != rest.size();
  rest = after;
  return taken;
}

}  // namespace

XmlDeclaration scanXmlDeclaration(std::string_view text) {
  XmlDeclaration declaration;
  if (text.starts_with(utf8Bom)) text.remove_prefix(utf8Bom.size());
  text = trimmedLeft(text);
  if (!text.starts_with("<?xml") || text.size() < 6 || !isWhitespace(text[5])) return declaration;
  declaration.present = true;
  // No value of a declaration holds a '<', and none holds a '>' either, but a broken one may.
  declaration.speaksOfEncoding = containsSubstringNoCase(text.substr(0, text.find('<', 1)), "encoding");
  // The declaration, as a processing instruction, ends at the first "?>".
  if (const size_t close = text.find("?>"); close != std::string_view::npos) text = text.substr(0, close + 2);

  // '<?xml' VersionInfo EncodingDecl? SDDecl? S? '?>', each pseudo-attribute after white space. The value of
  // standalone is the parser's to read.
  std::string_view rest = text.substr(5);
  bool spaced = takeWhitespace(rest);
  const std::optional<std::string_view> version =
      spaced ? takePseudoAttribute(rest, "version") : std::nullopt;
  if (!version || !isReadXmlVersion(*version)) return declaration;
  declaration.versionRead = true;
  spaced = takeWhitespace(rest);
  std::optional<std::string_view> encoding;
  if (spaced && rest.starts_with("encoding")) {
    encoding = takePseudoAttribute(rest, "encoding");
    if (!encoding) return declaration;
    spaced = takeWhitespace(rest);
  }
  if (spaced && rest.starts_with("standalone")) {
    if (!takePseudoAttribute(rest, "standalone")) return declaration;
    takeWhitespace(rest);
  }
  if (!rest.starts_with("?>")) return declaration;
  declaration.wellFormed = true;
  declaration.encoding = encoding;
  return declaration;
}

std::optional<std::string_view> getXmlCharset(std::string_view xml) {
  const auto name = writtenXmlCharset(xml);
  if (!name || trimmed(*name).empty()) return std::nullopt;
  return trimmed(*name);
}

bool isReadXmlVersion(std::string_view version) {
  return version.starts_with("1.") &&
         std::ranges::all_of(version.substr(2), [](char c) { return isDigit(c); });
}

bool isXmlEncName(std::string_view name) {
  return !name.empty() && isAlpha(name.front()) &&
         std::ranges::all_of(name, [](char c) { return isAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

int xmlEncodingCodePage(std::string_view name) {
  if (!isXmlEncName(name)) return kNone;
  const std::string lower = toLowerAscii(name);
  for (const XmlAlias& alias : kXmlAliases) {
    if (lower == alias.name) return alias.codePage;
  }
  if (CharsetNaming::isUnlistedShortName(name)) return kNone;
  const int codePage = CharsetNaming::charsetToCodePage(name);
  // "base64", "hex" and their like name no charset.
  return isEncodingCode(codePage) ? kNone : codePage;
}

bool refusesXmlDeclaration(std::string_view text, bool namesCharset, LogBase& log) {
  const XmlDeclaration declaration = scanXmlDeclaration(text);
  if (!declaration.present) return false;
  if (!declaration.versionRead) {
    log.logError(
        "The XML declaration gives no version of XML that is read here (1.0, or \"1.\" and digits); nothing "
        "was loaded.");
    return true;
  }
  if (!declaration.wellFormed) {
    if (!declaration.speaksOfEncoding) return false;
    log.logError(
        "The XML declaration is not well-formed, so the encoding that it names cannot be read; nothing was "
        "loaded.");
    return true;
  }
  if (!declaration.encoding) return false;
  const std::string_view name = *declaration.encoding;
  if (!isXmlEncName(name)) {
    log.logData("encoding", name);
    log.logError(
        "The XML declaration names its encoding by no name that XML allows (a letter, then letters, digits, "
        "'.', '_' or '-'); nothing was loaded.");
    return true;
  }
  if (!namesCharset) return false;
  // XML 1.0 section 4.3.3: an encoding that the reader cannot read is a fatal error, not one to guess at.
  const int codePage = xmlEncodingCodePage(name);
  const bool known = codePage != kNone;
  if (known && (codePage == kUtf8 || isWide(codePage) || isConvertible(codePage))) return false;
  log.logData("encoding", name);
  log.logError(known ? "The XML declaration names an encoding that is not read here; nothing was loaded."
                     : "The XML declaration names an encoding that is not known; nothing was loaded.");
  return true;
}

std::optional<int> xmlCodePage(ByteView xml, LogBase& log) {
  std::optional<int> codePage = codePageOfMark(xml);
  if (!codePage) codePage = wideCodePageOfXml(xml);
  if (!codePage) codePage = declaredCodePage(asText(xml), log);
  return codePage;
}

namespace {

// The offset at which the first sequence starts that is not text in the code page, as the converter finds it.
size_t firstInvalidOffset(int codePage, ByteView bytes) {
  StreamConverter converter{codePage, kUtf8, {}, StreamConverter::Mode::Verify};
  DataBuffer ignored;
  converter.finish(ignored, bytes);
  return converter.firstInvalidOffset().value_or(bytes.size());
}

// ASCII's bytes read as themselves in the code page, as the characters of an XML declaration must.
bool readsAsAscii(int codePage, std::string_view ascii) {
  EncodingConvert converter;
  DataBuffer read;
  LogNull quiet;
  (void)converter.EncConvert(codePage, kUtf8, asBytes(ascii), read, quiet);
  return !converter.hadInvalidInput() && read.text() == ascii;
}

// XML 1.0 section 4.3.3: a document in another encoding than the one its declaration names is not read. A
// mark or the zero bytes of UTF-16 or UTF-32 say how wide the characters are, and the declaration must agree,
// but for UTF-8, which writers of UTF-16 text often declare and readers take as such; after a UTF-8 mark,
// which decides, the declaration must read as written in the encoding that it names. `text` is where the
// declaration is read: the bytes themselves, or their conversion where they are wide; `bytes` are the
// document as given.
bool refusesDeclaredEncoding(std::string_view text, ByteView bytes, LogBase& log) {
  const std::optional<std::string_view> name = scanXmlDeclaration(text).encoding;
  if (!name) return false;
  const int declared = xmlEncodingCodePage(*name);
  // A name that is not known is refusesXmlDeclaration's to refuse.
  if (declared == kNone || declared == kUtf8) return false;
  const auto refuse = [&](std::string_view reason) {
    log.logData("encoding", *name);
    log.logError(reason);
    return true;
  };
  std::optional<int> seen = codePageOfMark(bytes);
  if (!seen) seen = wideCodePageOfXml(bytes);
  if (!seen) seen = detectObviousCodePage(bytes);
  const int obvious = seen.value_or(kNone);
  if ((isWide(declared) || isWide(obvious)) && unitSize(declared) != unitSize(obvious))
    return refuse("The XML declaration names an encoding that the bytes are not in.");
  // "UTF-16LE" and its like name the byte order too, which must be the one that the bytes show.
  if (isWide(declared) && isWide(obvious) && usualNumber(declared) != usualNumber(obvious) &&
      !namesUtf16WithoutOrder(*name) && !namesUtf32WithoutOrder(*name))
    return refuse("The XML declaration names another byte order than the bytes are in.");
  // After a UTF-8 mark, which the text is read in, the declaration must still read as written in the
  // charset that it names (an EBCDIC one does not), and the bytes must be text in it, as a reader that goes
  // by the declaration reads them.
  if (obvious != kUtf8 || isWide(declared)) return false;
  const size_t start = text.starts_with(utf8Bom) ? utf8Bom.size() : 0;
  const size_t end = static_cast<size_t>(name->data() - text.data()) + name->size();
  if (!readsAsAscii(declared, text.substr(start, end - start)))
    return refuse(
        "The XML declaration does not read as written in the encoding that it names; nothing was loaded.");
  // Every byte is text in ISO-8859-1 (see convertXmlToUtf8).
  if (declared != kLatin1 && !conformsTo(declared, bytes.subspan(utf8Bom.size())))
    return refuse("The XML text holds bytes that its declared encoding does not have.");
  return false;
}

}  // namespace

bool convertXmlToUtf8(DataBuffer& xml, LogBase& log) {
  return convertXmlToUtf8(xml, {}, log);
}

bool convertXmlToUtf8(DataBuffer& xml, std::string_view carrierCharset, LogBase& log) {
  LogContextExitor context{log, "convertXmlToUtf8"};
  const bool utf8Marked = codePageOfMark(xml) == kUtf8;
  const int carried = carrierCharset.empty() ? kNone : CharsetNaming::charsetToCodePage(carrierCharset);
  if (!carrierCharset.empty() && carried == kNone) log.logData("unknownCarrierCharset", carrierCharset);
  // A charset that the carrier names takes the place of the declaration's, which then names none.
  const bool declarationDecides = carried == kNone;
  // The declaration is read where its bytes are ASCII's, and otherwise once the text is converted.
  if (refusesXmlDeclaration(xml.text(), declarationDecides, log)) return false;
  if (declarationDecides && refusesDeclaredEncoding(xml.text(), xml.view(), log)) return false;

  // The encoding as the caller knows it, for the log: the mark's, the carrier's name, or the declaration's.
  std::string_view shown = utf8Marked || declarationDecides ? "utf-8" : trimmed(carrierCharset);
  std::optional<int> codePage;
  // The declaration's name, where it alone gave the code page, read as ASCII.
  std::optional<std::string> declared;
  if (!utf8Marked) {
    if (const std::optional<int> marked = codePageOfMark(xml)) {
      codePage = marked;
      shown = shownName(*marked);
    } else if (!declarationDecides) {
      // US-ASCII is read as the UTF-8 of which it is a part, as servers that name it often send UTF-8.
      codePage = unmarkedOrder(carrierCharset, xml);
      if (!codePage && carried != kUtf8 && carried != kUsAscii) codePage = carried;
    } else {
      codePage = xmlCodePage(xml, log);
      const std::optional<std::string_view> name = scanXmlDeclaration(xml.text()).encoding;
      const bool byName = codePage && name && !wideCodePageOfXml(xml);
      if (byName) declared = std::string{*name};
      if (codePage) shown = byName ? *name : shownName(*codePage);
    }
  }

  if (!codePage) {
    const size_t markSize = utf8Marked ? utf8Bom.size() : 0;
    const ByteView text = xml.view().subspan(markSize);
    if (isUtf8Text(asText(text))) {
      xml.removeHead(markSize);
      return true;
    }
    std::optional<std::string> normal = utf8TextOf(text);
    if (!normal) {
      log.logData("encoding", shown);
      return log.fail("The XML text holds a byte that is not UTF-8 at byte offset " +
                      std::to_string(markSize + firstByteNotUtf8Text(text)) + "; nothing was loaded.");
    }
    xml = DataBuffer{asBytes(*normal)};
    return true;
  }

  // ISO-8859-1 as XML reads it: every byte is the character of its value, 0x80 to 0x9F the C1 controls, not
  // the letters that windows-1252 puts there (nor its five gaps, which would refuse a well-formed document).
  if (*codePage == kLatin1) {
    std::string text;
    text.reserve(xml.size() + xml.size() / 4);
    for (const uint8_t byte : xml.view()) appendUtf8CodePoint(text, byte);
    xml = DataBuffer{asBytes(text)};
    return true;
  }

  if (isWide(*codePage) && !codePageOfMark(xml) && !beginsAsXmlIn(*codePage, xml)) {
    log.logData("encoding", shown);
    return log.fail(
        "The XML text does not begin as XML does in its encoding, at byte offset 0; nothing was "
        "loaded.");
  }
  EncodingConvert converter;
  DataBuffer utf8;
  (void)converter.EncConvert(*codePage, kUtf8, xml, utf8, log);
  if (converter.hadInvalidInput()) {
    log.logData("encoding", shown);
    return log.fail("The XML text holds bytes that are not text in its encoding at byte offset " +
                    std::to_string(firstInvalidOffset(*codePage, xml)) + "; nothing was loaded.");
  }
  if (refusesXmlDeclaration(utf8.text(), declarationDecides, log)) return false;
  if (declarationDecides && isWide(*codePage) && refusesDeclaredEncoding(utf8.text(), xml.view(), log))
    return false;
  // XML 1.0 appendix F: a declaration read as ASCII that names its charset must read the same in it. One
  // that names an EBCDIC charset over ASCII bytes is not the text's own, whatever the bytes become.
  if (declared && scanXmlDeclaration(utf8.text()).encoding != declared) {
    log.logData("encoding", *declared);
    return log.fail(
        "The XML declaration does not read as written in the encoding that it names; nothing was loaded.");
  }
  // Every byte is text in ISO-8859-1 (above); another charset that the declaration names must have each.
  if (declared && !conformsTo(*codePage, xml)) {
    log.logData("encoding", *declared);
    return log.fail("The XML text holds bytes that its declared encoding does not have.");
  }
  xml = std::move(utf8);
  return true;
}

}  // namespace quorvan
