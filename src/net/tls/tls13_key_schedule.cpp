/*
 * Derives the secrets of a TLS 1.3 connection by carrying one stage secret forward. The
 * constructor runs the early and handshake stages, and `advanceToApplication` runs the last one.
 * The handshake and application stages each overwrite both traffic secrets, and keys, IVs and
 * Finished values are computed from whichever are current. Whatever needs the handshake secrets
 * must therefore be taken before the advance.
 */
#include "net/tls/tls13_key_schedule.h"

#include "core/byte_writer.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hmac.h"

namespace quorvan::tls {
namespace {

constexpr size_t ivSize = 12;

DataBuffer secretFrom(Digest digest) {
  DataBuffer secret = DataBuffer::secure();
  secret.append(digest);
  secureWipe(digest);
  return secret;
}

}  // namespace

Tls13KeySchedule::Tls13KeySchedule(const CipherSuite& suite, ByteView sharedSecret, ByteView helloHash)
    : m_suite{&suite},
      m_hash{suite.prfHash()},
      m_hashSize{_qvHash::hashLen(m_hash)},
      m_keySize{suite.cipher.keySize} {
  // Without a pre-shared key both inputs of the first extract are zeros of the hash's length, 32
  // bytes with SHA-256.
  const Digest zeros{m_hashSize};
  m_stageSecret = secretFrom(Hmac{m_hash, zeros}.update(zeros).finish());

  extractNext(sharedSecret);
  m_client = expandLabel(m_stageSecret, "c hs traffic", helloHash, m_hashSize);
  m_server = expandLabel(m_stageSecret, "s hs traffic", helloHash, m_hashSize);
}

void Tls13KeySchedule::advanceToApplication(ByteView handshakeHash) {
  // The last stage has no new key material, so zeros take its place.
  extractNext(Digest{m_hashSize});
  m_client = expandLabel(m_stageSecret, "c ap traffic", handshakeHash, m_hashSize);
  m_server = expandLabel(m_stageSecret, "s ap traffic", handshakeHash, m_hashSize);
}

void Tls13KeySchedule::updateTrafficSecret(Role writer) {
  DataBuffer& secret = writer == Role::Client ? m_client : m_server;
  // The old secret is the input and is then replaced, so `trafficKeys` must be called again to get
  // the matching keys.
  secret = expandLabel(secret, "traffic upd", {}, m_hashSize);
}

TrafficKeys Tls13KeySchedule::trafficKeys(Role writer) const {
  TrafficKeys keys;
  keys.key = expandLabel(trafficSecret(writer), "key", {}, m_keySize);
  keys.iv = expandLabel(trafficSecret(writer), "iv", {}, ivSize);
  return keys;
}

Digest Tls13KeySchedule::finished(Role sender, ByteView transcriptHash) const {
  const DataBuffer key = expandLabel(trafficSecret(sender), "finished", {}, m_hashSize);
  return Hmac{m_hash, key}.update(transcriptHash).finish();
}

void Tls13KeySchedule::extractNext(ByteView keyMaterial) {
  // The salt comes from the old stage secret, which the next line overwrites.
  const DataBuffer salt = expandLabel(m_stageSecret, "derived", Hasher{m_hash}.finish(), m_hashSize);
  m_stageSecret = secretFrom(Hmac{m_hash, salt}.update(keyMaterial).finish());
}

// Nothing here is longer than the hash, so HKDF-Expand ends after its first block.
DataBuffer Tls13KeySchedule::expandLabel(ByteView secret, std::string_view label, ByteView context,
                                         size_t size) const {
  constexpr uint8_t firstBlock = 1;
  DataBuffer info;
  ByteWriter out{info};
  // For "key" with a size of 16 and no context this is 00 10, 09, "tls13 key", 00, 01: 14 bytes.
  out.u16(size).nested(1, [&] { out.text("tls13 ").text(label); }).prefixed8(context).u8(firstBlock);

  Digest block = Hmac{m_hash, secret}.update(info).finish();
  block.truncate(size);
  return secretFrom(block);
}

}  // namespace quorvan::tls
