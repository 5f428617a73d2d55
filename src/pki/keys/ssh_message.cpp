/*
 * Packs and parses SSH strings and mpints, both of which travel as a 32-bit length followed by the
 * bytes.
 */
#include "pki/keys/ssh_message.h"

#include "text/convert/encoding_convert.h"

namespace quorvan::SshMessage {

void packStringCharset(ByteWriter& out, std::string_view text, std::string_view charset) {
  if (charset.empty()) {
    packString(out, text);
  } else {
    out.prefixed32(textToBytes(text, charset));
  }
}

void packBignum(ByteWriter& out, const QuorvanBignum& number) {
  out.prefixed32(number.toSignedBytes());
}

void packMpintBytes(ByteWriter& out, ByteView magnitude) {
  packBignum(out, QuorvanBignum::fromBytes(magnitude));
}

std::string_view parseString(ByteReader& in) {
  const uint32_t size = in.u32();
  // A length of 65000 still passes and 65001 fails the reader, which callers notice through its
  // state, not through the returned view.
  if (size > maxStringSize) in.fail();
  return in.text(size);
}

QuorvanBignum parseMpint(ByteReader& in) {
  return QuorvanBignum::fromBytes(asBytes(parseString(in)));
}

}  // namespace quorvan::SshMessage
