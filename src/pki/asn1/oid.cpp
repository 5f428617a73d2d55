#include "pki/asn1/oid.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/split.h"
#include "pki/asn1/asn_tag.h"

namespace quorvan {
namespace {

// Wide enough for the UUIDs under 2.25, the largest arcs in use. Anything larger is refused.
using Arc = unsigned __int128;

constexpr Arc maxArc = ~Arc{0};
constexpr size_t maxContentSize = 511;
constexpr unsigned arcsPerRoot = 40;
constexpr unsigned lastRoot = 2;

std::optional<Arc> parseArc(std::string_view text) {
  text = trimmed(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;

  Arc arc = 0;
  for (const char c : text) {
    if (!isDigit(c) || __builtin_mul_overflow(arc, 10, &arc) || __builtin_add_overflow(arc, c - '0', &arc)) {
      return std::nullopt;
    }
  }
  return arc;
}

void appendDecimal(Arc arc, std::string& out) {
  if (arc > UINT64_MAX) {
    appendDecimal(arc / 10, out);
    arc %= 10;
  }
  out += std::to_string(static_cast<uint64_t>(arc));
}

void appendBase128(Arc arc, DataBuffer& out, uint8_t moreBit = 0) {
  if (arc > ber::lowSevenBits) appendBase128(arc >> 7, out, ber::moreBit);
  out.appendChar(static_cast<uint8_t>(arc & ber::lowSevenBits) | moreBit);
}

// Takes one subidentifier from the front. One that starts with a zero group could pose as a shorter one.
std::optional<Arc> takeBase128(ByteView& content) {
  if (content.empty() || content.front() == ber::moreBit) return std::nullopt;

  for (Arc arc = 0; !content.empty() && arc <= maxArc >> 7;) {
    const uint8_t octet = content.front();
    content = content.subspan(1);
    arc = arc << 7 | (octet & ber::lowSevenBits);
    if (!(octet & ber::moreBit)) return arc;
  }
  return std::nullopt;
}

std::optional<DataBuffer> encodeArcs(Arc first, std::span<const std::string_view> others) {
  DataBuffer content;
  appendBase128(first, content);
  for (const std::string_view text : others) {
    const std::optional<Arc> arc = parseArc(text);
    if (!arc) return std::nullopt;
    appendBase128(*arc, content);
  }

  if (content.size() > maxContentSize) return std::nullopt;
  return content;
}

std::optional<std::string> decodeArcs(std::string dotted, Arc first, ByteView others) {
  appendDecimal(first, dotted);
  while (!others.empty()) {
    const std::optional<Arc> arc = takeBase128(others);
    if (!arc) return std::nullopt;

    dotted += '.';
    appendDecimal(*arc, dotted);
  }
  return dotted;
}

}  // namespace

std::optional<DataBuffer> Oid::fromDottedString(std::string_view dotted) {
  const TextPieces arcs = split(dotted, '.');
  if (arcs.size() < 2) return std::nullopt;

  const std::optional<Arc> root = parseArc(arcs[0]);
  const std::optional<Arc> second = parseArc(arcs[1]);
  if (!root || !second || *root > lastRoot) return std::nullopt;

  const Arc maxSecond = *root == lastRoot ? maxArc - lastRoot * arcsPerRoot : arcsPerRoot - 1;
  if (*second > maxSecond) return std::nullopt;
  return encodeArcs(*root * arcsPerRoot + *second, std::span{arcs}.subspan(2));
}

std::optional<std::string> Oid::toDottedString(ByteView content) {
  const std::optional<Arc> firstTwo = takeBase128(content);
  if (!firstTwo) return std::nullopt;

  const unsigned root = static_cast<unsigned>(std::min<Arc>(*firstTwo, lastRoot * arcsPerRoot)) / arcsPerRoot;
  return decodeArcs(std::to_string(root) + '.', *firstTwo - root * arcsPerRoot, content);
}

std::optional<DataBuffer> Oid::relativeFromDottedString(std::string_view dotted) {
  const TextPieces arcs = split(dotted, '.');
  const std::optional<Arc> first = arcs.empty() ? std::nullopt : parseArc(arcs[0]);
  if (!first) return std::nullopt;
  return encodeArcs(*first, std::span{arcs}.subspan(1));
}

std::optional<std::string> Oid::relativeToDottedString(ByteView content) {
  const std::optional<Arc> first = takeBase128(content);
  if (!first) return std::nullopt;
  return decodeArcs({}, *first, content);
}

}  // namespace quorvan
