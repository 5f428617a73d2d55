/*
 * Turns a premaster secret into a master secret, that into the record keys of each direction and
 * the verify data of Finished. The version in the Agreement picks the construction at every step:
 * nested MD5 and SHA-1 for SSL 3.0, both hashes combined for TLS 1.0 and 1.1, the suite's own hash
 * for TLS 1.2. The version, suite and both randoms must therefore be settled before keys are
 * derived. Apart from createRandom, the functions keep no state, so both peers reach the same
 * bytes from the same inputs.
 */
#include "net/tls/key_derivation.h"

#include "core/byte_reader.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hmac.h"
#include "crypto/random/quorvan_rand.h"
#include "platform/clock.h"

namespace quorvan::tls {
namespace {

// For TLS only. SSL 3.0 sends both whole hashes instead, 16 + 20 = 36 bytes.
constexpr size_t verifyDataSize = 12;

// The array is static, one for each filler, so the returned view stays valid after the call.
template <uint8_t filler>
ByteView ssl3Pad(HashId hash) {
  static constexpr auto bytes = [] {
    std::array<uint8_t, 48> filled;
    filled.fill(filler);
    return filled;
  }();
  return ByteView{bytes}.first(hash == HashId::Md5 ? 48 : 40);
}

Digest joined(ByteView first, ByteView second) {
  Digest both{first.size() + second.size()};
  copyBytes(first, both.data());
  copyBytes(second, both.data() + first.size());
  return both;
}

// P_hash of RFC 5246, section 5, added to `out` by exclusive or.
void mixInExpansion(HashId hash, ByteView secret, std::string_view label, ByteView seed, MutableBytes out) {
  // `mac` is used again after each finish(), which has to leave it ready for a new message under
  // the same key.
  Hmac mac{hash, secret};
  Digest chain = mac.update(label).update(seed).finish();

  // `chain` moves on only after its chunk is made; the body advances `done`.
  for (size_t done = 0; done < out.size(); chain = mac.update(chain).finish()) {
    Digest chunk = mac.update(chain).update(label).update(seed).finish();
    // For 48 bytes with SHA-256, the first round gives 32 and the second is cut to 16.
    chunk.truncate(out.size() - done);
    for (const uint8_t byte : chunk) out[done++] ^= byte;
    secureWipe(chunk);
  }
}

// RFC 6101, 6.1 and 6.2.2: the rounds are salted with "A", "BB", "CCC"...
DataBuffer ssl3Expand(ByteView secret, ByteView seed, size_t size) {
  DataBuffer out = DataBuffer::secure();
  // Each round adds the 16 bytes of an MD5, so a 48-byte master secret takes three rounds, and 104
  // bytes take seven, of which the last is trimmed below.
  for (size_t round = 0; out.size() < size; ++round) {
    const std::string salt(round + 1, static_cast<char>('A' + round));
    const Digest inner = Hasher{HashId::Sha1}.update(salt).update(secret).update(seed).finish();
    out.append(Hasher{HashId::Md5}.update(secret).update(inner).finish());
  }
  out.resize(size);
  return out;
}

// SSL 3.0 has no labels, so `label` has no effect there.
DataBuffer expand(const Agreement& agreed, ByteView secret, std::string_view label, ByteView seed,
                  size_t size) {
  return agreed.version == Version::Ssl30 ? ssl3Expand(secret, seed, size)
                                          : tlsPrf(agreed, secret, label, seed, size);
}

Digest computeHandshakeHash(const Agreement& agreed, ByteView transcript) {
  if (agreed.version < Version::Tls12) return md5AndSha1(transcript);
  return Hasher{agreed.suite->prfHash()}.update(transcript).finish();
}

}  // namespace

bool createRandom(Random& random, LogBase& log) {
  storeBe32(random.data(), static_cast<uint32_t>(platform::unixTimeMicroseconds() / 1'000'000));
  if (!QuorvanRand::randomBytes(MutableBytes{random}.subspan(4)))
    return log.fail("Failed to generate random bytes.");
  return true;
}

DataBuffer tlsPrf(const Agreement& agreed, ByteView secret, std::string_view label, ByteView seed,
                  size_t size) {
  DataBuffer out = DataBuffer::secure();
  // The expansions are combined into this buffer by exclusive or, so it has to start as zeros.
  out.resize(size);

  if (agreed.version == Version::Tls12) {
    mixInExpansion(agreed.suite->prfHash(), secret, label, seed, out);
  } else {
    // Rounded up, so that the halves of an odd secret share the middle byte: of 5 bytes, MD5 gets
    // the first 3 and SHA-1 the last 3.
    const size_t half = (secret.size() + 1) / 2;
    mixInExpansion(HashId::Md5, secret.first(half), label, seed, out);
    mixInExpansion(HashId::Sha1, secret.last(half), label, seed, out);
  }
  return out;
}

DataBuffer computeMasterSecret(const Agreement& agreed, ByteView premaster, ByteView transcript) {
  // The transcript hash replaces the two randoms as seed, which ties the secret to this very
  // handshake.
  if (agreed.extendedMasterSecret) {
    return tlsPrf(agreed, premaster, "extended master secret", computeHandshakeHash(agreed, transcript),
                  masterSecretSize);
  }
  // The client's random comes first here but second in the key expansion. Swapping either gives
  // keys that the peer doesn't share.
  return expand(agreed, premaster, "master secret", joined(agreed.clientRandom, agreed.serverRandom),
                masterSecretSize);
}

TrafficKeys deriveKeys(const Agreement& agreed, ByteView master, Role writer) {
  const BulkCipher& cipher = agreed.suite->cipher;
  // An AEAD cipher authenticates by itself, so its key block has no MAC keys.
  const size_t macKeySize = cipher.isAead() ? 0 : _qvHash::hashLen(agreed.suite->hash);
  const DataBuffer keyBlock =
      expand(agreed, master, "key expansion", joined(agreed.serverRandom, agreed.clientRandom),
             2 * (macKeySize + cipher.keySize + cipher.ivSize));

  // Each kind of key comes first for the client and then for the server.
  ByteReader in{keyBlock};
  // Consumes the keys of both sides but returns one, so the calls below must follow the order of
  // the block: MAC keys, keys, IVs. With sizes 20, 16 and 16 the block has 104 bytes, and the
  // client's cipher key is at 40 to 55, the server's at 56 to 71.
  const auto take = [&](size_t size) {
    const ByteView pair = in.bytes(2 * size);
    return writer == Role::Client ? pair.first(size) : pair.last(size);
  };

  TrafficKeys keys;
  keys.macKey.append(take(macKeySize));
  keys.key.append(take(cipher.keySize));
  keys.iv.append(take(cipher.ivSize));
  return keys;
}

DataBuffer calcFinished(const Agreement& agreed, ByteView master, Role sender, ByteView transcript) {
  const bool fromClient = sender == Role::Client;
  if (agreed.version == Version::Ssl30) {
    return DataBuffer{ssl3HandshakeHash(master, fromClient ? "CLNT" : "SRVR", transcript).view()};
  }
  return tlsPrf(agreed, master, fromClient ? "client finished" : "server finished",
                computeHandshakeHash(agreed, transcript), verifyDataSize);
}

Digest md5AndSha1(ByteView data) {
  return joined(md5(data), sha1(data));
}

Digest ssl3HandshakeHash(ByteView master, std::string_view sender, ByteView transcript) {
  // Runs the same two-stage hash once with MD5 and once with SHA-1; the inner stage is finished in
  // ssl3OuterHash.
  const auto hashWith = [&](HashId hash) {
    Hasher inner{hash};
    inner.update(transcript).update(sender).update(master).update(ssl3InnerPad(hash));
    return ssl3OuterHash(inner, master);
  };
  return joined(hashWith(HashId::Md5), hashWith(HashId::Sha1));
}

ByteView ssl3InnerPad(HashId hash) {
  return ssl3Pad<0x36>(hash);
}

// Finishes `inner`, so the caller can't go on adding to it. The outer stage takes its hash from
// `inner`, which keeps both stages alike.
Digest ssl3OuterHash(Hasher& inner, ByteView secret) {
  return Hasher{inner.id()}.update(secret).update(ssl3Pad<0x5C>(inner.id())).update(inner.finish()).finish();
}

}  // namespace quorvan::tls
