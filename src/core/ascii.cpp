#include "core/ascii.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ascii_x86.h"
#include "core/vector_path.h"

namespace quorvan {

std::string toLowerAscii(std::string_view text) {
  std::string lower{text};
  toLowerCase(lower);
  return lower;
}

std::string toUpperAscii(std::string_view text) {
  std::string upper{text};
  toUpperCase(upper);
  return upper;
}

void toLowerCase(std::string& text) {
  for (char& c : text) c = toLowerAscii(c);
}

void toUpperCase(std::string& text) {
  for (char& c : text) c = toUpperAscii(c);
}

void capitalizeWords(std::string& text) {
  bool startsWord = true;
  for (char& c : text) {
    if (startsWord) c = toUpperAscii(c);
    startsWord = containsChar(" \t\n-", c);
  }
}

int compareIgnoreCase(std::string_view a, std::string_view b) {
  const auto [inA, inB] = std::mismatch(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return toLowerAscii(x) == toLowerAscii(y); });
  const int byteA = inA == a.end() ? -1 : static_cast<unsigned char>(toLowerAscii(*inA));
  const int byteB = inB == b.end() ? -1 : static_cast<unsigned char>(toLowerAscii(*inB));
  return byteA - byteB;
}

namespace {

// Where `c` next occurs in text[from, end), or `end`.
size_t nextOf(std::string_view text, char c, size_t from, size_t end) {
  if (from >= end) return end;
  const void* found = memchr(text.data() + from, c, end - from);
  return found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : end;
}

}  // namespace

// The first byte is found by memchr, in both cases, so that a long text without it costs little; each of the
// two is looked for again only once the search has passed it. From there the text is read once, with the
// needle's borders saying how much of a failed try may still begin a match, so that the cost is linear in
// the text and the needle whatever they repeat.
size_t indexOfNoCase(std::string_view text, std::string_view needle, size_t from) {
  if (needle.empty() || needle.size() > text.size() || from > text.size() - needle.size())
    return std::string_view::npos;

  // A short needle, as most are, is folded on the stack.
  constexpr size_t shortNeedle = 32;
  const size_t size = needle.size();
  char shortFolded[shortNeedle];
  size_t shortBorder[shortNeedle];
  std::string longFolded;
  std::vector<size_t> longBorder;
  char* folded = shortFolded;
  size_t* border = shortBorder;
  if (size > shortNeedle) {
    longFolded.resize(size);
    longBorder.resize(size);
    folded = longFolded.data();
    border = longBorder.data();
  }
  for (size_t i = 0; i < size; ++i) folded[i] = toLowerAscii(needle[i]);
  // border[i]: the length of the longest proper prefix of folded[0, i] that also ends it.
  border[0] = 0;
  for (size_t i = 1, length = 0; i < size; ++i) {
    while (length > 0 && folded[i] != folded[length]) length = border[length - 1];
    if (folded[i] == folded[length]) ++length;
    border[i] = length;
  }

  const char lower = folded[0];
  const char upper = toUpperAscii(needle.front());
  const size_t end = text.size();
  size_t nextLower = nextOf(text, lower, from, end);
  size_t nextUpper = lower == upper ? end : nextOf(text, upper, from, end);
  size_t matched = 0;
  for (size_t at = from; at < end; ++at) {
    if (matched == 0) {
      if (nextLower < at) nextLower = nextOf(text, lower, at, end);
      if (nextUpper < at && lower != upper) nextUpper = nextOf(text, upper, at, end);
      at = std::min(nextLower, nextUpper);
      if (at + size > end) return std::string_view::npos;
    }
    const char c = toLowerAscii(text[at]);
    while (matched > 0 && c != folded[matched]) matched = border[matched - 1];
    if (c == folded[matched]) ++matched;
    if (matched == size) return at + 1 - size;
  }
  return std::string_view::npos;
}

size_t indexOf(std::string_view text, std::string_view needle, size_t from, Case rule) {
  if (rule == Case::Ignore) return indexOfNoCase(text, needle, from);
  if (needle.size() < 2 || from >= text.size()) return text.find(needle, from);

  // Unlike string_view::find, memmem stays linear on repetitive text.
  const void* found = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
}

bool is7bit(std::string_view text) {
  // Words of eight bytes ORed together, without an early exit inside a block: the compiler turns the inner
  // loop into vector instructions.
  constexpr size_t blockSize = 1024;
  constexpr uint64_t highBits = 0x8080'8080'8080'8080;
  const char* at = text.data();
  size_t left = text.size();
  while (left >= sizeof(uint64_t)) {
    const size_t words = std::min(left, blockSize) / sizeof(uint64_t);
    uint64_t seenBits = 0;
    for (size_t i = 0; i < words; ++i) {
      uint64_t word;
      std::memcpy(&word, at + i * sizeof word, sizeof word);
      seenBits |= word;
    }
    if (seenBits & highBits) return false;
    at += words * sizeof(uint64_t);
    left -= words * sizeof(uint64_t);
  }
  if (left == 0) return true;
  // The last bytes of a text of a word or more are read as its last word, which overlaps the one before.
  if (text.size() >= sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, text.data() + text.size() - sizeof word, sizeof word);
    return (word & highBits) == 0;
  }
  char seenBits = 0;
  for (size_t i = 0; i < left; ++i) seenBits |= at[i];
  return isAscii(seenBits);
}

size_t leadingPlainAscii(std::string_view text) {
  // A short text, such as most results of a call, is not worth asking the CPU about.
  return leadingPlainAscii(text, text.size() < ascii_x86::kBlockSize ? VectorPath::Plain : bestVectorPath());
}

size_t leadingPlainAscii(std::string_view text, VectorPath path) {
  // As in is7bit, whole blocks without an early exit. Subtracting one from each byte sets the high bit of
  // one that is zero, and can borrow from the next only if it is.
  constexpr size_t blockSize = 512;
  constexpr uint64_t ones = 0x0101'0101'0101'0101;
  constexpr uint64_t highBits = 0x8080'8080'8080'8080;
  size_t length = 0;
  if (path == VectorPath::Avx2 && text.size() >= ascii_x86::kBlockSize)
    length = ascii_x86::plainBlocks(text) * ascii_x86::kBlockSize;
  for (; text.size() - length >= blockSize; length += blockSize) {
    uint64_t seenBits = 0;
    for (size_t i = 0; i < blockSize; i += sizeof(uint64_t)) {
      uint64_t word;
      std::memcpy(&word, text.data() + length + i, sizeof word);
      seenBits |= word | (word - ones);
    }
    if (seenBits & highBits) break;
  }
  for (; text.size() - length >= sizeof(uint64_t); length += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, text.data() + length, sizeof word);
    if ((word | (word - ones)) & highBits) break;
  }
  // After whole plain words, the last word of the text, overlapping them, may end it at once.
  if (text.size() - length < sizeof(uint64_t) && text.size() >= sizeof(uint64_t) && length != text.size()) {
    uint64_t word;
    std::memcpy(&word, text.data() + text.size() - sizeof word, sizeof word);
    if (((word | (word - ones)) & highBits) == 0) return text.size();
  }
  while (length < text.size() && text[length] != '\0' && isAscii(text[length])) ++length;
  return length;
}

bool isDecimalNumber(std::string_view text, bool allowDot) {
  text.remove_prefix(leadingRun(text, isDigit).size());
  if (allowDot && text.starts_with('.')) text.remove_prefix(1);
  return consistsOf(text, isDigit);
}

bool looksLikeBase64(std::string_view text) {
  static constexpr ByteSet body = ByteSet::alnumAnd("+/ \t\r\n");
  text.remove_prefix(leadingRun(text, [](char c) { return body.contains(c); }).size());
  return consistsOf(text, [](char c) { return c == '=' || isWhitespace(c); });
}

size_t firstLineBreak(std::string_view text, size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const char* const start = text.data() + from;
  const size_t length = text.size() - from;
  const auto* lf = static_cast<const char*>(std::memchr(start, '\n', length));
  const size_t before = lf ? static_cast<size_t>(lf - start) : length;
  const auto* cr = static_cast<const char*>(std::memchr(start, '\r', before));
  if (cr) return from + static_cast<size_t>(cr - start);
  return lf ? from + before : std::string_view::npos;
}

size_t countOfChar(std::string_view text, char c) {
  size_t count = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const auto* found = static_cast<const char*>(std::memchr(at, c, static_cast<size_t>(end - at)));
    if (!found) break;
    ++count;
    at = found + 1;
  }
  return count;
}

}  // namespace quorvan
