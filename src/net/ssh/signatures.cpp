/*
 * Makes and checks the signature blobs of SSH, each an algorithm name followed by the signature.
 * Both directions branch on the kind of key, since each kind has its own signature form. The host
 * key check goes from parsing the key, through its type and the signature's name, to the signature
 * itself, and yields a fingerprint only if all of them hold.
 */
#include "net/ssh/signatures.h"

#include "core/hex.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hasher.h"
#include "crypto/pubkey/rsa.h"
#include "net/ssh/messages.h"
#include "pki/keys/ssh_key_blobs.h"

namespace quorvan {
namespace {

std::optional<DataBuffer> sign(HashId hash, const _qvPublicKey& key, ByteView data, LogBase& log) {
  // Ed25519 hashes within its own scheme, so it gets the data itself and the given hash is not
  // used.
  if (key.isEd25519()) {
    const auto signature = key.getEd25519Key()->sign(data, log);
    if (!signature) return std::nullopt;
    return DataBuffer{*signature};
  }

  const Digest digest = Hasher{hash}.update(data).finish();
  if (key.isRsa())
    return Rsa2::padAndSignHash(digest, RsaSignaturePadding::pkcs1(hash), *key.getRsaKey(), log);
  // DSA puts its two numbers side by side at a fixed width, while ECDSA writes each as an SSH
  // mpint with its own length.
  if (key.isDsa()) return _qvDsa::signHash(digest, SignatureForm::Raw, *key.getDsaKey(), log);
  return key.getEccKey()->eccSignHash(digest, SignatureForm::SshMpints, log);
}

SignatureCheck verify(HashId hash, const _qvPublicKey& key, ByteView signature, ByteView data, LogBase& log) {
  if (key.isEd25519()) return validIf(key.getEd25519Key()->verify(signature, data));

  const Digest digest = Hasher{hash}.update(data).finish();
  if (key.isDsa()) return _qvDsa::verifyHash(signature, SignatureForm::Raw, digest, *key.getDsaKey(), log);
  if (key.isEcc()) return key.getEccKey()->eccVerifyHash(signature, SignatureForm::SshMpints, digest, log);

  // Some servers drop the leading zeros.
  const DataBuffer padded = QuorvanBignum::fromBytes(signature).toBytes((key.getBitLength() + 7) / 8);
  // The signature is written out again at the length of the modulus: for 2048 bits that is 256
  // bytes, so one that came with 255 gets a zero in front.
  return Rsa2::verifyHash(padded, digest, RsaSignaturePadding::pkcs1(hash), *key.getRsaKey(), log);
}

}  // namespace

std::optional<DataBuffer> makeSshSignature(const SshSignatureAlgorithm& algorithm, const _qvPublicKey& key,
                                           ByteView data, LogBase& log) {
  const std::optional<DataBuffer> signature = sign(algorithm.hash, key, data, log);
  if (!signature) return log.fail("Failed to create " + std::string{key.keyTypeName()} + " signature.");
  return DataBuffer{SshFields{}.text(algorithm.name).blob(*signature)};
}

std::optional<std::string> verifyHostKey(const SshSignatureAlgorithm& algorithm, ByteView keyBlob,
                                         ByteView signatureBlob, ByteView exchangeHash, LogBase& log) {
  const LogContextExitor context{log, "verifyHostKey"};
  const std::string label{algorithm.label};
  log.setLastJsonString("hostKeyAlg", algorithm.keyType);

  const std::optional<_qvPublicKey> key = readSshPublicKeyBlob(keyBlob, log);
  // A well-formed key of another type than the negotiated one is refused too.
  if (!key || sshKeyType(*key) != algorithm.keyType)
    return log.fail("Failed to parse " + label + " host key");

  ByteReader in{signatureBlob};
  const std::string_view name = SshMessage::parseString(in);
  const ByteView signature = in.prefixed32();
  // This name can differ from the key type: an "ssh-rsa" key signs as "rsa-sha2-256", for
  // instance.
  if (name != algorithm.name)
    return log.fail("The signature is not of the negotiated algorithm.", "alg", name);
  // The reader is tested first, so a signature that was cut short is not verified. Any result but
  // Valid is a failure.
  if (!in.ok() || verify(algorithm.hash, *key, signature, exchangeHash, log) != SignatureCheck::Valid) {
    return log.fail(label + " host key signature verification failure");
  }

  // The digest is over the key as encoded here, not over the bytes received, so it does not depend
  // on how the server wrote them.
  const std::optional<DataBuffer> canonical = keyToPublicKeyBlob(*key, log);
  if (!canonical) return std::nullopt;
  return sshKeyType(*key) + ' ' + std::to_string(key->getBitLength()) + ' ' +
         toHexSeparated(md5(*canonical), ':', HexCase::Lower);
}

}  // namespace quorvan
