#include "core/hex.h"

#include <array>

#include "core/ascii.h"
#include "core/hex_x86.h"
#include "platform/huge_pages.h"

namespace quorvan {
namespace {

// Both directions work on a register of bytes at a time, and compute their digits instead of looking them up,
// so that no key byte picks a cache line. Comparisons of these vectors give -1 where they hold and 0
// elsewhere.
constexpr size_t kBlockDigits = 16;
constexpr size_t kBlockBytes = kBlockDigits / 2;
using Digits = uint8_t __attribute__((vector_size(kBlockDigits)));
using Pairs = uint16_t __attribute__((vector_size(kBlockDigits)));
using Bytes = uint8_t __attribute__((vector_size(kBlockBytes)));

inline void encodeBlock(const uint8_t* from, size_t count, uint8_t firstLetter, char* to) {
  Bytes bytes{};
  std::memcpy(&bytes, from, count);
  const Pairs wide = __builtin_convertvector(bytes, Pairs);
  const auto values = Digits(wide >> 4 | (wide & 0x0F) << 8);
  const Digits digits = values + '0' + (Digits(values > 9) & uint8_t(firstLetter - '0' - 10));
  std::memcpy(to, &digits, 2 * count);
}

// Returns which of the characters were no digits.
inline Digits decodeBlock(const char* from, size_t count, uint8_t* to) {
  Digits digits = Digits{} + '0';
  std::memcpy(&digits, from, 2 * count);
  const Digits asNumber = digits - '0';
  const Digits asLetter = (digits | ('a' - 'A')) - 'a';
  const auto isNumber = Digits(asNumber < 10);
  const auto isLetter = Digits(asLetter < 6);

  const auto values = Pairs((isNumber & asNumber) | (isLetter & (asLetter + 10)));
  const Bytes bytes = __builtin_convertvector(values << 4 | values >> 8, Bytes);
  std::memcpy(to, &bytes, count);
  return ~(isNumber | isLetter);
}

// Takes an even number of characters, and returns whether all were digits.
bool decodePairs(std::string_view text, DataBuffer& out, VectorPath path) {
  const MutableBytes bytes = out.extend(text.size() / 2);
  bool allDigits = true;
  size_t done = path == VectorPath::Avx2
                    ? hex_x86::decodeBlocks(text, bytes.data(), allDigits) * hex_x86::kBlockBytes
                    : 0;
  Digits foreign{};
  for (; bytes.size() - done >= kBlockBytes; done += kBlockBytes) {
    foreign |= decodeBlock(&text[2 * done], kBlockBytes, &bytes[done]);
  }
  if (done < bytes.size()) foreign |= decodeBlock(&text[2 * done], bytes.size() - done, &bytes[done]);
  return std::bit_cast<std::array<uint64_t, 2>>(foreign) == std::array<uint64_t, 2>{} && allDigits;
}

}  // namespace

void appendHex(std::string& out, ByteView bytes, HexCase letters, VectorPath path) {
  const char firstLetter = letters == HexCase::Upper ? 'A' : 'a';
  const size_t start = out.size();
  platform::resizeForFilling(out, start + 2 * bytes.size());

  char* to = out.data() + start;
  if (path == VectorPath::Avx2) {
    const size_t blocks = hex_x86::encodeBlocks(bytes, firstLetter, to);
    bytes = bytes.subspan(blocks * hex_x86::kBlockBytes);
    to += blocks * hex_x86::kBlockDigits;
  }
  for (; bytes.size() >= kBlockBytes; bytes = bytes.subspan(kBlockBytes), to += kBlockDigits) {
    encodeBlock(bytes.data(), kBlockBytes, firstLetter, to);
  }
  if (!bytes.empty()) encodeBlock(bytes.data(), bytes.size(), firstLetter, to);
}

std::string toHex(ByteView bytes) {
  std::string text;
  appendHex(text, bytes);
  return text;
}

std::string toHexLower(ByteView bytes) {
  std::string text;
  appendHex(text, bytes, HexCase::Lower);
  return text;
}

std::string toHexSeparated(ByteView bytes, char separator, HexCase letters) {
  std::string text;
  text.reserve(3 * bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += separator;
    appendHex(text, bytes.subspan(i, 1), letters);
  }
  return text;
}

void appendHexDump(std::string& out, ByteView bytes) {
  constexpr size_t bytesPerGroup = 2;
  constexpr size_t bytesPerLine = 16;
  size_t written = 0;
  for (const uint8_t byte : bytes) {
    appendHexByte(out, byte);
    if (++written % bytesPerGroup == 0) out += written % bytesPerLine == 0 ? '\n' : ' ';
  }
}

bool hexDecodeToDb(std::string_view text, DataBuffer& out, VectorPath path) {
  if (text.size() % 2 == 0) return decodePairs(text, out, path);

  const bool startsWithDigit = decodePairs(std::string{'0', text.front()}, out, VectorPath::Plain);
  return decodePairs(text.substr(1), out, path) && startsWithDigit;
}

DataBuffer hexDecode(std::string_view text) {
  DataBuffer bytes;
  hexDecodeToDb(text, bytes);
  return bytes;
}

}  // namespace quorvan
