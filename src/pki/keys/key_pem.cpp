// Keys as PEM blocks, and under a password.

#include "core/ascii.h"
#include "pki/asn1/oids.h"
#include "pki/keys/openssh_key.h"
#include "pki/keys/pem_encryption.h"
#include "pki/keys/pkcs8.h"
#include "pki/keys/public_key.h"
#include "pki/keys/ssh_key_blobs.h"
#include "pki/keys/ssh_public_key.h"

namespace quorvan {
namespace {

// PBES2 stores the count beside the encrypted key, so changing it here does not affect the reading
// of keys written earlier.
constexpr uint32_t pkcs8Iterations = 2048;

std::string_view privateKeyLabel(KeyType type, PrivateKeyForm form) {
  // Any form but Traditional is turned into None to reach the default label. Ed25519 gets there in
  // both forms, which fits toPrivKeyDer: it writes a PrivateKeyInfo for that type either way.
  switch (form == PrivateKeyForm::Traditional ? type : KeyType::None) {
    case KeyType::Rsa: return "RSA PRIVATE KEY";
    case KeyType::Dsa: return "DSA PRIVATE KEY";
    case KeyType::Ecc: return "EC PRIVATE KEY";
    default: return "PRIVATE KEY";
  }
}

// Takes the exporter's result as it is, so that a failed export passes through as an empty result.
std::optional<std::string> armour(std::string_view label, const std::optional<DataBuffer>& der) {
  if (!der) return std::nullopt;
  return PemCoder::derToPem(label, *der);
}

// Undoes encryption applied to the PEM block or by PKCS #8. An OpenSSH body is returned as it
// stands, because its reader in loadPemBlock takes the password itself.
std::optional<DataBuffer> plainDerOf(const PemBlock& block, std::string_view password, LogBase& log) {
  if (isEncryptedPem(block)) {
    std::optional<DataBuffer> der = decryptPem(block, password, log);
    if (!der) log.logError("Failed to decrypt OPENSSH PEM.");
    return der;
  }

  DataBuffer body = block.decodeBody();
  if (Pkcs8::isPkcs8Encrypted(body)) return Pkcs8::pkcs8_decrypt(body, password, log);
  return body;
}

// Returns the first block of the wanted kind and passes over others, such as certificates. A
// search for a public key falls back on the first private one, which contains it, but only after
// the whole text has been read: in a file with a private block and then a public one, the public
// one wins.
std::optional<PemBlock> findKeyBlock(KeyWanted wanted, std::string_view text, LogBase& log) {
  std::optional<PemBlock> firstPrivate;
  PemCoder pem{text};
  while (const std::optional<PemBlock> block = pem.next(log)) {
    const bool isPublic = _qvPublicKey::isPublicKeyLabel(block->label) || isRfc4716Block(*block);
    const bool isPrivate = _qvPublicKey::isPrivateKeyLabel(block->label);
    if (wanted == KeyWanted::Private ? isPrivate : isPublic) return block;
    if (isPrivate && !firstPrivate) firstPrivate = block;
  }

  // The loop ends both at the end of the text and on an error. Testing for the error first means
  // that a private block found earlier is not used then.
  if (!pem.ok()) return log.fail("Failed to load PEM");
  if (firstPrivate) return firstPrivate;
  return log.fail(wanted == KeyWanted::Private ? "Failed to find a valid private key."
                                               : "Failed to find a valid public key.");
}

}  // namespace

bool _qvPublicKey::isPrivateKeyLabel(std::string_view label) {
  // A substring is enough, so "RSA PRIVATE KEY", "OPENSSH PRIVATE KEY" and "ENCRYPTED PRIVATE KEY"
  // all match.
  return containsSubstringNoCase(label, "PRIVATE KEY");
}

bool _qvPublicKey::isPublicKeyLabel(std::string_view label) {
  return equalsIgnoreCase(label, "PUBLIC KEY") || equalsIgnoreCase(label, "RSA PUBLIC KEY");
}

bool _qvPublicKey::loadPem(KeyWanted wanted, std::string_view text, std::string_view password, LogBase& log) {
  LogContextExitor context{log, "loadPem"};
  clearPublicKey();
  const std::optional<PemBlock> block = findKeyBlock(wanted, text, log);
  return block && loadPemBlock(*block, password, log);
}

bool _qvPublicKey::loadPemBlock(const PemBlock& block, std::string_view password, LogBase& log) {
  log.logData("itemType", block.label);
  clearPublicKey();
  // This has to come before plainDerOf, since the body is an SSH blob and not DER.
  if (isRfc4716Block(block)) return assign(readSshPublicKeyBlob(block.decodeBody(), log));

  const std::optional<DataBuffer> body = plainDerOf(block, password, log);
  const bool isLoaded = body && (isOpenSshKeyV1(*body) ? assign(readOpenSshKeyV1(*body, password, log))
                                                       : loadAnyDer(*body, log));
  if (!isPrivateKeyLabel(block.label)) {
    if (!isLoaded) log.logError("Failed to load public key");
    return isLoaded;
  }

  // Tests what the object now holds, not isLoaded, so a body that loads as a mere public key under
  // a private label is refused too and the object is left empty.
  if (!isPrivateKey()) {
    clearPublicKey();
    return log.fail("Failed to load private key...");
  }

  // Only a block with a private label gets this far, so the text before a public block is not read
  // for attributes.
  setKeyAttributes(block.preamble, log);
  return true;
}

std::optional<std::string> _qvPublicKey::toPublicKeyPem(PublicKeyForm form, LogBase& log) const {
  // The condition must stay the same as in toPubKeyDer, or the label would not fit the body. An EC
  // key in the Short form is still a "PUBLIC KEY".
  return armour(isRsa() && form == PublicKeyForm::Short ? "RSA PUBLIC KEY" : "PUBLIC KEY",
                toPubKeyDer(form, log));
}

std::optional<std::string> _qvPublicKey::toPrivateKeyPem(PrivateKeyForm form, LogBase& log) const {
  return armour(privateKeyLabel(getKeyType(), form), toPrivKeyDer(form, log));
}

std::optional<DataBuffer> _qvPublicKey::toPkcs8EncryptedDer(std::string_view password,
                                                            std::string_view cipherOid, LogBase& log) const {
  // The plain key is always in PKCS #8 form, whatever form the caller of toPrivateKeyEncryptedPem
  // asked for.
  const std::optional<DataBuffer> plain = toPrivKeyDer(PrivateKeyForm::Pkcs8, log);
  const auto scheme = newPbes2Scheme(cipherOid, oids::hmacWithSha1, pkcs8Iterations, log);
  if (!plain || !scheme) return std::nullopt;
  return Pkcs8::encapsulate(*scheme, *plain, password, log);
}

std::optional<std::string> _qvPublicKey::toPkcs8EncryptedPem(std::string_view password,
                                                             std::string_view cipherOid, LogBase& log) const {
  return armour("ENCRYPTED PRIVATE KEY", toPkcs8EncryptedDer(password, cipherOid, log));
}

std::optional<std::string> _qvPublicKey::toTraditionalEncryptedPem(std::string_view password,
                                                                   std::string_view cipherName,
                                                                   LogBase& log) const {
  const std::optional<DataBuffer> der = toPrivKeyDer(PrivateKeyForm::Traditional, log);
  if (!der) return std::nullopt;
  return encryptPem(privateKeyLabel(getKeyType(), PrivateKeyForm::Traditional), *der, password, cipherName,
                    log);
}

std::optional<std::string> _qvPublicKey::toPrivateKeyEncryptedPem(PrivateKeyForm form,
                                                                  std::string_view password,
                                                                  std::string_view cipherOid,
                                                                  LogBase& log) const {
  // EC and Ed25519 keys go to encrypted PKCS #8 even when Traditional is asked for.
  if (form == PrivateKeyForm::Traditional && (isRsa() || isDsa())) {
    // Traditional PEM encryption names its cipher in words in a header, hence the translation from
    // the OID.
    return toTraditionalEncryptedPem(password, pemCipherNameOf(cipherOid), log);
  }
  return toPkcs8EncryptedPem(password, cipherOid, log);
}

}  // namespace quorvan
