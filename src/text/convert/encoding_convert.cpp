#include "text/convert/encoding_convert.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "text/convert/char_codec.h"
#include "text/convert/charset.h"
#include "text/convert/stream_converter.h"

namespace quorvan {
namespace {

using namespace codepage;

// EUC-JP's writer puts code page 932's forms of six symbols (U+FF5E U+2225 U+FF0D U+FFE0 U+FFE1 U+FFE2) in
// the cells of JIS X 0208, which readers of EUC-JP read as JIS's own (U+301C U+2016 U+2212 U+00A2 U+00A3
// U+00AC): other text than was given.
constexpr std::string_view kEucJpReadOtherwise[] = {"\xEF\xBD\x9E", "\xE2\x88\xA5", "\xEF\xBC\x8D",
                                                    "\xEF\xBF\xA0", "\xEF\xBF\xA1", "\xEF\xBF\xA2"};

int orUtf8(int codePage) {
  return codePage == kNone ? kUtf8 : codePage;
}

DataBuffer convertQuietly(int fromCodePage, int toCodePage, ByteView bytes,
                          StreamConverter::Mode mode = StreamConverter::Mode::Plain) {
  DataBuffer converted;
  StreamConverter{fromCodePage, toCodePage, {}, mode}.finish(converted, bytes);
  return converted;
}

bool carriesWhole(std::string_view text, int codePage) {
  DataBuffer bytes;
  LogNull quiet;
  return EncodingConvert{}.EncConvertText(codePage, text, bytes, quiet) &&
         readsBackAs(bytes.view(), codePage, text);
}

// Names the first character that the code page cannot carry on its own, as U+ and its number: the first
// that `bytes`, the text as the encoder wrote it, does not read back as.
void logFirstLacking(std::string_view text, int codePage, ByteView bytes, LogBase& log) {
  const DataBuffer back = convertQuietly(codePage, kUtf8, bytes);
  size_t at = static_cast<size_t>(std::ranges::mismatch(text, back.text()).in1 - text.begin());
  if (codePage == codepage::kEucJp) {
    for (const std::string_view symbol : kEucJpReadOtherwise) at = std::min(at, text.find(symbol));
  }
  if (at >= text.size()) {
    // Every character reads back, but not under the label: each is tried alone.
    for (at = 0; at < text.size();) {
      const size_t start = at;
      const std::optional<char32_t> c = decodeUtf8Char(text, at);
      if (at == start) return;
      if (!c || !carriesWhole(text.substr(start, at - start), codePage)) {
        at = start;
        break;
      }
    }
    if (at >= text.size()) return;
  }
  while (at > 0 && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80) --at;
  const std::optional<char32_t> c = decodeUtf8Char(text, at);
  log.logData("character", c ? "U+" + toUpperAscii(uintToStr(*c, 16, 4)) : std::string{"(not UTF-8)"});
}

}  // namespace

bool EncodingConvert::EncConvert(int fromCodePage, int toCodePage, ByteView bytes, DataBuffer& out,
                                 LogBase& log) {
  return convert(fromCodePage, toCodePage, bytes, out, log, false);
}

bool EncodingConvert::EncConvertText(int toCodePage, std::string_view text, DataBuffer& out, LogBase& log) {
  return convert(kUtf8, toCodePage, asBytes(text), out, log, true);
}

bool EncodingConvert::EncConvertText(int fromCodePage, int toCodePage, ByteView text, DataBuffer& out,
                                     LogBase& log) {
  return convert(fromCodePage, toCodePage, text, out, log, true);
}

bool EncodingConvert::convert(int fromCodePage, int toCodePage, ByteView bytes, DataBuffer& out, LogBase& log,
                              bool isText) {
  m_hadInvalidInput = false;
  if (bytes.empty()) return true;

  StreamConverter converter{fromCodePage, toCodePage, m_policy,
                            isText ? StreamConverter::Mode::Text : StreamConverter::Mode::Plain};
  // A verdict on ISO-8859-1 counts windows-1252's characters at 0x80-0x9F as ones that it lacks, which bytes
  // labelled so would read as control characters to everyone else.
  converter.holdToLatin1();
  converter.finish(out, bytes);
  m_hadInvalidInput = converter.hadInvalidInput();

  if (log.isVerbose()) {
    LogContextExitor context{log, "EncConvert"};
    log.logDataLong("fromCodePage", fromCodePage);
    log.logDataLong("toCodePage", toCodePage);
    if (!converter.isSupported()) log.logError("There is no conversion between these code pages.");
    if (m_hadInvalidInput && fromCodePage == kUtf8 && !conformsTo(kUtf8, bytes)) {
      log.logError("Found invalid utf-8 when trying to convert to utf-16.");
      log.logDataLong("m_errorAction", static_cast<int>(m_policy.action));
    }
  }
  return converter.succeeded();
}

bool EncodingConvert::EncConvertFromCharset(std::string_view fromCharset, int toCodePage, ByteView bytes,
                                            DataBuffer& out, LogBase& log) {
  const int fromCodePage = CharsetNaming::charsetToCodePage(fromCharset);
  if (fromCodePage == kNone) {
    log.logError("Unrecognized fromCharset");
    log.logData("charsetName", CharsetNaming::normalize(fromCharset));
  }
  return EncConvert(orUtf8(fromCodePage), toCodePage, bytes, out, log);
}

bool EncodingConvert::EncConvertToCharset(int fromCodePage, std::string_view toCharset, ByteView bytes,
                                          DataBuffer& out, LogBase& log) {
  return EncConvert(fromCodePage, orUtf8(CharsetNaming::charsetToCodePage(toCharset)), bytes, out, log);
}

bool EncodingConvert::EncConvertCharsets(std::string_view fromCharset, std::string_view toCharset,
                                         ByteView bytes, DataBuffer& out, LogBase& log) {
  m_hadInvalidInput = false;
  const int fromCodePage = CharsetNaming::charsetToCodePage(fromCharset);
  const int toCodePage = CharsetNaming::charsetToCodePage(toCharset);
  return fromCodePage != kNone && toCodePage != kNone &&
         EncConvert(fromCodePage, toCodePage, bytes, out, log);
}

bool EncodingConvert::EncConvertWithBom(int fromCodePage, int toCodePage, ByteView bytes, DataBuffer& out,
                                        LogBase& log) {
  if (toCodePage == kNone) toCodePage = fromCodePage;

  out.append(asBytes(byteOrderMark(toCodePage)));
  return convert(fromCodePage, toCodePage, bytes, out, log, true);
}

bool EncodingConvert::EncConvertToCharsetWithBom(int fromCodePage, std::string_view toCharset, ByteView bytes,
                                                 DataBuffer& out, LogBase& log) {
  return EncConvertWithBom(fromCodePage, orUtf8(CharsetNaming::charsetToCodePage(toCharset)), bytes, out,
                           log);
}

DataBuffer textToBytes(std::string_view text, int codePage) {
  if (codePage == codepage::kAnsi && is7bit(text)) return DataBuffer{asBytes(text)};
  return convertQuietly(kUtf8, codePage, asBytes(text), StreamConverter::Mode::Text);
}

DataBuffer textToBytes(std::string_view text, std::string_view charset) {
  return textToBytes(text, _qvCharset{charset}.getCodePage());
}

DataBuffer asUtf8Text(ByteView bytes) {
  // Encoded surrogate pairs, which the decoder reads as their characters, are written in the ordinary form.
  if (isUtf8Text(asText(bytes)) || !conformsTo(kUtf8, bytes)) return DataBuffer{bytes};
  return convertQuietly(kUtf8, kUtf8, bytes);
}

std::optional<std::string> utf8TextOf(ByteView bytes) {
  if (isUtf8Text(asText(bytes))) return std::string{asText(bytes)};
  if (!conformsTo(kUtf8, bytes)) return std::nullopt;
  return std::string{asText(convertQuietly(kUtf8, kUtf8, bytes))};
}

size_t firstByteNotUtf8Text(ByteView bytes) {
  // Past the text that `isUtf8Text` reads, the decoder reads a whole pair of encoded surrogates as well.
  const auto isPairAt = [&](size_t at) {
    const auto within = [&](size_t offset, uint8_t low, uint8_t high) {
      return bytes[at + offset] >= low && bytes[at + offset] <= high;
    };
    return bytes.size() - at >= 6 && bytes[at] == 0xED && within(1, 0xA0, 0xAF) && within(2, 0x80, 0xBF) &&
           bytes[at + 3] == 0xED && within(4, 0xB0, 0xBF) && within(5, 0x80, 0xBF);
  };
  size_t at = 0;
  while (true) {
    at += utf8TextLength(asText(bytes.subspan(at)));
    if (at == bytes.size() || !isPairAt(at)) return at;
    at += 6;
  }
}

// Text decoded from bytes loses the one byte-order mark that starts them, as every text that comes in does;
// the converter skips that of its code page, and a U+FEFF after it is a character of the text.
std::string bytesToText(ByteView bytes, int codePage) {
  const bool isUtf8 = orUtf8(codePage) == kUtf8 || (codePage == codepage::kAnsi && is7bit(asText(bytes)));
  if (isUtf8) return std::string{withoutUtf8Bom(asText(asUtf8Text(bytes)))};
  return std::string{asText(convertQuietly(codePage, kUtf8, bytes))};
}

std::string bytesToText(ByteView bytes, std::string_view charset) {
  return bytesToText(bytes, _qvCharset{charset}.getCodePage());
}

// Some code pages write a character that they lack as one that looks like it, as Windows does (a no-break
// space as a space, U+00A5 as a backslash in code page 932, a half-width katakana as a full-width one):
// whole text is text that reads back as it was given. ISO-8859-1 held to its own characters and the
// Unicode forms carry every character they take.
bool readsBackAs(ByteView bytes, int codePage, std::string_view text) {
  codePage = orUtf8(codePage);
  if (codePage == kUtf8 || codePage == kLatin1 || codePage == kUtf7 || isWide(codePage)) return true;
  if (codePage == codepage::kEucJp) {
    for (const std::string_view symbol : kEucJpReadOtherwise)
      if (text.find(symbol) != std::string_view::npos) return false;
  }
  return CharsetNaming::isReadUnderLabel(codePage, bytes) &&
         convertQuietly(codePage, kUtf8, bytes).text() == text;
}

std::optional<DataBuffer> wholeTextToBytes(std::string_view text, int codePage, LogBase& log) {
  if (codePage == codepage::kAnsi && is7bit(text)) return DataBuffer{asBytes(text)};
  DataBuffer bytes;
  LogNull quiet;
  if (EncodingConvert{}.EncConvertText(orUtf8(codePage), text, bytes, quiet) &&
      readsBackAs(bytes.view(), codePage, text))
    return bytes;
  log.logError("The text holds a character that the charset cannot carry.");
  log.logData("Charset", CharsetNaming::codePageToCharset(orUtf8(codePage)));
  if (!log.discards()) logFirstLacking(text, orUtf8(codePage), bytes.view(), log);
  return std::nullopt;
}

void logFirstInvalid(ByteView bytes, int codePage, LogBase& log) {
  codePage = orUtf8(codePage);
  if (!isConvertible(codePage) || log.discards()) return;
  std::optional<size_t> at;
  if (codePage == kUtf8) {
    at = firstByteNotUtf8Text(bytes);
  } else {
    StreamConverter converter{codePage, kUtf8, {}, StreamConverter::Mode::Verify};
    DataBuffer ignored;
    converter.finish(ignored, bytes);
    at = converter.firstInvalidOffset();
  }
  if (!at || *at >= bytes.size()) return;
  log.logDataLong("offset", static_cast<int64_t>(*at));
  log.logData("byte", "0x" + toUpperAscii(uintToStr(bytes[*at], 16, 2)));
}

std::optional<std::string> wholeBytesToText(ByteView bytes, int codePage, LogBase& log, bool leadIsText) {
  if (conformsTo(orUtf8(codePage), bytes) && isConvertible(orUtf8(codePage))) {
    if (!leadIsText) return bytesToText(bytes, codePage);
    return std::string{asText(convertQuietly(orUtf8(codePage), kUtf8, bytes, StreamConverter::Mode::Text))};
  }
  log.logError("The bytes are not all text in the charset.");
  log.logData("Charset", CharsetNaming::codePageToCharset(orUtf8(codePage)));
  logFirstInvalid(bytes, codePage, log);
  return std::nullopt;
}

bool isTextUnderLabel(ByteView bytes, std::string_view label, LogBase& log) {
  if (trimmed(label).empty()) return true;
  const int codePage = CharsetNaming::charsetToCodePage(label);
  if (codePage == kNone || !isConvertible(codePage)) return true;
  return wholeBytesToText(bytes, codePage, log).has_value();
}

std::optional<std::string> bytesToShownText(ByteView bytes, int codePage) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  const int from = orUtf8(codePage);
  if (!isConvertible(from)) return std::nullopt;
  if (from != kUtf8) {
    // The decoders take a broken character as its own bytes alone: a byte that cannot continue a pair is
    // read on its own, so no character after a broken one is lost.
    const ErrorPolicy policy{
        .action = ErrorAction::Replace, .replacement = std::string{replacement}, .rejectsInvalid = true};
    DataBuffer out;
    LogNull quiet;
    EncodingConvert{policy}.EncConvert(from, kUtf8, bytes, out, quiet);
    return std::string{out.text()};
  }
  const std::string_view text = withoutUtf8Bom(asText(bytes));
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const std::optional<char32_t> c = decodeUtf8Char(text, at);
    size_t next = at;
    const std::optional<char32_t> low =
        c && isHighSurrogate(*c) && at < text.size() ? decodeUtf8Char(text, next) : std::nullopt;
    if (c && !isSurrogate(*c)) {
      shown += text.substr(start, at - start);
    } else if (low && isLowSurrogate(*low)) {
      // A whole pair of encoded surrogates (the modified form) is its character, as the decoder reads it.
      appendUtf8CodePoint(shown, joinSurrogates(static_cast<char16_t>(*c), static_cast<char16_t>(*low)));
      at = next;
    } else {
      // A lone encoded surrogate is three bytes that are no character, as the decoders of the web read them.
      for (size_t n = c ? at - start : 1; n > 0; --n) shown += replacement;
    }
  }
  return shown;
}

bool isConvertible(int codePage) {
  return makeEncoder(codePage) != nullptr;
}

bool conformsTo(int codePage, ByteView bytes, bool leadIsText) {
  // UTF-8 is read as it stands, so it only needs checking, which is many times faster than converting it;
  // the decoder decides only what the check refuses.
  if (codePage == kUtf8) {
    // What the check refuses and the decoder reads is a pair of encoded surrogates, which starts with ED: the
    // decoder reads on from the first byte that the check refuses, if it is one.
    const size_t valid = utf8TextLength(asText(bytes));
    if (valid == bytes.size()) return true;
    if (bytes[valid] != 0xED) return false;
    bytes = bytes.subspan(valid);
  }
  StreamConverter converter{
      codePage, kUtf8, {}, leadIsText ? StreamConverter::Mode::VerifyText : StreamConverter::Mode::Verify};
  DataBuffer ignored;
  converter.finish(ignored, bytes);
  return converter.isSupported() && !converter.hadInvalidInput();
}

}  // namespace quorvan
