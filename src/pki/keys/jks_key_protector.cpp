/*
 * Protects a private key with a password by XOR with a chained SHA-1 stream. The blob is salt,
 * ciphertext and a digest of password and plain text, by which decryption detects a wrong
 * password.
 */
#include "pki/keys/jks_key_protector.h"

#include "core/byte_reader.h"
#include "core/log_base.h"
#include "crypto/hash/hasher.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {
namespace {

// Of the salt, the check value and each piece of the key stream.
constexpr size_t digestSize = 20;

Digest keyedDigest(ByteView password, ByteView data) {
  return Hasher{HashId::Sha1}.update(password).update(data).finish();
}

DataBuffer applyKeyStream(ByteView password, ByteView salt, ByteView in) {
  DataBuffer out = DataBuffer::secure();
  Digest stream;
  for (size_t i = 0; i < in.size(); ++i) {
    // Each 20 bytes need a new digest: bytes 0 to 19 use the one over the salt, and byte 20 starts
    // the one over the previous digest.
    if (i % digestSize == 0) stream = keyedDigest(password, i == 0 ? salt : stream.view());
    out.appendChar(in[i] ^ stream[i % digestSize]);
  }
  return out;
}

}  // namespace

std::optional<DataBuffer> jksEncrypt(ByteView password, ByteView plain, LogBase& log) {
  DataBuffer blob;
  if (!QuorvanRand::appendRandomBytes(digestSize, blob, log)) return std::nullopt;

  // At this point `blob` holds the salt alone, so it can serve as the salt argument.
  blob.append(applyKeyStream(password, blob, plain));
  blob.append(keyedDigest(password, plain));
  return blob;
}

std::optional<DataBuffer> jksDecrypt(ByteView password, ByteView blob, LogBase& log) {
  // A blob of 40 bytes would hold an empty key, so 41 is the least accepted. Of 100 bytes, 20 are
  // salt, 60 key and 20 check value.
  if (blob.size() <= 2 * digestSize) return log.fail("The JKS-protected key is too short.");

  ByteReader in{blob};
  const ByteView salt = in.bytes(digestSize);
  DataBuffer plain = applyKeyStream(password, salt, in.bytes(in.remaining() - digestSize));
  if (!keyedDigest(password, plain).matches(in.rest())) return log.fail("Password is incorrect.");
  return plain;
}

}  // namespace quorvan
