/*
 * Derives key bytes from a password and a salt, with a bcrypt variant as the slow step. The
 * password is hashed once with SHA-512. Each 32-byte block then chains `rounds` bcrypt hashes and
 * XORs them together, and the blocks are spread over the key.
 */
#include "core/log_base.h"
#include "crypto/cipher/bcrypt.h"
#include "crypto/cipher/blowfish.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hasher.h"

namespace quorvan {
namespace {

constexpr size_t maxKeySize = 1024;
constexpr size_t maxSaltSize = 1 << 20;

using HashBlock = std::array<uint8_t, 32>;

HashBlock bcryptHashBlock(ByteView hashedPassword, ByteView hashedSalt) {
  BlowfishState state;
  state.expandState(hashedSalt, hashedPassword);
  // The 64 turns are fixed, and the salt goes before the password, the reverse of cryptRaw in
  // bcrypt.cpp.
  for (int i = 0; i < 64; ++i) {
    state.expand0State(hashedSalt);
    state.expand0State(hashedPassword);
  }

  HashBlock block = zeroExtended<32>(asBytes("OxychromaticBlowfishSwatDynamite"));
  state.encipher64Times(block);
  // Reverses the bytes of each word, which OpenSSH's derivation needs to give the same keys.
  for (size_t i = 0; i < block.size(); i += 4) storeLe32(&block[i], loadBe32(&block[i]));
  return block;
}

HashBlock deriveBlock(ByteView hashedPassword, ByteView salt, uint32_t index, uint32_t rounds) {
  uint8_t indexBytes[4];
  storeBe32(indexBytes, index);
  HashBlock link =
      bcryptHashBlock(hashedPassword, Hasher{HashId::Sha512}.update(salt).update(indexBytes).finish());

  HashBlock sum = link;
  for (uint32_t round = 1; round < rounds; ++round) {
    // Only the first link depends on the salt and index directly; each later one is salted with
    // the digest of the link before.
    link = bcryptHashBlock(hashedPassword, sha512(link));
    xorBytes(sum.data(), link.data(), sum.data(), sum.size());
  }
  return sum;
}

}  // namespace

std::optional<DataBuffer> _qvBcrypt::bcryptPbkdf(ByteView password, ByteView salt, uint32_t rounds,
                                                 size_t keySize, LogBase& log) {
  LogContextExitor context{log, "bcryptPbkdf"};
  if (rounds == 0 || password.empty() || salt.empty() || salt.size() > maxSaltSize || keySize == 0 ||
      keySize > maxKeySize) {
    return log.fail("The password, salt, rounds or key length cannot be used with bcrypt.");
  }

  Digest hashedPassword = sha512(password);
  DataBuffer key = DataBuffer::secure();
  key.resize(keySize);

  // The blocks are interleaved, so that no part of the key is cheaper than the whole.
  const size_t stride = (keySize + sizeof(HashBlock) - 1) / sizeof(HashBlock);
  for (uint32_t index = 0; index < stride; ++index) {
    HashBlock block = deriveBlock(hashedPassword, salt, index + 1, rounds);
    // A 48-byte key has stride 2: block 0 fills the even bytes, block 1 the odd ones, and 24 bytes
    // of each are used.
    for (size_t i = 0; i * stride + index < keySize; ++i) key[i * stride + index] = block[i];
    secureWipe(block);
  }

  secureWipe(hashedPassword.data(), hashedPassword.size());
  return key;
}

}  // namespace quorvan
