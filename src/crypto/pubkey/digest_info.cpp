/*
 * Builds the DER that wraps a digest with the identifier of its hash. The dotted OID text is
 * consumed arc by arc and written in base 128, while nested writer calls supply the lengths.
 */
#include "crypto/pubkey/digest_info.h"

#include <charconv>

#include "core/byte_writer.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"

namespace quorvan {
namespace {

constexpr uint8_t kOctetStringTag = 0x04;
constexpr uint8_t kNullTag = 0x05;
constexpr uint8_t kOidTag = 0x06;
constexpr uint8_t kSequenceTag = 0x30;

uint32_t takeArc(std::string_view& dotted) {
  uint32_t arc = 0;
  const char* end = std::from_chars(dotted.begin(), dotted.end(), arc).ptr;
  // Skips the dot too. After the last arc there is none, and the minimum keeps the removal within
  // the text.
  dotted.remove_prefix(std::min<size_t>(end - dotted.begin() + 1, dotted.size()));
  return arc;
}

// Seven bits to a byte, with the top bit set on all but the last.
void writeArc(uint32_t arc, ByteWriter& out) {
  // 840 becomes 0x86 0x48: shifts 28 to 14 leave zero and write nothing, 840 >> 7 is 6, and the
  // low seven bits are 0x48.
  for (int shift = 28; shift > 0; shift -= 7) {
    if (arc >> shift != 0) out.u8(0x80 | arc >> shift);
  }
  out.u8(arc & 0x7f);
}

void writeOid(std::string_view dotted, ByteWriter& out) {
  // Read in its own statement because the operands of + have no fixed order of evaluation. The
  // first two arcs share one number: 1.2 becomes 42.
  const uint32_t root = takeArc(dotted);
  writeArc(40 * root + takeArc(dotted), out);
  while (!dotted.empty()) writeArc(takeArc(dotted), out);
}

}  // namespace

std::optional<DataBuffer> makeDigestInfo(ByteView digest, HashId hash, NullParameter parameter,
                                         LogBase& log) {
  const std::string_view oid = _qvHash::getHashOid(hash);
  if (oid.empty()) return log.fail("No OID available for selected hash algorithm");

  // Every length here is below 128, and so one byte in DER.
  DataBuffer der;
  ByteWriter out{der};
  out.u8(kSequenceTag).nested(1, [&] {
    out.u8(kSequenceTag).nested(1, [&] {
      out.u8(kOidTag).nested(1, [&] { writeOid(oid, out); });
      if (parameter == NullParameter::Present) out.u8(kNullTag).u8(0);
    });
    out.u8(kOctetStringTag).prefixed8(digest);
  });
  return der;
}

}  // namespace quorvan
