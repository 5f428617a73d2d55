/*
 * Signs and verifies with RSA, using PSS or PKCS #1 v1.5 padding. A digest is checked against the
 * length of its algorithm, padded into a block and passed to the private operation; verifying
 * recovers the block with the public operation and checks its layout before its content. A block
 * that does not decode gives Unusable, while a well-formed one for other data gives Mismatch.
 * verifyHashEx depends on that difference to decide whether to try again. signSslSig and its
 * counterparts pad raw bytes without naming a hash, and the PKCS #1 v1.5 path for digests is built
 * on them.
 */
#include <algorithm>

#include "core/ascii.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "crypto/pubkey/digest_info.h"
#include "crypto/pubkey/mgf1.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {
namespace {

constexpr uint8_t kSignatureBlockType = 1;
constexpr uint8_t kFiller = 0xff;
constexpr size_t kMinFillerSize = 8;
constexpr size_t kType1Overhead = kMinFillerSize + 3;

constexpr uint8_t kPssSeparator = 1;
constexpr uint8_t kPssTrailer = 0xbc;

// An empty signature is let through so that publicOperation reports it as empty input rather than
// as a wrong length.
std::optional<DataBuffer> recoverBlock(ByteView signature, const rsa_key& key, LogBase& log) {
  if (!signature.empty() && signature.size() != key.modulusSize()) {
    return log.fail("The signature does not have the length of the RSA modulus.", "numBytes",
                    signature.size());
  }
  return Rsa2::publicOperation(signature, key, log);
}

// PSS encodes into one bit less than the modulus has.
struct PssLayout {
  // 2048 bits give 256 bytes and a shift of 1, so the mask is 0x7f. 1025 bits give 128 bytes and
  // the mask 0xff, one byte less than the modulus takes. The mask is computed from `size`, which
  // therefore has to be declared first.
  explicit PssLayout(size_t modulusBits)
      : size{(modulusBits + 6) / 8}, topMask{static_cast<uint8_t>(0xff >> (8 * size + 1 - modulusBits))} {}

  size_t size;
  uint8_t topMask;
};

bool checkPssParameters(ByteView digest, const RsaSignaturePadding& padding, const rsa_key& key,
                        LogBase& log) {
  if (!Rsa2::checkPublicKey(key, log)) return false;
  if (!suitsRsaPadding(padding.hash) || !suitsRsaPadding(padding.mgfHash)) {
    return log.fail("The hash algorithm cannot be used for PSS.");
  }
  // The 2 bytes are the separator and the trailer. Without this check the length subtractions in
  // signPss and verifyPss could wrap.
  if (PssLayout{key.getModulusBitLen()}.size < digest.size() + 2)
    return log.fail("The RSA key is too small for this hash.");
  return true;
}

bool checkDigestSize(ByteView digest, HashId hash, LogBase& log) {
  if (digest.empty()) return log.fail("Null or zero-length input");
  if (digest.size() == _qvHash::hashLen(hash)) return true;
  return log.fail("The hash does not have the length of its algorithm.", "numBytes", digest.size());
}

// Hashes eight zero bytes, the digest and the salt, in that order; signer and verifier have to
// agree on it byte for byte.
Digest saltedHash(ByteView digest, ByteView salt, HashId hash) {
  constexpr uint8_t kZeros[8] = {};
  return *_qvHash::doHashBufferSet({kZeros, digest, salt}, hash);
}

// A body of zeros, 01 and the salt, masked by the salted hash that follows it; then the trailer.
std::optional<DataBuffer> signPss(ByteView digest, const RsaSignaturePadding& padding, const rsa_key& key,
                                  LogBase& log) {
  if (!checkPssParameters(digest, padding, key, log)) return std::nullopt;

  DataBuffer salt;
  const size_t saltSize = pssSaltLength(padding.hash, key.getModulusBitLen(), padding.saltLength);
  if (!QuorvanRand::appendRandomBytes(saltSize, salt, log)) return std::nullopt;
  const Digest salted = saltedHash(digest, salt, padding.hash);

  const PssLayout layout{key.getModulusBitLen()};
  DataBuffer block;
  ByteWriter out{block};
  // With 2048 bits, SHA-256 and a 32-byte salt this writes 190 zeros, the separator and the salt:
  // 223 bytes, which the hash and the trailer bring to 256.
  out.zeros(layout.size - digest.size() - saltSize - 2).u8(kPssSeparator).bytes(salt);
  // The block holds just the body at this point. Appending the hash first would mask it too, and
  // the verifier could not read it back.
  applyMgf1(padding.mgfHash, salted, block);
  // Clears the bits above the encoded length, so the block as a number stays below the modulus.
  block[0] &= layout.topMask;
  out.bytes(salted).u8(kPssTrailer);
  return Rsa2::privateOperation(block, key, log);
}

SignatureCheck verifyPss(ByteView signature, ByteView digest, const RsaSignaturePadding& padding,
                         const rsa_key& key, LogBase& log) {
  if (!checkPssParameters(digest, padding, key, log)) return SignatureCheck::Unusable;
  const auto block = recoverBlock(signature, key, log);
  if (!block) return SignatureCheck::Unusable;

  const PssLayout layout{key.getModulusBitLen()};
  ByteReader in{*block};
  // The recovered block is as long as the modulus, which is one byte more than the encoding when
  // the bit length is 8k + 1, such as 1025. That extra byte must be zero.
  if (block->size() > layout.size && in.u8() != 0) in.fail();
  DataBuffer body{in.bytes(layout.size - digest.size() - 1)};
  const ByteView salted = in.bytes(digest.size());
  // The top bits are tested before unmasking, since the signer cleared them after masking.
  if (in.u8() != kPssTrailer || body[0] > layout.topMask)
    return unusableSignature("Invalid PSS padding.", log);

  applyMgf1(padding.mgfHash, salted, body);
  // Unmasking has filled the top bits with mask bytes, so they are cleared again before the search
  // for the separator.
  body[0] &= layout.topMask;
  ByteReader bodyIn{body};
  while (!bodyIn.atEnd() && bodyIn.peek() == 0) bodyIn.skip(1);
  if (bodyIn.u8() != kPssSeparator) return unusableSignature("PSS decode failed", log);
  // The salt is whatever follows the separator. Its length comes from the signature, and
  // padding.saltLength plays no part.
  return validIf(saltedHash(digest, bodyIn.rest(), padding.hash).matches(salted));
}

// The DigestInfo is never parsed: whatever a parser overlooked would be room for a forger.
SignatureCheck verifyPkcs1(ByteView signature, ByteView digest, HashId hash, const rsa_key& key,
                           LogBase& log) {
  const auto expected = makeDigestInfo(digest, hash, NullParameter::Present, log);
  const auto signedBytes = expected ? Rsa2::unsignSslSig(signature, key, log) : std::nullopt;
  if (!signedBytes) return SignatureCheck::Unusable;
  // The DigestInfo may carry a NULL parameter or leave it out; both encodings are accepted, but
  // nothing else.
  return validIf(signedBytes == expected ||
                 signedBytes == makeDigestInfo(digest, hash, NullParameter::Absent, log));
}

}  // namespace

// Returns true for PSS, false for PKCS #1 v1.5 and nothing for an unknown name. A name that is
// empty after trimming counts as PKCS #1 v1.5.
std::optional<bool> rsaSchemeIsPss(std::string_view name) {
  // A break is not trimmed off into a name.
  if (name.find_first_of(std::string_view{"\r\n\0", 3}) != std::string_view::npos) return std::nullopt;
  const std::string_view bare = trimmed(name);
  if (bare.empty() || equalsIgnoreCase(bare, "PKCS1-V1_5") || equalsIgnoreCase(bare, "RSASSA-PKCS1-V1_5")) {
    return false;
  }
  if (equalsIgnoreCase(bare, "RSASSA-PSS") || equalsIgnoreCase(bare, "PSS")) return true;
  return std::nullopt;
}

std::string rsaSchemeRefusal() {
  return "it is not a signature scheme that RSA signs with. The names are \"PKCS1-V1_5\", "
         "\"RSASSA-PKCS1-V1_5\", \"RSASSA-PSS\", \"PSS\", in any case.";
}

// A negative `wanted` asks for a salt as long as the hash. The result is cut to what fits: SHA-512
// with 1024 bits leaves 128 - 64 - 2 = 62 bytes instead of 64. When not even the hash fits, the
// length is returned uncut to avoid wrapping, and checkPssParameters refuses the key.
size_t pssSaltLength(HashId hash, size_t modulusBits, int wanted) {
  const size_t hashSize = _qvHash::hashLen(hash);
  const size_t saltSize = wanted < 0 ? hashSize : wanted;
  const size_t blockSize = PssLayout{modulusBits}.size;
  return blockSize < hashSize + 2 ? saltSize : std::min(saltSize, blockSize - hashSize - 2);
}

std::optional<DataBuffer> Rsa2::padAndSignHash(ByteView digest, const RsaSignaturePadding& padding,
                                               const rsa_key& key, LogBase& log) {
  if (!checkDigestSize(digest, padding.hash, log)) return std::nullopt;
  if (padding.isPss) return signPss(digest, padding, key, log);

  const auto digestInfo = makeDigestInfo(digest, padding.hash, NullParameter::Present, log);
  return digestInfo ? signSslSig(*digestInfo, key, log) : std::nullopt;
}

SignatureCheck Rsa2::verifyHash(ByteView signature, ByteView digest, const RsaSignaturePadding& padding,
                                const rsa_key& key, LogBase& log) {
  if (!checkDigestSize(digest, padding.hash, log)) return SignatureCheck::Unusable;

  const SignatureCheck check = padding.isPss ? verifyPss(signature, digest, padding, key, log)
                                             : verifyPkcs1(signature, digest, padding.hash, key, log);
  // Unusable has been logged where it arose, so only a mismatch is reported here.
  if (check == SignatureCheck::Mismatch) log.logError("Hashes do not match.");
  return check;
}

SignatureCheck Rsa2::verifyHashEx(ByteView signature, ByteView digest, const RsaSignaturePadding& padding,
                                  const rsa_key& key, LogBase& log) {
  const SignatureCheck check = verifyHash(signature, digest, padding, key, log);
  // A mismatch is final: the block decoded, so the byte order was right.
  if (check != SignatureCheck::Unusable) return check;

  log.logInfo("Trying the signature in the reverse byte order.");
  DataBuffer reversed{signature};
  std::reverse(reversed.begin(), reversed.end());
  return verifyHash(reversed, digest, padding, key, log);
}

bool Rsa2::verifyRsaPss(ByteView signature, ByteView digest, HashId hash, HashId mgfHash, const rsa_key& key,
                        LogBase& log) {
  LogContextExitor context{log, "verifyRsaPss"};
  const auto holdsWith = [&](HashId maskHash, LogBase& attemptLog) {
    return verifyHash(signature, digest, RsaSignaturePadding::pss(hash, maskHash), key, attemptLog) ==
           SignatureCheck::Valid;
  };

  LogNull quiet;
  // Only the mask hash varies between attempts, and the first valid one ends the search. The
  // fallbacks log nothing, so the log describes the caller's own choice.
  return holdsWith(mgfHash, log) || holdsWith(hash, quiet) || holdsWith(HashId::Sha256, quiet) ||
         holdsWith(HashId::Sha1, quiet);
}

std::optional<DataBuffer> Rsa2::signSslSig(ByteView data, const rsa_key& key, LogBase& log) {
  if (!checkPublicKey(key, log)) return std::nullopt;
  // checkPublicKey demands at least 256 bits, or 32 bytes, so this cannot wrap.
  const size_t capacity = key.modulusSize() - kType1Overhead;
  if (data.size() > capacity)
    return log.fail("The data is too long for the RSA key.", "maxNumBytes", capacity);

  DataBuffer block{0, kSignatureBlockType};
  // For a 256-byte modulus and 51 bytes of data this is 8 + 245 - 51 = 202 filler bytes, and 2 +
  // 202 + 1 + 51 = 256.
  block.appendCharN(kFiller, kMinFillerSize + capacity - data.size());
  ByteWriter{block}.u8(0).bytes(data);
  return privateOperation(block, key, log);
}

std::optional<DataBuffer> Rsa2::unsignSslSig(ByteView signature, const rsa_key& key, LogBase& log) {
  const auto block = recoverBlock(signature, key, log);
  if (!block) return std::nullopt;

  ByteReader in{*block};
  if (in.u16() != kSignatureBlockType) in.fail();
  while (in.peek() == kFiller) in.skip(1);
  // The position counts 00 01, the filler and the closing 00, so 11 means eight filler bytes and
  // seven are refused.
  if (in.u8() != 0 || !in.ok() || in.position() < kType1Overhead)
    return log.fail("Failed to PKCS 1.5 decode.");
  return DataBuffer{in.rest()};
}

SignatureCheck Rsa2::verifySslSig(ByteView signature, ByteView data, const rsa_key& key, LogBase& log) {
  const auto signedBytes = unsignSslSig(signature, key, log);
  return signedBytes ? validIf(equalBytes(*signedBytes, data)) : SignatureCheck::Unusable;
}

}  // namespace quorvan
