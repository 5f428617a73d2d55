#include "net/socket/ip_address.h"

#include <algorithm>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/numbers.h"
#include "core/split.h"
#include "core/string_ops.h"

namespace quorvan {
namespace {

using platform::IpAddress;
using platform::IpFamily;

constexpr size_t ipv4Size = 4;
constexpr size_t ipv6Size = 16;
constexpr size_t groupCount = 8;

// The groups on one side of "::".
std::optional<DataBuffer> parseGroups(std::string_view text, bool mayEndInIpv4) {
  DataBuffer bytes;
  const TextPieces groups = split(text, ':');

  for (const std::string_view& group : groups) {
    if (const auto value = parseNumber<uint16_t>(group, 16)) {
      ByteWriter{bytes}.u16(*value);
      continue;
    }
    const auto ipv4 = parseIpv4Text(group);
    if (!ipv4 || !mayEndInIpv4 || &group != &groups.back()) return std::nullopt;
    bytes.append(ByteView{ipv4->bytes}.first(ipv4Size));
  }
  return bytes;
}

std::string ipv4ToText(ByteView bytes) {
  std::string text = std::to_string(bytes[0]);
  for (const uint8_t byte : bytes.subspan(1, ipv4Size - 1)) text += '.' + std::to_string(byte);
  return text;
}

std::string groupsToText(std::span<const uint16_t> groups) {
  std::vector<std::string> texts;
  for (const uint16_t group : groups) texts.push_back(uintToStr(group, 16));
  return join(texts, ":");
}

std::string ipv6ToText(ByteView bytes) {
  ByteReader in{bytes};
  std::array<uint16_t, groupCount> groups;
  for (uint16_t& group : groups) group = in.u16();

  size_t runStart = 0;
  size_t runLength = 0;
  for (size_t i = 0, length = 0; i < groupCount; ++i) {
    length = groups[i] == 0 ? length + 1 : 0;
    if (length <= runLength) continue;
    runStart = i + 1 - length;
    runLength = length;
  }

  const size_t leadingZeros = runStart == 0 ? runLength : 0;
  if (leadingZeros == 5 && groups[5] == 0xFFFF) return "::ffff:" + ipv4ToText(bytes.last(ipv4Size));
  if (leadingZeros >= 6 && (groups[6] != 0 || groups[7] > 1)) return "::" + ipv4ToText(bytes.last(ipv4Size));

  const std::span<const uint16_t> all{groups};
  if (runLength == 0) return groupsToText(all);
  return groupsToText(all.first(runStart)) + "::" + groupsToText(all.subspan(runStart + runLength));
}

}  // namespace

std::optional<IpAddress> parseIpv4Text(std::string_view text) {
  const TextPieces parts = split(text, '.');
  if (parts.size() != ipv4Size) return std::nullopt;

  IpAddress address{IpFamily::V4};
  for (size_t i = 0; i < ipv4Size; ++i) {
    const auto value = parseNumber<uint8_t>(parts[i]);
    if (!value) return std::nullopt;
    address.bytes[i] = *value;
  }
  return address;
}

std::optional<IpAddress> parseIpv6Text(std::string_view text) {
  const std::optional<TextHalves> halves = separateAt(text, "::");
  const auto head = parseGroups(halves ? halves->before : text, !halves);
  const auto tail = parseGroups(halves ? halves->after : "", true);
  if (!head || !tail) return std::nullopt;

  const size_t size = head->size() + tail->size();
  if (halves ? size >= ipv6Size : size != ipv6Size) return std::nullopt;

  IpAddress address{IpFamily::V6};
  std::ranges::copy(*head, address.bytes.begin());
  std::ranges::copy_backward(*tail, address.bytes.end());
  return address;
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  return containsChar(text, ':') ? parseIpv6Text(text) : parseIpv4Text(text);
}

std::string ipAddressToText(const IpAddress& address) {
  return address.family == IpFamily::V4 ? ipv4ToText(address.bytes) : ipv6ToText(address.bytes);
}

bool isPrivateIpv4(std::string_view text) {
  const auto address = parseIpv4Text(text);
  if (!address) return false;

  const uint8_t first = address->bytes[0];
  const uint8_t second = address->bytes[1];
  return text == "127.0.0.1" || first == 10 || (first == 192 && second == 168) ||
         (first == 172 && second >= 16 && second <= 31);
}

}  // namespace quorvan
