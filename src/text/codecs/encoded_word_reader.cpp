// Reading the encoded words of RFC 2047 and the parameter values of RFC 2231.
#include <algorithm>
#include <vector>

#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/hex_escape.h"
#include "text/codecs/url_encode.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"
#include "text/convert/stream_converter.h"

namespace quorvan {
namespace {

constexpr std::string_view kOpening = "=?";
constexpr std::string_view kClosing = "?=";
constexpr size_t kNotFound = std::string_view::npos;

struct EncodedWord {
  std::string_view charset;
  bool isBase64;
  std::string_view text;

  // The whole word, as it is written.
  std::string_view written;

  DataBuffer bytes() const {
    return isBase64 ? ContentCoding::decodeBase64(text) : ContentCoding::decodeQ(text);
  }
};

// Reads the word that `text` starts with. It looks no further than the next opening, so a scan stays linear.
std::optional<EncodedWord> parseWord(std::string_view text) {
  const size_t charsetEnd = text.find('?', kOpening.size());
  if (charsetEnd == kNotFound || charsetEnd + 2 >= text.size() || text[charsetEnd + 2] != '?')
    return std::nullopt;

  const std::string_view charset = text.substr(kOpening.size(), charsetEnd - kOpening.size());
  if (containsAnyOf(charset, whitespaceChars)) return std::nullopt;

  const size_t start = charsetEnd + 3;
  for (size_t mark = text.find('?', start); mark != kNotFound; mark = text.find('?', mark + 1)) {
    if (text.substr(mark).starts_with(kClosing)) {
      const bool isBase64 = toUpperAscii(text[charsetEnd + 1]) == 'B';
      return EncodedWord{getBefore(charset, "*"), isBase64, text.substr(start, mark - start),
                         text.substr(0, mark + kClosing.size())};
    }
    if (text[mark - 1] == '=') break;
  }
  return std::nullopt;
}

// Copies the plain text and has `appendWord(word, out)` deal with the words.
template <class AppendWord>
DataBuffer replaceWords(std::string_view text, AppendWord appendWord) {
  DataBuffer out;
  size_t copied = 0;
  for (size_t at = text.find(kOpening); at != kNotFound; at = text.find(kOpening, std::max(at + 1, copied))) {
    const auto word = parseWord(text.substr(at));
    if (!word) continue;

    const std::string_view gap = text.substr(copied, at - copied);
    if (copied == 0 || !isWhitespaceOnly(gap)) out.appendStr(gap);
    appendWord(*word, out);
    copied = at + word->written.size();
  }
  out.appendStr(text.substr(copied));
  return out;
}

int codePageOf(const EncodedWord& word) {
  return equalsIgnoreCase(word.charset, "8bit") ? codepage::kUtf8
                                                : CharsetNaming::charsetToCodePage(word.charset);
}

// Encoded words that follow one another with only whitespace between them, in one charset: a mailer may
// split a character between two of them, so their bytes are read as one text.
struct WordRun {
  std::string_view charset;
  int codePage;
  DataBuffer bytes;

  // Where each word is written, and where its bytes end in `bytes`.
  struct Word {
    size_t from;
    size_t to;
    size_t bytesEnd;
  };
  std::vector<Word> words;

  size_t from() const { return words.front().from; }
  size_t to() const { return words.back().to; }

  bool takes(const EncodedWord& word, int wordCodePage) const {
    return codePage == codepage::kNone ? equalsIgnoreCase(charset, word.charset) : codePage == wordCodePage;
  }
};

std::vector<WordRun> findRuns(std::string_view text) {
  std::vector<WordRun> runs;
  size_t copied = 0;
  for (size_t at = text.find(kOpening); at != kNotFound; at = text.find(kOpening, std::max(at + 1, copied))) {
    const auto word = parseWord(text.substr(at));
    if (!word) continue;

    const int codePage = codePageOf(*word);
    const bool adjoins = !runs.empty() && isWhitespaceOnly(text.substr(copied, at - copied));
    if (!adjoins || !runs.back().takes(*word, codePage)) runs.push_back({word->charset, codePage, {}, {}});
    WordRun& run = runs.back();
    run.bytes.append(word->bytes());
    copied = at + word->written.size();
    run.words.push_back({at, copied, run.bytes.size()});
  }
  return runs;
}

// A charset that cannot be converted is read as its bytes where they are UTF-8 text, as a mailer that names
// no charset it knows mostly writes; a zero byte there may belong to a wider charset, so it is not text.
bool isTextIn(int codePage, ByteView bytes) {
  if (codePage == codepage::kUtf8) return conformsTo(codepage::kUtf8, bytes);
  if (!isConvertible(codePage))
    return conformsTo(codepage::kUtf8, bytes) && asText(bytes).find('\0') == kNotFound;
  return conformsTo(codePage, bytes);
}

// Appends the text of bytes in a run's charset, or returns false where they are not all text in it: such
// words are shown as they are written (RFC 2047, 6.2 and 6.3), never as a text without the bytes.
bool appendAsUtf8(const WordRun& run, ByteView bytes, DataBuffer& out, LogBase& log) {
  const int codePage = run.codePage;
  if (!isTextIn(codePage, bytes)) {
    log.logError(
        isConvertible(codePage) || codePage == codepage::kUtf8
            ? "The bytes of an encoded word are not all text in its charset; the word is kept as written."
            : "An encoded word is in a charset that is not known, and its bytes are not UTF-8 text; the "
              "word is kept as written.");
    log.logData("Charset", run.charset);
    return false;
  }

  if (codePage != codepage::kUtf8 && isConvertible(codePage)) {
    DataBuffer text;
    if (EncodingConvert{}.EncConvert(codePage, codepage::kUtf8, bytes, text, log)) {
      out.append(text);
      return true;
    }
    log.logError("Errors in decoding from the specified charset.");
    log.logData("charset", run.charset);
    return false;
  }

  if (codePage != codepage::kUtf8 && log.isVerbose()) log.logData("invalidCharset", run.charset);
  out.append(asUtf8Text(bytes));
  return true;
}

// A stretch of the header's text that is read as one: a whole run, or some of its words.
struct ReadPiece {
  size_t from;
  size_t to;
  bool isRead;
  DataBuffer text;
};

// The bytes of the words [first, end), with `lead` bytes of the word before them and `tail` of the word
// after.
ByteView bytesOf(const WordRun& run, size_t first, size_t end, size_t lead = 0, size_t tail = 0) {
  const size_t from = (first == 0 ? 0 : run.words[first - 1].bytesEnd) - lead;
  return ByteView{run.bytes}.subspan(from, run.words[end - 1].bytesEnd + tail - from);
}

// Reads the words [first, end) of a run as one text where their joined bytes are text, and otherwise each
// alone, so that a word that is not text is shown as written and hides none beside it. `lead` and `tail` are
// bytes of the words on either side, which are shown as written, that end or begin a character of these.
void readWords(const WordRun& run, size_t first, size_t end, std::vector<ReadPiece>& pieces, LogBase& log,
               size_t lead = 0, size_t tail = 0) {
  if (first == end) return;
  const ByteView bytes = bytesOf(run, first, end, lead, tail);
  if (!isTextIn(run.codePage, bytes) && (end - first > 1 || lead + tail > 0)) {
    for (size_t index = first; index < end; ++index) readWords(run, index, index + 1, pieces, log);
    return;
  }
  ReadPiece piece{run.words[first].from, run.words[end - 1].to, false, {}};
  piece.isRead = appendAsUtf8(run, bytes, piece.text, log);
  pieces.push_back(std::move(piece));
}

// The first word from `first` on whose bytes, joined to those before it, break the rules of the run's
// charset. A character that a word leaves unfinished is carried into the next word. The verifier starts with
// the last `lead` bytes of the word before.
size_t firstBreak(const WordRun& run, size_t first, size_t lead = 0) {
  StreamConverter verifier{run.codePage, codepage::kUtf8, {}, StreamConverter::Mode::Verify};
  DataBuffer ignored;
  for (size_t index = first; index < run.words.size(); ++index) {
    verifier.convert(bytesOf(run, index, index + 1, index == first ? lead : 0), ignored);
    if (verifier.hadInvalidInput()) return index;
    ignored.clear();
  }
  return run.words.size();
}

// The longest character has four bytes, so at most three of them lie in a word beside the one that holds the
// rest.
constexpr size_t kMostBorrowed = 3;

// How many bytes the word `index` holds.
size_t sizeOf(const WordRun& run, size_t index) {
  return run.words[index].bytesEnd - (index == 0 ? 0 : run.words[index - 1].bytesEnd);
}

// How many bytes of the word `index` may be lent to a character of the word beside it: never all of them.
size_t mayLend(const WordRun& run, size_t index) {
  const size_t size = sizeOf(run, index);
  return size == 0 ? 0 : std::min(kMostBorrowed, size - 1);
}

// Whether the bytes of a word, after the last `lead` bytes of the word before, break the rules on their own
// or leave a character unfinished. A line break, which is no part of a character in any charset of mail, ends
// the last one.
bool breaksAlone(const WordRun& run, size_t index, size_t lead = 0) {
  StreamConverter verifier{run.codePage, codepage::kUtf8, {}, StreamConverter::Mode::Verify};
  DataBuffer bytes(bytesOf(run, index, index + 1, lead));
  bytes.appendChar('\n');
  DataBuffer ignored;
  verifier.convert(bytes, ignored);
  return verifier.hadInvalidInput();
}

// How many of the last bytes of the word before `first`, which is shown as written, begin a character that
// `first` ends: none when `first` reads from the charset's first state. The first `lent` bytes of that word
// already end a character before it, and a byte belongs to one character only.
size_t leadOf(const WordRun& run, size_t first, size_t lent = 0) {
  if (first == 0 || first == run.words.size() || !breaksAlone(run, first)) return 0;
  const size_t most = std::min(mayLend(run, first - 1), sizeOf(run, first - 1) - lent);
  for (size_t lead = 1; lead <= most; ++lead) {
    if (!breaksAlone(run, first, lead)) return lead;
  }
  return 0;
}

// How many of the first bytes of the word `next`, which is shown as written, end the character that the
// words [first, next) leave unfinished.
size_t tailOf(const WordRun& run, size_t first, size_t next, size_t lead) {
  if (isTextIn(run.codePage, bytesOf(run, first, next, lead))) return 0;
  for (size_t tail = 1; tail <= mayLend(run, next); ++tail) {
    if (isTextIn(run.codePage, bytesOf(run, first, next, lead, tail))) return tail;
  }
  return 0;
}

// Reads the word `index`, whose first `lent` bytes end the character before it, from after those bytes: where
// they are text alone they read, else the word is shown as written. Returns the lead of the word after it.
size_t readAfterLent(const WordRun& run, size_t index, size_t lent, std::vector<ReadPiece>& pieces,
                     LogBase& log) {
  if (lent == 0) {
    readWords(run, index, index + 1, pieces, log);
    return leadOf(run, index + 1);
  }
  const ByteView rest = bytesOf(run, index, index + 1).subspan(lent);
  ReadPiece piece{run.words[index].from, run.words[index].to, false, {}};
  if (isTextIn(run.codePage, rest)) {
    piece.isRead = appendAsUtf8(run, rest, piece.text, log);
  } else {
    log.logError(
        "The bytes of an encoded word are not all text in its charset; the word is kept as written.");
    log.logData("Charset", run.charset);
  }
  pieces.push_back(std::move(piece));
  return pieces.back().isRead ? 0 : leadOf(run, index + 1, lent);
}

// Whether the character that begins `skip` bytes into the word `from` and that the words [from, end) leave
// unfinished takes the first byte of the word `end` too, which then belongs to it and not to a character of
// its own.
bool continuesInto(const WordRun& run, size_t from, size_t end, size_t skip) {
  if (end == run.words.size() || sizeOf(run, end) == 0) return false;
  const ByteView bytes = bytesOf(run, from, end, 0, 1).subspan(skip);
  StreamConverter verifier{run.codePage, codepage::kUtf8, {}, StreamConverter::Mode::Verify};
  DataBuffer ignored;
  verifier.convert(bytes, ignored);
  return !verifier.hadInvalidInput() && !isTextIn(run.codePage, bytes);
}

struct CutStart {
  size_t word;
  size_t tail;
};

// Where the character that the words [first, end) leave unfinished begins: the word, and how many of its
// first bytes end the character before it, so that the words before it read as text. Such a character has at
// most three bytes, so only the last words are tried; none is found where its bytes are not known as one.
std::optional<CutStart> cutStartOf(const WordRun& run, size_t first, size_t end, size_t lead) {
  size_t after = 0;
  for (size_t index = end; index-- > first + 1 && after < kMostBorrowed;) {
    const size_t size = sizeOf(run, index);
    if (size == 0) continue;
    const size_t tail = tailOf(run, first, index, lead);
    if (isTextIn(run.codePage, bytesOf(run, first, index, lead, tail))) return CutStart{index, tail};
    after += size;
  }
  if (after < kMostBorrowed) return CutStart{first, 0};
  return std::nullopt;
}

// A run whose joined bytes are text reads as one. Otherwise it is read in stretches that end where the bytes
// break the rules, so that a character split between two words still reads whole beside a word that is not
// text, and only the words that hold no text are shown as written. A character split between such a word and
// one that reads is read with the one that reads, and stays in the word shown as written too, so that no byte
// is lost. Each word is fed a bounded number of times.
void readRun(const WordRun& run, std::vector<ReadPiece>& pieces, LogBase& log) {
  const size_t count = run.words.size();
  if (count == 1 || !isConvertible(run.codePage) || isTextIn(run.codePage, run.bytes)) {
    readWords(run, 0, count, pieces, log);
    return;
  }
  for (size_t first = 0, lead = 0; first < count;) {
    const size_t end = firstBreak(run, first, lead);
    if (end == first) {
      // The word breaks the rules on its own.
      readWords(run, first, first + 1, pieces, log);
      lead = leadOf(run, ++first);
      continue;
    }
    if (isTextIn(run.codePage, bytesOf(run, first, end, lead))) {
      readWords(run, first, end, pieces, log, lead);
      // The word at the break is tried again from the charset's first state.
      first = end;
      lead = 0;
      continue;
    }
    // The stretch ends inside a character. Where the word at the break begins with the rest of it, the
    // stretch reads with those bytes, and the word is read from after them.
    if (const size_t tail = end < count ? tailOf(run, first, end, lead) : 0) {
      readWords(run, first, end, pieces, log, lead, tail);
      lead = readAfterLent(run, end, tail, pieces, log);
      first = end + 1;
      continue;
    }
    // A character that the break, or the end of the run, cut short began in one of the last words: the words
    // it lies in are shown as written, and those before read, with those bytes of the first of them that end
    // their last character.
    if (const auto cut = cutStartOf(run, first, end, lead)) {
      readWords(run, first, cut->word, pieces, log, lead, cut->tail);
      log.logError(
          "A character that encoded words begin is cut short; the words it lies in are kept as written.");
      log.logData("Charset", run.charset);
      // So is the word at the break where the character goes on into it.
      const size_t shown = continuesInto(run, cut->word, end, cut->tail) ? end + 1 : end;
      for (size_t index = cut->word; index < shown; ++index)
        pieces.push_back({run.words[index].from, run.words[index].to, false, {}});
      first = shown;
      lead = 0;
      continue;
    }
    const size_t last = end - 1;
    if (last == first) {
      readWords(run, last, end, pieces, log, lead);
    } else {
      const size_t tail = tailOf(run, first, last, lead);
      readWords(run, first, last, pieces, log, lead, tail);
      readAfterLent(run, last, tail, pieces, log);
    }
    first = end;
    lead = 0;
  }
}

bool isCharsetOrLanguage(std::string_view text) {
  static constexpr ByteSet kAllowed = ByteSet::alnumAnd("-_.:+\"");
  return consistsOf(text, [](char c) { return kAllowed.contains(c); });
}

}  // namespace

DataBuffer ContentCoding::decodeQ(std::string_view text) {
  DataBuffer bytes;
  scanHexEscapes(
      text, '=', [&](uint8_t byte) { bytes.appendChar(byte); },
      [&](uint8_t byte) {
        if (byte >= ' ' && byte != '?' && byte != 0x7F) bytes.appendChar(byte == '_' ? ' ' : byte);
      });
  return bytes;
}

DataBuffer ContentCoding::decodeEncodedWords(std::string_view text) {
  return replaceWords(text, [](const EncodedWord& word, DataBuffer& out) { out.append(word.bytes()); });
}

std::string ContentCoding::QB_DecodeToUtf8(std::string_view text, LogBase& log) {
  if (log.isVerbose()) log.logData("QB_DecodeToUtf8_input", text);
  // Whitespace between two encoded words is dropped, whether or not they could be read (RFC 2047, 6.2);
  // beside plain text it stays.
  std::vector<ReadPiece> pieces;
  for (const WordRun& run : findRuns(text)) readRun(run, pieces, log);

  DataBuffer decoded;
  size_t copied = 0;
  for (const ReadPiece& piece : pieces) {
    const std::string_view gap = text.substr(copied, piece.from - copied);
    if (copied == 0 || !isWhitespaceOnly(gap)) decoded.appendStr(gap);
    if (piece.isRead)
      decoded.append(piece.text);
    else
      decoded.appendStr(text.substr(piece.from, piece.to - piece.from));
    copied = piece.to;
  }
  decoded.appendStr(text.substr(copied));
  if (log.isVerbose()) log.logData("QB_DecodeToUtf8_output", decoded.text());
  return std::string{decoded.text()};
}

bool ContentCoding::readsAsOtherText(std::string_view text) {
  if (text.find(kOpening) == kNotFound) return false;
  LogNull quiet;
  return QB_DecodeToUtf8(text, quiet) != text;
}

ContentCoding::StarDecoded ContentCoding::decodeStarEncoded(std::string_view value,
                                                            std::string_view defaultCharset, LogBase& log) {
  LogContextExitor context{log, "decodeStarEncoded", log.isVerbose()};

  StarDecoded decoded;
  const TextPieces fields = splitLimited(value, '\'', 3);
  if (fields.size() == 3 && isCharsetOrLanguage(fields[0]) && isCharsetOrLanguage(fields[1])) {
    decoded.charset = toLowerAscii(fields[0]);
    value = fields[2];
  }

  const std::string_view charset = decoded.charset.empty() ? defaultCharset : decoded.charset;
  const int codePage = charset.empty() ? codepage::kUtf8 : _qvCharset{charset}.getCodePage();
  const std::string bytes = _qvUrlEncode::percentDecode(value);
  // The text is UTF-8 and holds every byte: one that is no text in the charset reads as U+FFFD, as mail
  // readers show it, never dropped or kept as a raw byte. Bytes under a charset that no converter here reads
  // stand where they are UTF-8 text.
  if (isConvertible(codePage)) {
    decoded.exact = conformsTo(codePage, asBytes(bytes));
    decoded.text = decoded.exact ? bytesToText(asBytes(bytes), codePage)
                                 : bytesToShownText(asBytes(bytes), codePage).value_or(std::string{});
  } else {
    decoded.exact = isUtf8Text(bytes);
    decoded.text =
        decoded.exact ? bytes : bytesToShownText(asBytes(bytes), codepage::kUtf8).value_or(std::string{});
  }
  if (!decoded.exact) {
    log.logData("charset", charset.empty() ? std::string_view{"utf-8"} : charset);
    log.logInfo("An RFC 2231 value holds bytes that are no text in its charset; each reads as U+FFFD.");
  }
  return decoded;
}

}  // namespace quorvan
