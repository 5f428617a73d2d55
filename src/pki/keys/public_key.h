#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/log_base.h"
#include "crypto/hash/hash_id.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/ecc_key.h"
#include "crypto/pubkey/ed25519.h"
#include "crypto/pubkey/rsa_key.h"

namespace quorvan {

struct PemBlock;

// The numbers appear in logs.
enum class KeyType { None = 0, Rsa = 1, Dsa = 2, Ecc = 3, Ed25519 = 5 };

// Which key to take from a text that has several. A private key serves where a public one is wanted.
enum class KeyWanted { Public, Private };

// How a key's content came. Bytes (a file, a BinData) are read in the encoding that they show or declare; a
// string is characters already, so the encoding that an XML declaration in it names is not read.
enum class KeyContent { Bytes, Text };

enum class PrivateKeyForm {
  Pkcs8,
  Traditional,  // PKCS#1, SEC 1, or OpenSSL's form for DSA. Ed25519 has only PKCS#8.
};

enum class PublicKeyForm {
  Standard,  // SubjectPublicKeyInfo, with a curve's OID: what certificates carry.
  Short,     // The same, but the RSAPublicKey of PKCS#1 for RSA.
  Explicit,  // SubjectPublicKeyInfo, with a curve's numbers.
};

// What the `preferPkcs1` arguments of the API classes select.
constexpr PublicKeyForm publicKeyFormFor(bool preferPkcs1) {
  return preferPkcs1 ? PublicKeyForm::Short : PublicKeyForm::Explicit;
}

// The key container of the library: at most one RSA, DSA, ECDSA or Ed25519 key, public or private, as a plain
// value. A loader replaces the key, and leaves the container empty when it fails. None of them logs key
// material.
class _qvPublicKey {
public:
  using Key = std::variant<std::monostate, rsa_key, dsa_key, _qvEccKey, _qvEd25519>;

  _qvPublicKey() = default;
  explicit _qvPublicKey(Key key) : m_key{std::move(key)} {}

  // Stores a generator's or reader's result, and says whether there was one.
  template <class Kind>
  [[nodiscard]] bool assign(std::optional<Kind> key) {
    clearPublicKey();
    if (key) m_key = std::move(*key);
    return key.has_value();
  }

  [[nodiscard]] bool assign(std::optional<_qvPublicKey> key) {
    *this = std::move(key).value_or(_qvPublicKey{});
    return !isEmpty();
  }

  void clearPublicKey();

  // Each is null for a key of another kind.
  const rsa_key* getRsaKey() const { return std::get_if<rsa_key>(&m_key); }
  const dsa_key* getDsaKey() const { return std::get_if<dsa_key>(&m_key); }
  const _qvEccKey* getEccKey() const { return std::get_if<_qvEccKey>(&m_key); }
  const _qvEd25519* getEd25519Key() const { return std::get_if<_qvEd25519>(&m_key); }

  bool isRsa() const { return getRsaKey() != nullptr; }
  bool isDsa() const { return getDsaKey() != nullptr; }
  bool isEcc() const { return getEccKey() != nullptr; }
  bool isEd25519() const { return getEd25519Key() != nullptr; }
  bool isEmpty() const { return getKeyType() == KeyType::None; }
  bool isPrivateKey() const;

  KeyType getKeyType() const;
  size_t getBitLength() const;

  // "RSA", "DSA", "ECDSA", "EDDSA" or "NONE" for logs; "rsa", "dsa", "ecc", "ed25519" or "empty" for scripts.
  std::string_view keyTypeName() const;
  std::string_view keyTypeProperty() const;
  void logKeyType(LogBase& log) const { log.logData("keyType", keyTypeName()); }

  _qvPublicKey publicPart() const;

  // Equal for two keys exactly when their public parts are; empty without a key.
  std::string getPublicKeyId() const;

  // Whether `publicKey` is the public part of this key. The log says where they differ.
  [[nodiscard]] bool matchesPubKey(const _qvPublicKey& publicKey, LogBase& log) const;

  // Loaders that tell the format from the content: PEM, PuTTY, an SSH public key, JWK, XML, Base64 or DER.
  // The password is used only by the formats that are encrypted.
  [[nodiscard]] bool loadAnyOptionalPw(KeyWanted wanted, KeyContent content, ByteView bytes,
                                       std::string_view password, LogBase& log);
  [[nodiscard]] bool loadAnyFormat(KeyWanted wanted, ByteView bytes, LogBase& log) {
    return loadAnyOptionalPw(wanted, KeyContent::Bytes, bytes, {}, log);
  }
  [[nodiscard]] bool loadAnyString(KeyWanted wanted, std::string_view text, LogBase& log) {
    return loadAnyOptionalPw(wanted, KeyContent::Text, asBytes(text), {}, log);
  }

  // A traditional key, PKCS#8 or a SubjectPublicKeyInfo.
  [[nodiscard]] bool loadAnyDer(ByteView der, LogBase& log);

  // Also encrypted PKCS#8, and a bare EC scalar, whose curve is secp256k1 if the password says so.
  [[nodiscard]] bool loadAnyDerPw(ByteView der, std::string_view password, LogBase& log);

  // The first key of a PEM text, and the key of one block: see `isPrivateKeyLabel` and `isPublicKeyLabel`.
  [[nodiscard]] bool loadPem(KeyWanted wanted, std::string_view text, std::string_view password,
                             LogBase& log);
  [[nodiscard]] bool loadPemBlock(const PemBlock& block, std::string_view password, LogBase& log);
  static bool isPrivateKeyLabel(std::string_view label);
  static bool isPublicKeyLabel(std::string_view label);

  [[nodiscard]] bool loadAnyJwk(std::string_view json, LogBase& log);
  [[nodiscard]] bool loadAnyXml(std::string_view xml, LogBase& log);

  // An uncompressed point of P-256, P-384 or P-521, which its size tells apart.
  [[nodiscard]] bool loadEccPublicRaw(ByteView point, LogBase& log);

  // A seed, and its public key or nothing. Fails if they do not belong together.
  [[nodiscard]] bool loadEd25519Raw(ByteView seed, ByteView publicKey, LogBase& log);
  [[nodiscard]] bool loadEd25519PublicRaw(ByteView publicKey, LogBase& log);

  std::optional<DataBuffer> toPubKeyDer(PublicKeyForm form, LogBase& log) const;
  std::optional<DataBuffer> toPrivKeyDer(PrivateKeyForm form, LogBase& log) const;

  std::optional<std::string> toPublicKeyPem(PublicKeyForm form, LogBase& log) const;
  std::optional<std::string> toPrivateKeyPem(PrivateKeyForm form, LogBase& log) const;

  // Encrypted PKCS#8 under PBES2. The cipher is one of the CBC ciphers of oids.h.
  std::optional<DataBuffer> toPkcs8EncryptedDer(std::string_view password, std::string_view cipherOid,
                                                LogBase& log) const;
  std::optional<std::string> toPkcs8EncryptedPem(std::string_view password, std::string_view cipherOid,
                                                 LogBase& log) const;

  // OpenSSL's traditional form under a "DEK-Info" cipher such as "AES-128-CBC". Not for Ed25519.
  std::optional<std::string> toTraditionalEncryptedPem(std::string_view password, std::string_view cipherName,
                                                       LogBase& log) const;

  // What containers write: PKCS#8, or for a traditional RSA or DSA key the form above with the same cipher.
  std::optional<std::string> toPrivateKeyEncryptedPem(PrivateKeyForm form, std::string_view password,
                                                      std::string_view cipherOid, LogBase& log) const;

  std::optional<std::string> toPubKeyXml(LogBase& log) const;
  std::optional<std::string> toPrivKeyXml(LogBase& log) const;
  std::optional<std::string> toXmlAuto(LogBase& log) const {
    return isPrivateKey() ? toPrivKeyXml(log) : toPubKeyXml(log);
  }

  std::optional<std::string> toPubKeyJwk(LogBase& log) const;
  std::optional<std::string> toPrivKeyJwk(LogBase& log) const;

  // RFC 7638, in Base64url.
  std::optional<std::string> getJwkThumbprint(HashId hash, LogBase& log) const;

  // The SSH key type, the size and an MD5 digest.
  std::optional<std::string> getFingerprint(LogBase& log) const;

  // The PKCS#8 attributes as the "Key Attributes" lines that OpenSSL puts before a PEM block.
  void setKeyAttributes(std::string_view preamble, LogBase& log);
  std::string exportKeyAttributes() const;

  // The signature of a TLS 1.3 CertificateVerify message. With an RSA key it must be PSS.
  SignatureCheck verifyTls13Signature(bool isPss, HashId hash, ByteView content, ByteView signature,
                                      LogBase& log) const;

private:
  [[nodiscard]] bool requireKey(LogBase& log) const;
  [[nodiscard]] bool requirePrivateKey(LogBase& log) const;

  Key m_key;
  DataBuffer m_attributes;  // The Attribute items of the key's PrivateKeyInfo.
};

}  // namespace quorvan
