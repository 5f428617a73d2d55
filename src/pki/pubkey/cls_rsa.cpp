#include "pki/pubkey/cls_rsa.h"

#include "core/ascii.h"
#include "files/fs/file_sys.h"
#include "pki/keys/ms_key_blob.h"
#include "pki/x509/cls_cert.h"
#include "runtime/method_frame.h"

namespace quorvan {

XString ClsRsa::get_Charset() const {
  CritSecExitor lock{*this};
  return m_charset.getName();
}

void ClsRsa::put_Charset(const XString& name) {
  CritSecExitor lock{*this};
  m_unknownCharset = m_charset.setByName(name) ? "" : trimmed(name.view());
}

XString ClsRsa::get_EncodingMode() const {
  CritSecExitor lock{*this};
  return m_encoding.getEncodingModeStr();
}

void ClsRsa::put_EncodingMode(const XString& name) {
  CritSecExitor lock{*this};
  m_encoding.setEncodingMode(name);
}

XString ClsRsa::get_OaepHash() const {
  CritSecExitor lock{*this};
  return m_oaepHash;
}

void ClsRsa::put_OaepHash(const XString& name) {
  CritSecExitor lock{*this};
  m_oaepHash = name;
}

XString ClsRsa::get_OaepMgfHash() const {
  CritSecExitor lock{*this};
  return m_oaepMgfHash;
}

void ClsRsa::put_OaepMgfHash(const XString& name) {
  CritSecExitor lock{*this};
  m_oaepMgfHash = name;
}

bool ClsRsa::GenerateKey(int numBits) {
  MethodFrame call{*this, "GenerateKey"};
  if (numBits < Rsa2::kMinKeyBits || numBits > Rsa2::kMaxKeyBits) {
    call.log().logError("RSA key size out of range");
    call.log().logDataLong("minKeySize", Rsa2::kMinKeyBits);
    call.log().logDataLong("maxKeySize", Rsa2::kMaxKeyBits);
    return call.fail();
  }
  return call.finish(m_key.assign(Rsa2::generateKey(numBits, Rsa2::kDefaultExponent, call.log())));
}

bool ClsRsa::SetX509Cert(const ClsCert& cert, bool usePrivateKey) {
  MethodFrame call{*this, "SetX509Cert"};
  m_key.clearPublicKey();
  const auto certificate = cert.requireCertificate(call.log());
  if (!certificate) return call.fail();

  if (!usePrivateKey) {
    const auto key = certificate->getCertPublicKey(call.log());
    return call.finish(key && adopt(*key, KeyWanted::Public, call.log()));
  }

  const auto key = certificate->getKeyForUse(call.log());
  if (!key) return call.fail("This certificate does not have a private key.");
  if (!adopt(*key, KeyWanted::Private, call.log())) return call.fail();
  if (certificate->privateKeyNotExportable(call.log())) forbidExport();
  return call.finish(true);
}

bool ClsRsa::VerifyPrivateKey(const XString& keyText) {
  MethodFrame call{*this, "VerifyPrivateKey"};
  _qvPublicKey key;
  return call.finish(key.loadAnyString(KeyWanted::Private, keyText, call.log()) &&
                     suits(key, KeyWanted::Private, call.log()) &&
                     Rsa2::verifyPrivateKey(*key.getRsaKey(), call.log()));
}

std::optional<XString> ClsRsa::SnkToXml(const XString& snkPath) {
  MethodFrame call{*this, "SnkToXml"};
  auto blob = FileSys::readEntireFile(snkPath, call.log());
  if (!blob) return call.fail();
  blob->setSecure();

  _qvPublicKey key;
  if (!key.assign(readMsKeyBlob(*blob, call.log()))) return call.fail();
  return call.finish(key.toXmlAuto(call.log()));
}

}  // namespace quorvan
