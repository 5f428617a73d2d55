#include "net/rest/web_socket_frames.h"

#include <cstring>

#include "core/byte_reader.h"
#include "core/log_base.h"

namespace quorvan {
namespace {

constexpr uint8_t finalBit = 0x80;
constexpr uint8_t reservedBits = 0x70;
constexpr uint8_t maskBit = 0x80;
constexpr size_t maxControlPayload = 125;

bool isKnown(uint8_t opcode) {
  return opcode <= 2 || (opcode >= 8 && opcode <= 10);
}

}  // namespace

std::string_view opcodeName(WsOpcode opcode) {
  switch (opcode) {
    case WsOpcode::Continuation: return "Continuation";
    case WsOpcode::Text: return "Text";
    case WsOpcode::Binary: return "Binary";
    case WsOpcode::Close: return "Close";
    case WsOpcode::Ping: return "Ping";
    case WsOpcode::Pong: return "Pong";
  }
  return "";
}

// Eight bytes at a time: the key repeated twice makes a word that lines up with every eighth byte.
void applyMask(MutableBytes bytes, const std::array<uint8_t, 4>& maskKey) {
  uint8_t pattern[8];
  for (size_t i = 0; i < 8; ++i) pattern[i] = maskKey[i % 4];
  uint64_t word;
  std::memcpy(&word, pattern, 8);

  size_t i = 0;
  uint8_t* data = bytes.data();
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    chunk ^= word;
    std::memcpy(data + i, &chunk, 8);
  }
  for (; i < bytes.size(); ++i) data[i] ^= maskKey[i % 4];
}

void appendClientFrame(DataBuffer& out, WsOpcode opcode, bool final, ByteView payload,
                       const std::array<uint8_t, 4>& maskKey) {
  out.appendChar(static_cast<uint8_t>((final ? finalBit : 0) | static_cast<uint8_t>(opcode)));
  const uint64_t size = payload.size();
  if (size < 126) {
    out.appendChar(static_cast<uint8_t>(maskBit | size));
  } else if (size <= 0xFFFF) {
    out.appendChar(maskBit | 126);
    out.appendChar(static_cast<uint8_t>(size >> 8));
    out.appendChar(static_cast<uint8_t>(size));
  } else {
    out.appendChar(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out.appendChar(static_cast<uint8_t>(size >> shift));
  }
  out.append({maskKey.data(), maskKey.size()});
  const size_t start = out.size();
  out.append(payload);
  applyMask({out.data() + start, payload.size()}, maskKey);
}

bool Utf8Checker::feed(ByteView bytes) {
  constexpr uint64_t highBits = 0x8080808080808080;
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
  for (size_t i = 0; i < size;) {
    if (m_need == 0) {
      for (uint64_t word = 0; size - i >= sizeof word; i += sizeof word) {
        std::memcpy(&word, data + i, sizeof word);
        if (word & highBits) break;
      }
      if (i == size) break;
      const uint8_t lead = data[i++];
      if (lead < 0x80) continue;
      m_low = 0x80;
      m_high = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        m_need = 1;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        m_need = 2;
        if (lead == 0xE0) m_low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) m_high = 0x9F;  // the surrogates
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        m_need = 3;
        if (lead == 0xF0) m_low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) m_high = 0x8F;  // above U+10FFFF
      } else {
        return false;
      }
      continue;
    }
    const uint8_t next = data[i++];
    if (next < m_low || next > m_high) return false;
    m_low = 0x80;
    m_high = 0xBF;
    --m_need;
  }
  return true;
}

bool isSendableCloseCode(uint32_t code) {
  // 1000 to 1003 and 1007 to 1011 are RFC 6455's, 1012 to 1014 were registered since; 3000 to 4999 are
  // for libraries, frameworks and applications.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

std::optional<uint16_t> closePayloadFault(ByteView payload) {
  if (payload.empty()) return std::nullopt;
  if (payload.size() == 1) return closeProtocolError;
  if (!isSendableCloseCode(static_cast<uint32_t>(payload[0] << 8 | payload[1]))) return closeProtocolError;
  Utf8Checker reason;
  if (!reason.feed(payload.subspan(2)) || !reason.complete()) return closeInvalidData;
  return std::nullopt;
}

std::optional<WsFrameHeader> parseServerFrameHeader(ByteView bytes, bool& needMore, LogBase& log) {
  needMore = false;
  ByteReader in{bytes};
  const uint8_t first = in.u8();
  const uint8_t second = in.u8();
  if (!in.ok()) {
    needMore = true;
    return std::nullopt;
  }
  if (first & reservedBits) return log.fail("A WebSocket frame has a reserved bit set.");
  if (!isKnown(first & 0x0F)) return log.fail("A WebSocket frame has a reserved opcode.");
  if (second & maskBit) return log.fail("The server sent a masked WebSocket frame.");

  WsFrameHeader header;
  header.opcode = static_cast<WsOpcode>(first & 0x0F);
  header.final = (first & finalBit) != 0;
  uint64_t size = second & 0x7F;
  if (size == 126)
    size = in.u16();
  else if (size == 127)
    size = in.u64();
  if (!in.ok()) {
    needMore = true;
    return std::nullopt;
  }
  if (size >> 63) return log.fail("A WebSocket frame declares an impossible length.");
  if (isControl(header.opcode) && (!header.final || size > maxControlPayload))
    return log.fail("A WebSocket control frame is fragmented or longer than 125 bytes.");
  header.payloadSize = size;
  header.size = bytes.size() - in.remaining();
  return header;
}

std::optional<WsFrame> parseServerFrame(ByteView bytes, bool& needMore, LogBase& log) {
  const auto header = parseServerFrameHeader(bytes, needMore, log);
  if (!header) return std::nullopt;
  if (header->payloadSize > bytes.size() - header->size) {
    needMore = true;
    return std::nullopt;
  }
  WsFrame frame;
  frame.opcode = header->opcode;
  frame.final = header->final;
  frame.payload = bytes.subspan(header->size, header->payloadSize);
  frame.size = header->size + header->payloadSize;
  return frame;
}

}  // namespace quorvan
