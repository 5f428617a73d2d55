/*
 * Picks the code page for reading a header's bytes, 0 meaning none. A header with encoded words is
 * answered from the first of them, and a 7-bit one gets none. Other text goes down a chain where
 * the first answer wins: the caller's known code page, UTF-8, a charset named in the header, its
 * Content-Type, a charset named in the message, the caller's clue, then a guess from the bytes.
 * Names found by plain search count only where the header's bytes are valid in that charset.
 */
#include "mime/header_charset.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/string_pair.h"
#include "core/utf8.h"
#include "mime/field_syntax.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

using namespace codepage;

// The charsets whose names are a prefix and one digit.
struct Family {
  std::string_view prefix;
  // A set of allowed last characters for namedInHeader, but the order of tries for namedInMessage.
  std::string_view digits;
};

// Both lists are in the order in which they are tried.
constexpr Family kFamiliesInHeader[] = {{"windows-125", "012345678"}, {"iso-8859-", "12345678"}};
constexpr Family kFamiliesInMessage[] = {{"iso-8859-", "23456789"}, {"windows-125", "01234567"}};

constexpr std::string_view kKoi8Names[] = {"koi8-r", "koi8-u"};
// GB18030's name last: a text that names it holds GBK's pairs and more.
constexpr std::string_view kAsianNames[] = {"GB2312",      "shift_jis", "Windows-31J", "ks_c_5601-1987",
                                            "windows-874", "big5",      "gbk",         "euc-kr",
                                            "gb18030"};

// Each of these gives 0 unless the header is valid in the charset that it finds.

int tryCharset(std::string_view name, std::string_view header) {
  const int codePage = CharsetNaming::charsetToCodePage(name);
  return codePage != kNone && conformsTo(codePage, asBytes(header)) ? codePage : kNone;
}

int tryMentioned(std::span<const std::string_view> names, std::string_view text, std::string_view header) {
  // The order of the list decides, not the order in the text; a name whose charset does not fit
  // the bytes is passed over.
  for (const std::string_view name : names) {
    if (!containsSubstringNoCase(text, name)) continue;
    if (const int codePage = tryCharset(name, header)) return codePage;
  }
  return kNone;
}

int namedInHeader(std::string_view header) {
  for (const Family& family : kFamiliesInHeader) {
    const size_t at = indexOfNoCase(header, family.prefix);
    if (at == header.npos) continue;

    // At the header's end substr gives the prefix alone, so back() still has a character to read.
    const std::string_view name = header.substr(at, family.prefix.size() + 1);
    // The first family found settles it: if its digit or the bytes do not fit, neither the other
    // family nor the KOI8 names are tried.
    return containsChar(family.digits, name.back()) ? tryCharset(name, header) : kNone;
  }
  return tryMentioned(kKoi8Names, header, header);
}

int namedInMessage(std::string_view header, std::string_view message) {
  if (const int codePage = tryMentioned(kAsianNames, message, header)) return codePage;

  for (const Family& family : kFamiliesInMessage) {
    // One search for the prefix spares eight for the full names.
    if (!containsSubstringNoCase(message, family.prefix)) continue;
    for (const char digit : family.digits) {
      const std::string name = std::string{family.prefix} + digit;
      if (!containsSubstringNoCase(message, name)) continue;
      if (const int codePage = tryCharset(name, header)) return codePage;
    }
  }
  return tryMentioned(kKoi8Names, message, header);
}

bool holdsUtf8Latin1Letter(std::string_view header) {
  // 0xC2 and 0xC3 lead the UTF-8 pairs for U+0080 to U+00FF, as in C3 A9 for U+00E9. One pair is
  // enough, since the header as a whole has already failed as UTF-8.
  const auto isPair = [](char lead, char next) { return containsChar("\xC2\xC3", lead) && !isAscii(next); };
  return std::adjacent_find(header.begin(), header.end(), isPair) != header.end();
}

// Symbols that are rare in Western text, and common as later bytes of UTF-8.
bool isImprobableInAnsi(uint8_t byte) {
  return byte == 0x81 || byte == 0x83 || (byte >= 0x85 && byte <= 0x8C) ||
         (byte >= 0xA4 && byte <= 0xBF && byte != 0xA9 && byte != 0xAE);
}

int guessFromBytes(std::string_view header, LogBase& log) {
  const bool verbose = log.isVerbose();
  if (holdsUtf8Latin1Letter(header)) {
    if (verbose) log.logInfo("Probably utf-8");
    return kUtf8;
  }
  if (verbose) log.logInfo("No code page detected yet, check to see if header is valid ANSI...");
  if (!conformsTo(kAnsi, asBytes(header))) {
    if (verbose) log.logInfo("Not ANSI, checking some common code pages...");
    return kLatin1;
  }
  if (verbose) log.logInfo("All of the bytes are valid ANSI chars.");

  const auto eightBit = std::ranges::count_if(header, [](char c) { return !isAscii(c); });
  const auto improbable = std::ranges::count_if(asBytes(header), isImprobableInAnsi);
  // The fewer the 8-bit bytes, the fewer improbable ones are needed: 1 among 3 gives UTF-8 but 1
  // among 4 ANSI, 3 among 10 UTF-8 but 3 among 11 ANSI, and 4 are enough among however many.
  const bool isUtf8 =
      improbable >= 4 || (improbable >= 3 && eightBit <= 10) || (improbable >= 1 && eightBit <= 3);
  if (isUtf8 && verbose) log.logInfo("Using utf-8 because of improbable ANSI bytes...");
  return isUtf8 ? kUtf8 : kAnsi;
}

// The charset that the header's own Content-Type names, none where it names none: the first field of the
// name, its folds joined.
int declaredInContentType(std::string_view header) {
  for (size_t start = 0; start < header.size();) {
    // A line end followed by a space or tab is a fold, so the field runs on to the next line end
    // that is not.
    size_t end = header.find('\n', start);
    while (end != header.npos && end + 1 < header.size() &&
           (header[end + 1] == ' ' || header[end + 1] == '\t'))
      end = header.find('\n', end + 1);
    const std::string_view field = header.substr(start, end == header.npos ? header.npos : end - start);
    // Moved on before the tests below, whose continue would otherwise read the same field for
    // ever.
    start = end == header.npos ? header.size() : end + 1;
    const size_t colon = field.find(':');
    if (colon == field.npos || !equalsIgnoreCase(trimmed(field.substr(0, colon)), "content-type")) continue;
    for (const StringPair& parameter : parametersOf(field.substr(colon + 1))) {
      if (equalsIgnoreCase(parameter.key, "charset"))
        return CharsetNaming::charsetToCodePage(parameter.value);
    }
    return kNone;
  }
  return kNone;
}

int ofFirstEncodedWord(std::string_view header) {
  const auto name = getBetween(header, "=?", "?");
  const int codePage = name ? CharsetNaming::charsetToCodePage(*name) : kNone;
  // A name that maps to an encoding code rather than a charset counts as none.
  return isEncodingCode(codePage) ? kNone : codePage;
}

}  // namespace

bool isMultiByte(int codePage) {
  // UTF-8 is not listed: detectRawTextCodePage tests it first, and a declared charset outside this
  // list must fit all the bytes.
  return codePage == kShiftJis || codePage == kGbk || codePage == kKorean || codePage == kBig5 ||
         codePage == kEucJp || codePage == kEucCn || codePage == kEucKr || codePage == kGb18030;
}

int detectHeaderCodePage(std::string_view header, std::string_view message, MimeHeader::CharsetClues clues,
                         LogBase& log, bool* guessed) {
  if (guessed) *guessed = false;
  const bool verbose = log.isVerbose();
  // Tested before is7bit, as encoded words are themselves normally ASCII and would end there with
  // no code page.
  if (hasEncodedWordMarker(header)) {
    if (verbose) log.logInfo("Header contains Q/B-encodings.");
    const int codePage = ofFirstEncodedWord(header);
    if (verbose) log.logDataLong("DetectedCodePageQ", codePage);
    return codePage;
  }
  if (is7bit(header)) {
    if (verbose) log.logInfo("Header is entirely 7-bit with no Q or B encodings");
    return kNone;
  }
  return detectRawTextCodePage(header, message, clues, log, guessed);
}

int detectRawTextCodePage(std::string_view header, std::string_view message, MimeHeader::CharsetClues clues,
                          LogBase& log, bool* guessed) {
  if (guessed) *guessed = false;
  const bool verbose = log.isVerbose();
  // Taken without a look at the bytes, as is the charset clue further down.
  if (clues.knownCodePage != kNone) return clues.knownCodePage;
  // ASCII is valid UTF-8 too, so a direct caller with 7-bit text and no known code page gets UTF-8
  // here, not 0.
  if (conformsTo(kUtf8, asBytes(header))) return kUtf8;

  if (const int codePage = namedInHeader(header)) return codePage;
  // A header whose own part names a charset of several bytes a character is read in it, as its body is: a
  // sequence that the charset lacks then reads as U+FFFD where the line is read.
  const int declared = declaredInContentType(header);
  if (declared != kNone && isConvertible(declared) &&
      (isMultiByte(declared) || (!isWide(declared) && conformsTo(declared, asBytes(header))))) {
    if (verbose) log.logDataLong("declaredCodePage", declared);
    return declared;
  }
  if (const int codePage = namedInMessage(header, message)) return codePage;

  const int suggested = clues.charset.empty() ? kNone : _qvCharset{clues.charset}.getCodePage();
  if (suggested != kNone) {
    if (verbose) log.logData("usingCharsetClue", clues.charset);
    return suggested;
  }
  // Set only here, so each earlier return leaves it false.
  if (guessed) *guessed = true;
  return guessFromBytes(header, log);
}

}  // namespace quorvan
