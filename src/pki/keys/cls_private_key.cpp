#include "pki/keys/cls_private_key.h"

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/hex.h"
#include "pki/keys/cls_public_key.h"
#include "pki/keys/key_cipher_names.h"
#include "pki/keys/key_files.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

constexpr size_t maxPathLength = 99;

bool save(std::string_view path, const std::optional<DataBuffer>& bytes, LogBase& log) {
  return bytes && writePrivateKeyFile(path, *bytes, log);
}

bool save(std::string_view path, const std::optional<XString>& text, LogBase& log) {
  return text && writePrivateKeyFile(path, text->bytes(), log);
}

}  // namespace

XString ClsPrivateKey::get_Pkcs8EncryptAlg() const {
  CritSecExitor lock{*this};
  return m_pkcs8EncryptAlg;
}

Refusal ClsPrivateKey::put_Pkcs8EncryptAlg(const XString& name) {
  const KeyCipherName* const cipher = findKeyCipherName(name, KeyCipherName::Kind::Cipher);
  if (!cipher)
    return {"it is not a cipher that it knows. " + keyCipherNamesText(KeyCipherName::Kind::Cipher)};

  CritSecExitor lock{*this};
  m_pkcs8EncryptAlg = name;
  m_pkcs8CipherOid = cipher->oid;
  return {};
}

bool ClsPrivateKey::LoadAnyFormat(const ClsBinData& data, const XString& password) {
  return loadBytes("LoadAnyFormat", data.data(), password);
}

bool ClsPrivateKey::LoadEd25519(const XString& privateHex, const XString& publicHex) {
  MethodFrame call{*this, "LoadEd25519"};
  m_key.clearPublicKey();

  LogNull silent;
  DataBuffer seed = DataBuffer::secure();
  DataBuffer publicKey;
  if (!ContentCoding::decodeHex(privateHex, seed, silent) ||
      !ContentCoding::decodeHex(publicHex, publicKey, silent)) {
    return call.fail("The keys must be given in hexadecimal.");
  }

  // Both are also taken as they stand in PKCS#8: an OCTET STRING, and the content of a BIT STRING.
  constexpr size_t keySize = _qvEd25519::kKeySize;
  constexpr std::string_view octetStringHeader = "\x04\x20";
  if (seed.size() == octetStringHeader.size() + keySize && seed.text().starts_with(octetStringHeader)) {
    seed.keepLastBytes(keySize);
  }
  if (publicKey.size() == 1 + keySize) publicKey.keepLastBytes(keySize);
  return call.finish(m_key.loadEd25519Raw(seed, publicKey, call.log()));
}

std::optional<DataBuffer> ClsPrivateKey::GetPkcs1() {
  MethodFrame call{*this, "GetPkcs1"};
  return call.finish(m_key.toPrivKeyDer(PrivateKeyForm::Traditional, call.log()));
}

std::optional<XString> ClsPrivateKey::GetPkcs1ENC(const XString& encoding) {
  MethodFrame call{*this, "GetPkcs1ENC"};
  return call.finish(
      encodedText(m_key.toPrivKeyDer(PrivateKeyForm::Traditional, call.log()), encoding, call.log()));
}

std::optional<XString> ClsPrivateKey::GetPkcs1Pem() {
  MethodFrame call{*this, "GetPkcs1Pem"};
  return call.finish(secureText(m_key.toPrivateKeyPem(PrivateKeyForm::Traditional, call.log())));
}

std::optional<DataBuffer> ClsPrivateKey::GetPkcs8() {
  MethodFrame call{*this, "GetPkcs8"};
  return call.finish(m_key.toPrivKeyDer(PrivateKeyForm::Pkcs8, call.log()));
}

std::optional<XString> ClsPrivateKey::GetPkcs8ENC(const XString& encoding) {
  MethodFrame call{*this, "GetPkcs8ENC"};
  return call.finish(
      encodedText(m_key.toPrivKeyDer(PrivateKeyForm::Pkcs8, call.log()), encoding, call.log()));
}

std::optional<XString> ClsPrivateKey::GetPkcs8Pem() {
  MethodFrame call{*this, "GetPkcs8Pem"};
  return call.finish(secureText(m_key.toPrivateKeyPem(PrivateKeyForm::Pkcs8, call.log())));
}

std::optional<DataBuffer> ClsPrivateKey::GetPkcs8Encrypted(const XString& password) {
  MethodFrame call{*this, "GetPkcs8Encrypted"};
  return call.finish(m_key.toPkcs8EncryptedDer(password, cipherOid(), call.log()));
}

std::optional<XString> ClsPrivateKey::GetPkcs8EncryptedENC(const XString& encoding, const XString& password) {
  MethodFrame call{*this, "GetPkcs8EncryptedENC"};
  return call.finish(
      encodedText(m_key.toPkcs8EncryptedDer(password, cipherOid(), call.log()), encoding, call.log()));
}

std::optional<XString> ClsPrivateKey::GetPkcs8EncryptedPem(const XString& password) {
  MethodFrame call{*this, "GetPkcs8EncryptedPem"};
  return call.finish(m_key.toPkcs8EncryptedPem(password, cipherOid(), call.log()));
}

std::optional<XString> ClsPrivateKey::GetJwk() {
  MethodFrame call{*this, "GetJwk"};
  return call.finish(secureText(m_key.toPrivKeyJwk(call.log())));
}

std::optional<XString> ClsPrivateKey::GetXml() {
  MethodFrame call{*this, "GetXml"};
  return call.finish(secureText(m_key.toPrivKeyXml(call.log())));
}

std::optional<XString> ClsPrivateKey::GetRawHex(ClsStringBuilder& publicHex) {
  MethodFrame call{*this, "GetRawHex"};
  publicHex.Clear();

  if (const auto* ed25519 = m_key.getEd25519Key()) {
    publicHex.append(toHexLower(ed25519->publicKey()));
    return call.finish(secureText(toHexLower(ed25519->seed())));
  }

  const _qvEccKey* ecc = m_key.getEccKey();
  if (!ecc) return call.fail("Must be an Ed25519 or EC key to get as raw hex.");

  publicHex.append(toHexLower(ecc->exportPublicPoint()));
  return call.finish(secureText(toHexLower(ecc->scalar().toBytes(ecc->curve().fieldSize))));
}

Ref<ClsPublicKey> ClsPrivateKey::GetPublicKey() {
  MethodFrame call{*this, "GetPublicKey"};
  if (m_key.isEmpty()) return call.fail("No private key is loaded.");
  return call.finish(makeRef<ClsPublicKey>(m_key));
}

bool ClsPrivateKey::SavePkcs1File(const XString& path) {
  MethodFrame call{*this, "SavePkcs1File"};
  return call.finish(save(path, m_key.toPrivKeyDer(PrivateKeyForm::Traditional, call.log()), call.log()));
}

bool ClsPrivateKey::SavePkcs8File(const XString& path) {
  MethodFrame call{*this, "SavePkcs8File"};
  return call.finish(save(path, m_key.toPrivKeyDer(PrivateKeyForm::Pkcs8, call.log()), call.log()));
}

bool ClsPrivateKey::SavePkcs8EncryptedFile(const XString& password, const XString& path) {
  MethodFrame call{*this, "SavePkcs8EncryptedFile"};
  return call.finish(save(path, m_key.toPkcs8EncryptedDer(password, cipherOid(), call.log()), call.log()));
}

bool ClsPrivateKey::SavePkcs8EncryptedPemFile(const XString& password, const XString& path) {
  MethodFrame call{*this, "SavePkcs8EncryptedPemFile"};
  return call.finish(
      save(path, secureText(m_key.toPkcs8EncryptedPem(password, cipherOid(), call.log())), call.log()));
}

bool ClsPrivateKey::SaveXmlFile(const XString& path) {
  MethodFrame call{*this, "SaveXmlFile"};
  return call.finish(save(path, secureText(m_key.toPrivKeyXml(call.log())), call.log()));
}

bool ClsPrivateKey::loadPrivateKey(KeyContent content, ByteView bytes, std::string_view password,
                                   LogBase& log) {
  CritSecExitor lock{*this};
  log.logDataLong("dbKeyNumBytes", std::ssize(bytes));
  if (!m_key.loadAnyOptionalPw(KeyWanted::Private, content, bytes, password, log)) return false;
  if (m_key.isPrivateKey()) return true;

  m_key.clearPublicKey();
  return log.fail("This is a public key, not a private key.");
}

bool ClsPrivateKey::loadBytes(std::string_view method, ByteView bytes, std::string_view password,
                              KeyContent content) {
  MethodFrame call{*this, method};
  return call.finish(loadPrivateKey(content, bytes, password, call.log()));
}

bool ClsPrivateKey::loadText(std::string_view method, std::string_view text, std::string_view password) {
  MethodFrame call{*this, method};
  std::optional<DataBuffer> file;
  if (text.size() <= maxPathLength) {
    call.log().logInfo("Maybe a path was passed instead of the expected data?");
    file = readKeyFileIfPath(text);
  }
  if (file) return call.finish(loadPrivateKey(KeyContent::Bytes, *file, password, call.log()));
  return call.finish(loadPrivateKey(KeyContent::Text, asBytes(text), password, call.log()));
}

bool ClsPrivateKey::loadFile(std::string_view method, std::string_view path, std::string_view password) {
  MethodFrame call{*this, method};
  unload();
  const std::optional<DataBuffer> bytes = readKeyFile(path, call.log());
  return call.finish(bytes && loadPrivateKey(KeyContent::Bytes, *bytes, password, call.log()));
}

bool ClsPrivateKey::savePkcs8Pem(std::string_view method, std::string_view path) {
  MethodFrame call{*this, method};
  return call.finish(
      save(path, secureText(m_key.toPrivateKeyPem(PrivateKeyForm::Pkcs8, call.log())), call.log()));
}

}  // namespace quorvan
