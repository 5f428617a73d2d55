#include <algorithm>
#include <cstring>

#include "core/ascii.h"
#include "platform/huge_pages.h"
#include "text/codecs/base64_paths.h"
#include "text/codecs/base64_x86.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

struct Variant {
  Base64Alphabet alphabet;
  base64_x86::Lanes lanes{alphabet};
};

constexpr Base64Alphabet kStandardAlphabet{'+', '/'};
constexpr Variant kStandard{kStandardAlphabet};
constexpr Variant kUrlSafe{Base64Alphabet{'-', '_'}.alsoReading(kStandardAlphabet)};

constexpr size_t kGroupBytes = 3;
constexpr size_t kGroupSymbols = 4;
constexpr std::string_view kLineEnd = "\r\n";

constexpr size_t groupsFor(size_t count, size_t groupSize) {
  return (count + groupSize - 1) / groupSize;
}

size_t symbolsFor(ByteView bytes) {
  return groupsFor(bytes.size(), kGroupBytes) * kGroupSymbols;
}

char* writeGroup(uint32_t group, const Base64Alphabet& alphabet, char* to) {
  for (const int shift : {18, 12, 6, 0}) *to++ = alphabet.symbolOf(group >> shift);
  return to;
}

// Returns the end of what it wrote.
char* writeSymbols(ByteView bytes, const Variant& variant, char* to, VectorPath path = bestVectorPath()) {
  const Base64Alphabet& alphabet = variant.alphabet;
  if (path == VectorPath::Avx2) {
    const size_t blocks = base64_x86::encodeBlocks(bytes, variant.lanes, to);
    bytes = bytes.subspan(blocks * base64_x86::kBlockBytes);
    to += blocks * base64_x86::kBlockSymbols;
  }
  for (; bytes.size() >= kGroupBytes; bytes = bytes.subspan(kGroupBytes)) {
    to = writeGroup(bytes[0] << 16 | bytes[1] << 8 | bytes[2], alphabet, to);
  }
  if (bytes.empty()) return to;

  to = writeGroup(bytes[0] << 16 | (bytes.size() > 1 ? bytes[1] << 8 : 0), alphabet, to);
  std::fill(to - (kGroupBytes - bytes.size()), to, '=');
  return to;
}

std::string encode(ByteView bytes, const Variant& variant, VectorPath path = bestVectorPath()) {
  std::string text;
  platform::resizeForFilling(text, symbolsFor(bytes));
  writeSymbols(bytes, variant, text.data(), path);
  return text;
}

// A line ends with the first group that reaches its length.
size_t bytesPerLine(size_t lineLength) {
  return groupsFor(std::max(lineLength, ContentCoding::kMinLineLength), kGroupSymbols) * kGroupBytes;
}

// Decodes whole groups for as long as nothing comes between their symbols.
void decodeUnbroken(std::string_view& text, const Base64Alphabet& alphabet, uint8_t*& to) {
  for (; text.size() >= kGroupSymbols; text.remove_prefix(kGroupSymbols), to += kGroupBytes) {
    const uint32_t a = alphabet.valueOf(text[0]);
    const uint32_t b = alphabet.valueOf(text[1]);
    const uint32_t c = alphabet.valueOf(text[2]);
    const uint32_t d = alphabet.valueOf(text[3]);
    if ((a | b | c | d) == Base64Alphabet::kForeign) return;
    storeBe32(to, a << 26 | b << 20 | c << 14 | d << 8);
  }
}

// Decodes one group, stepping over what is foreign. False if the text ended first.
bool decodeBroken(std::string_view& text, const Base64Alphabet& alphabet, uint8_t*& to) {
  uint32_t group = 0;
  size_t count = 0;
  for (; count < kGroupSymbols && !text.empty() && text[0] != '=' && text[0] != '\0'; text.remove_prefix(1)) {
    const uint32_t value = alphabet.valueOf(text[0]);
    if (value != Base64Alphabet::kForeign) group |= value << (26 - 6 * count++);
  }
  storeBe32(to, group);
  to += count * kGroupBytes / kGroupSymbols;
  return count == kGroupSymbols;
}

// The vector code takes what it can, and the plain code the rest.
void decode(std::string_view text, const Variant& variant, DataBuffer& out,
            VectorPath path = bestVectorPath()) {
  const Base64Alphabet& alphabet = variant.alphabet;
  uint8_t* to = out.extend(text.size() / kGroupSymbols * kGroupBytes + base64_x86::kDecodeOverrun).data();
  if (path == VectorPath::Avx2) base64_x86::decode(text, alphabet, variant.lanes, to);
  do {
    decodeUnbroken(text, alphabet, to);
  } while (decodeBroken(text, alphabet, to));
  out.shorten(out.end() - to);
}

bool belongsInBase64(char c) {
  return kStandardAlphabet.valueOf(c) != Base64Alphabet::kForeign || c == '=' || isWhitespace(c);
}

}  // namespace

std::string encodeBase64On(VectorPath path, ByteView bytes, bool urlSafe) {
  return encode(bytes, urlSafe ? kUrlSafe : kStandard, path);
}

void decodeBase64On(VectorPath path, std::string_view text, bool urlSafe, DataBuffer& out) {
  decode(text, urlSafe ? kUrlSafe : kStandard, out, path);
}

std::string ContentCoding::encodeBase64(ByteView bytes) {
  return encode(bytes, kStandard);
}

std::string ContentCoding::encodeBase64Url(ByteView bytes) {
  return encode(bytes, kUrlSafe);
}

std::string ContentCoding::encodeBase64UrlUnpadded(ByteView bytes) {
  std::string text;
  platform::reserveForFilling(text, symbolsFor(bytes));
  appendBase64UrlUnpadded(bytes, text);
  return text;
}

// Grows `out` by no more than it keeps, so that a caller's reservation holds.
void ContentCoding::appendBase64UrlUnpadded(ByteView bytes, std::string& out) {
  const size_t whole = bytes.size() - bytes.size() % kGroupBytes;
  const size_t start = out.size();
  out.resize(start + base64UnpaddedSize(bytes.size()));
  char* const to = writeSymbols(bytes.first(whole), kUrlSafe, out.data() + start);

  char last[kGroupSymbols];
  writeSymbols(bytes.subspan(whole), kUrlSafe, last);
  std::copy_n(last, out.data() + out.size() - to, to);
}

std::string ContentCoding::encodeBase64Mime(ByteView bytes, size_t lineLength) {
  if (bytes.empty()) return {};

  const size_t perLine = bytesPerLine(lineLength);
  const size_t lines = bytes.size() / perLine + 1;
  std::string text;
  platform::resizeForFilling(text, symbolsFor(bytes) + lines * kLineEnd.size());

  // Lines are encoded a number at a time without their breaks, so that the vector code takes runs longer
  // than one line, and then laid out.
  constexpr size_t kChunkSymbols = 8192;
  const size_t symbolsPerLine = perLine / kGroupBytes * kGroupSymbols;
  const size_t linesPerChunk = std::max<size_t>(1, kChunkSymbols / symbolsPerLine);
  std::string chunk;
  platform::resizeForFilling(chunk, std::min(linesPerChunk * symbolsPerLine, symbolsFor(bytes)));
  char* to = text.data();
  for (size_t line = 0; line < lines; line += linesPerChunk) {
    const ByteView rest = bytes.subspan(line * perLine);
    const ByteView taken = rest.first(std::min(linesPerChunk * perLine, rest.size()));
    const std::string_view symbols{
        chunk.data(), static_cast<size_t>(writeSymbols(taken, kStandard, chunk.data()) - chunk.data())};
    for (size_t at = 0, written = 0; written < std::min(linesPerChunk, lines - line); ++written) {
      const std::string_view piece = symbols.substr(std::min(at, symbols.size()), symbolsPerLine);
      to += piece.copy(to, piece.size());
      to += kLineEnd.copy(to, kLineEnd.size());
      at += symbolsPerLine;
    }
  }
  return text;
}

bool ContentCoding::encodeBase64MimeToOutput(ByteView bytes, const TextSink& write, size_t lineLength) {
  constexpr size_t kLinesPerPiece = 1024;
  const size_t perPiece = bytesPerLine(lineLength) * kLinesPerPiece;

  for (; bytes.size() > perPiece; bytes = bytes.subspan(perPiece)) {
    const std::string lines = encodeBase64Mime(bytes.first(perPiece), lineLength);
    if (!write(std::string_view{lines}.substr(0, lines.size() - kLineEnd.size()))) return false;
  }
  return write(encodeBase64Mime(bytes, lineLength));
}

void ContentCoding::decodeBase64(std::string_view text, DataBuffer& out) {
  decode(text, kStandard, out);
}

void ContentCoding::decodeBase64Url(std::string_view text, DataBuffer& out) {
  decode(text, kUrlSafe, out);
}

DataBuffer ContentCoding::decodeBase64(std::string_view text) {
  DataBuffer bytes;
  decodeBase64(text, bytes);
  return bytes;
}

DataBuffer ContentCoding::decodeBase64Url(std::string_view text) {
  DataBuffer bytes;
  decodeBase64Url(text, bytes);
  return bytes;
}

namespace {

// Whether the encoder writes `symbols` from `bytes`, encoded a piece at a time so that no second copy of the
// text is made.
bool encodesAs(ByteView bytes, std::string_view symbols) {
  if (symbols.size() != symbolsFor(bytes)) return false;
  constexpr size_t kPieceBytes = 3 * 1024;
  char piece[kPieceBytes / kGroupBytes * kGroupSymbols];
  for (; !bytes.empty(); bytes = bytes.subspan(std::min(kPieceBytes, bytes.size()))) {
    const ByteView taken = bytes.first(std::min(kPieceBytes, bytes.size()));
    const size_t written = static_cast<size_t>(writeSymbols(taken, kStandard, piece) - piece);
    if (symbols.substr(0, written) != std::string_view{piece, written}) return false;
    symbols.remove_prefix(written);
  }
  return symbols.empty();
}

}  // namespace

// What the encoder writes again from the bytes is the only text that each of them has.
std::optional<DataBuffer> ContentCoding::decodeBase64Exact(std::string_view text) {
  // Each character is stored, and the next one overwrites it where it was whitespace: no branch to
  // mispredict. Eight bytes at a time go whole where none of them is at or below ' ', as no symbol is.
  std::string symbols;
  platform::resizeForFilling(symbols, text.size());
  char* to = symbols.data();
  const char* from = text.data();
  const char* const end = from + text.size();
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  for (; end - from >= 8; from += 8) {
    uint64_t word;
    std::memcpy(&word, from, sizeof word);
    // A byte below 0x21 sets its high bit here (one above it may too, which only sends the word the slow
    // way).
    if (((word - kOnes * 0x21) & ~word & kHighBits) == 0) {
      std::memcpy(to, from, sizeof word);
      to += sizeof word;
      continue;
    }
    for (int i = 0; i < 8; ++i) {
      *to = from[i];
      to += !isWhitespace(from[i]);
    }
  }
  for (; from < end; ++from) {
    *to = *from;
    to += !isWhitespace(*from);
  }
  symbols.resize(static_cast<size_t>(to - symbols.data()));
  DataBuffer bytes = decodeBase64(symbols);
  if (!encodesAs(bytes.view(), symbols)) return std::nullopt;
  return bytes;
}

bool ContentCoding::isBase64(std::string_view text) {
  return consistsOf(text, belongsInBase64);
}

bool ContentCoding::isBase64Utf16(ByteView utf16) {
  for (size_t i = 2; i < utf16.size(); ++i) {
    if (i % 2 == 0 ? !belongsInBase64(static_cast<char>(utf16[i])) : utf16[i] != 0) return false;
  }
  return utf16.size() > 2;
}

bool ContentCoding::looksLikeBase64(std::string_view text) {
  return consistsOf(text.substr(0, text.find_first_of(std::string_view{"=\0", 2})),
                    [](char c) { return isWhitespace(c) || (c >= '+' && c <= 'z'); });
}

}  // namespace quorvan
