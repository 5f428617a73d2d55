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

struct WsFrame {
  WsOpcode opcode = WsOpcode::Continuation;
  bool final = true;
  ByteView payload;  // within the bytes that were parsed
  size_t size = 0;   // of the whole frame
};

// One whole frame from the front of `bytes`. Nothing while more bytes are needed (`needMore` set) or when the
// frame breaks the rules for a server's frames (`needMore` clear, with the reason in the log).
std::optional<WsFrame> parseServerFrame(ByteView bytes, bool& needMore, LogBase& log);

}  // namespace quorvan
