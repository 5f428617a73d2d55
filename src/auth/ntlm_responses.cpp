#include "auth/ntlm_responses.h"

#include "auth/ntlm_flags.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/string_buffer.h"
#include "crypto/cipher/des.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hmac.h"
#include "platform/clock.h"
#include "text/convert/case_mapping.h"
#include "text/convert/encoding_convert.h"

namespace quorvan::ntlm {
namespace {

constexpr size_t kDesKeySize = 7;
constexpr size_t kDesBlockSize = 8;
constexpr size_t kV1ResponseSize = 24;
constexpr size_t kV2TimestampOffset = 24;
constexpr size_t kV2ClientChallengeOffset = 32;

// Spreads 56 bits over 8 bytes. DES ignores the lowest bit of each.
_qvCryptDes desWithShortKey(ByteView shortKey) {
  uint64_t bits = 0;
  for (const uint8_t byte : shortKey) bits = bits << 8 | byte;

  DataBuffer key = DataBuffer::secure();
  for (int shift = 49; shift >= 0; shift -= 7) key.appendChar(static_cast<uint8_t>(bits >> shift << 1));
  return _qvCryptDes{key};
}

// Encrypts one block under each of `count` keys, cut from `secret` after padding it with zeros.
DataBuffer encryptUnderEach(ByteView secret, size_t count, ByteView block) {
  DataBuffer keys = DataBuffer::secure();
  keys.append(secret);
  keys.resize(count * kDesKeySize);

  DataBuffer out = DataBuffer::secure();
  for (ByteReader in{keys}; !in.atEnd();) {
    desWithShortKey(in.bytes(kDesKeySize)).ecbEncrypt(block.data(), out.extend(kDesBlockSize).data(), 1);
  }
  return out;
}

DataBuffer desl(ByteView hash, ByteView challenge) {
  return encryptUnderEach(hash, 3, challenge);
}

DataBuffer lmHash(std::string_view password, int oemCodePage) {
  StringBuffer upperCase{CaseMapping::toUpper(password)};
  upperCase.setSecureBuf();
  DataBuffer bytes = textToBytes(upperCase, oemCodePage);
  bytes.setSecure();
  return encryptUnderEach(bytes, 2, asBytes("KGS!@#$%"));
}

Digest NTOWFv2(const Credentials& credentials) {
  const std::string identity = CaseMapping::toUpper(credentials.userName).append(credentials.domain);
  return Hmac::hmacMd5(hashNtPassword(credentials.password), textToBytes(identity, codepage::kUtf16Le));
}

}  // namespace

Responses computeNtlmV1Response(std::string_view password, int oemCodePage, const Type2& type2,
                                const Challenge& clientChallenge) {
  const Digest ntHash = hashNtPassword(password);
  Responses responses;

  if (type2.flags & kExtendedSessionSecurity) {
    const Digest nonce = Hasher{HashId::Md5}.update(type2.serverChallenge).update(clientChallenge).finish();
    responses.nt = desl(ntHash, nonce);
    responses.lm.append(clientChallenge);
    responses.lm.resize(kV1ResponseSize);
    return responses;
  }

  responses.nt = desl(ntHash, type2.serverChallenge);
  responses.lm = type2.flags & kNtResponseOnly ? responses.nt
                                               : desl(lmHash(password, oemCodePage), type2.serverChallenge);
  return responses;
}

Responses computeNtlmV2Response(const Credentials& credentials, const Type2& type2,
                                const Challenge& clientChallenge, uint64_t timestamp) {
  DataBuffer blob;
  ByteWriter out{blob};
  out.u8(1).u8(1).zeros(6).u64le(timestamp).bytes(clientChallenge).zeros(4).bytes(type2.targetInfo).zeros(4);

  Hmac mac{HashId::Md5, NTOWFv2(credentials)};
  const auto proofAnd = [&](ByteView data) {
    DataBuffer response{mac.update(type2.serverChallenge).update(data).finish()};
    response.append(data);
    return response;
  };
  return {.lm = proofAnd(clientChallenge), .nt = proofAnd(blob)};
}

uint64_t currentTimestamp() {
  constexpr int64_t secondsFrom1601To1970 = 11'644'473'600;
  constexpr uint64_t unitsPerSecond = 10'000'000;
  return (platform::unixTimeMicroseconds() / 1'000'000 + secondsFrom1601To1970) * unitsPerSecond;
}

std::optional<Challenge> clientChallengeOf(const Responses& responses) {
  const bool isV2 = responses.nt.size() > kV1ResponseSize;
  ByteReader in = isV2 ? ByteReader::at(responses.nt, kV2ClientChallengeOffset) : ByteReader{responses.lm};

  Challenge challenge;
  copyBytes(in.bytes(challenge.size()), challenge.data());
  return in.ok() ? std::optional{challenge} : std::nullopt;
}

std::optional<uint64_t> timestampOf(const Responses& responses) {
  ByteReader in = ByteReader::at(responses.nt, kV2TimestampOffset);
  const uint64_t timestamp = in.u64le();
  return in.ok() ? std::optional{timestamp} : std::nullopt;
}

bool areEqual(const Responses& a, const Responses& b) {
  const bool sameLm = constantTimeEqual(a.lm, b.lm);
  const bool sameNt = constantTimeEqual(a.nt, b.nt);
  return sameLm && sameNt;
}

}  // namespace quorvan::ntlm
