/*
 * Converts the pair r and s to and from its three wire forms, and cuts a digest to the length of
 * the order. The DER helpers do not stop at bad input: they mark the reader as failed and go on,
 * so a result counts only after done() has been asked. decode leaves the range of the numbers to
 * isInRange.
 */
#include "crypto/pubkey/dss_signature.h"

#include <algorithm>

#include "core/byte_reader.h"
#include "core/byte_writer.h"

namespace quorvan {
namespace {

constexpr uint8_t kIntegerTag = 0x02;
constexpr uint8_t kSequenceTag = 0x30;
constexpr uint8_t kLongLength = 0x80;
constexpr uint8_t kSignBit = 0x80;

void writeDerItem(uint8_t tag, ByteView content, DataBuffer& der) {
  ByteWriter out{der};
  out.u8(tag);
  // Lengths up to 127 stand alone; 200 is written as 81 c8, and 300 as 82 01 2c.
  if (content.size() < kLongLength) {
    out.prefixed8(content);
  } else if (content.size() <= UINT8_MAX) {
    out.u8(kLongLength | 1).prefixed8(content);
  } else {
    out.u8(kLongLength | 2).prefixed16(content);
  }
}

// Insists on the shortest form of the length, so that a signature has one encoding.
ByteView readDerItem(uint8_t tag, ByteReader& in) {
  if (in.u8() != tag) in.fail();
  const uint8_t first = in.u8();
  if (first < kLongLength) return in.bytes(first);

  const bool isOneByte = first == (kLongLength | 1);
  const size_t length = isOneByte ? in.u8() : in.u16();
  // Refuses 81 7f, where 7f would do, and 82 00 c8, where 81 c8 would. A first byte of 80, or one
  // above 82, fails here too.
  const bool isShortest =
      isOneByte ? length >= kLongLength : first == (kLongLength | 2) && length > UINT8_MAX;
  if (!isShortest) in.fail();
  return in.bytes(length);
}

// A top bit without the zero octet in front makes the number negative; reading it as positive would let a
// second encoding of a signature verify.
QuorvanBignum readDerInteger(ByteReader& in) {
  const ByteView content = readDerItem(kIntegerTag, in);
  // 00 7f is refused for its needless zero and 80 as negative, while 00 80 is the proper form of
  // 128.
  const bool isPadded = content.size() > 1 && content[0] == 0 && content[1] < kSignBit;
  if (content.empty() || isPadded || content[0] >= kSignBit) in.fail();
  return QuorvanBignum::fromBytes(content);
}

}  // namespace

std::optional<DssSignature> DssSignature::decode(ByteView bytes, SignatureForm form, size_t orderSize) {
  ByteReader in{bytes};
  if (form == SignatureForm::Der) {
    const ByteView sequence = readDerItem(kSequenceTag, in);
    if (!in.done()) return std::nullopt;
    in = ByteReader{sequence};
  }

  const auto readNumber = [&] {
    if (form == SignatureForm::Der) return readDerInteger(in);
    return QuorvanBignum::fromBytes(form == SignatureForm::Raw ? in.bytes(orderSize) : in.prefixed32());
  };
  // Braces evaluate their elements from left to right, so r is read before s; function arguments
  // would carry no such promise.
  DssSignature signature{readNumber(), readNumber()};
  if (!in.done()) return std::nullopt;
  return signature;
}

DataBuffer DssSignature::encode(SignatureForm form, size_t orderSize) const {
  DataBuffer numbers;
  for (const QuorvanBignum* number : {&r, &s}) {
    switch (form) {
      case SignatureForm::Der:
        // Leaves room for a clear sign bit and no more: 127 has 7 bits and takes one byte, 128 has
        // 8 and takes two. Zero takes one.
        writeDerItem(kIntegerTag, number->toBytes(number->bitLength() / 8 + 1), numbers);
        break;
      case SignatureForm::Raw: numbers.append(number->toBytes(orderSize)); break;
      case SignatureForm::SshMpints: ByteWriter{numbers}.prefixed32(number->toSignedBytes()); break;
    }
  }
  if (form != SignatureForm::Der) return numbers;

  DataBuffer sequence;
  writeDerItem(kSequenceTag, numbers, sequence);
  return sequence;
}

QuorvanBignum truncateDigest(ByteView digest, const QuorvanBignum& order) {
  const ByteView kept = digest.first(std::min(digest.size(), order.byteLength()));
  const size_t keptBits = 8 * kept.size();
  // 66 bytes kept for a 521-bit order are 528 bits and move right by 7. The minimum stops the
  // subtraction from wrapping when the digest is shorter than the order. The result can still be
  // the order or more, so callers reduce it.
  return QuorvanBignum::fromBytes(kept) >> (keptBits - std::min(keptBits, order.bitLength()));
}

}  // namespace quorvan
