// The framing of RFC 6455, section 5: what a client writes, and what it accepts from a server.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;

enum class WsOpcode : uint8_t {
  Continuation = 0,
  Text = 1,
  Binary = 2,
  Close = 8,
  Ping = 9,
  Pong = 10,
};

inline bool isControl(WsOpcode opcode) {
  return static_cast<uint8_t>(opcode) >= 8;
}

std::string_view opcodeName(WsOpcode opcode);

// A client masks every frame that it sends, with a key of its own for each.
void appendClientFrame(DataBuffer& out, WsOpcode opcode, bool final, ByteView payload,
                       const std::array<uint8_t, 4>& maskKey);

// XORs the bytes with the key, as if it began at offset 0 of the payload.
void applyMask(MutableBytes bytes, const std::array<uint8_t, 4>& maskKey);

// What the first bytes of a frame say (RFC 6455, section 5.2).
struct WsFrameHeader {
  WsOpcode opcode = WsOpcode::Continuation;
  bool final = true;
  uint64_t payloadSize = 0;
  size_t size = 0;  // of the header
};

struct WsFrame {
  WsOpcode opcode = WsOpcode::Continuation;
  bool final = true;
  ByteView payload;  // within the bytes that were parsed
  size_t size = 0;   // of the whole frame
};

// Checks a text message as its fragments arrive (RFC 6455, section 8.1): a byte that no well-formed UTF-8
// (RFC 3629) can continue with fails at once, and a sequence left open fails at the message's end.
class Utf8Checker {
public:
  [[nodiscard]] bool feed(ByteView bytes);
  bool complete() const { return m_need == 0; }
  void reset() { *this = Utf8Checker{}; }

private:
  uint8_t m_need = 0;    // continuation bytes still to come
  uint8_t m_low = 0x80;  // the range of the next continuation byte
  uint8_t m_high = 0xBF;
};

// A Close payload (RFC 6455, section 7.4): none, or a code that may be sent, then a UTF-8 reason. The
// status of a Close frame to send back when the payload breaks these rules.
std::optional<uint16_t> closePayloadFault(ByteView payload);

// Whether an endpoint may put the code in a Close frame: 1005, 1006 and 1015 are for reports only.
bool isSendableCloseCode(uint32_t code);

constexpr uint16_t closeProtocolError = 1002;
constexpr uint16_t closeInvalidData = 1007;
constexpr uint16_t closeMessageTooBig = 1009;

// The most that a frame, or a message of many frames, may carry: 100 MiB, as the common servers allow.
constexpr uint64_t maxWsMessageSize = 100 * 1024 * 1024;

// The header of the frame at the front of `bytes`, before its payload has arrived. Nothing while more bytes
// are needed (`needMore` set) or when it breaks the rules for a server's frames (`needMore` clear, with the
// reason in the log).
std::optional<WsFrameHeader> parseServerFrameHeader(ByteView bytes, bool& needMore, LogBase& log);

// One whole frame from the front of `bytes`. Nothing while more bytes are needed (`needMore` set) or when the
// frame breaks the rules for a server's frames (`needMore` clear, with the reason in the log).
std::optional<WsFrame> parseServerFrame(ByteView bytes, bool& needMore, LogBase& log);

}  // namespace quorvan
