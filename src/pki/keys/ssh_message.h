#pragma once

#include <string_view>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "crypto/pubkey/bignum.h"

// The data types of SSH (RFC 4251, section 5) that ByteReader and ByteWriter lack. They have the rest: a byte
// is `u8`, a uint32 `u32`, a uint64 `u64` and a binary string `prefixed32`.
namespace quorvan::SshMessage {

// Of a text or a number. A longer one fails the reader.
inline constexpr size_t maxStringSize = 65000;

inline void packBool(ByteWriter& out, bool value) {
  out.u8(value ? 1 : 0);
}
inline void packString(ByteWriter& out, std::string_view text) {
  out.prefixed32(asBytes(text));
}

// No charset means UTF-8.
void packStringCharset(ByteWriter& out, std::string_view text, std::string_view charset);

// An mpint, from a number or from its big-endian magnitude.
void packBignum(ByteWriter& out, const QuorvanBignum& number);
void packMpintBytes(ByteWriter& out, ByteView magnitude);

inline bool parseBool(ByteReader& in) {
  return in.u8() != 0;
}
std::string_view parseString(ByteReader& in);

// The sign bit is not interpreted.
QuorvanBignum parseMpint(ByteReader& in);

}  // namespace quorvan::SshMessage
