/*
 * Loads a public key from binary data, text, a file, curve coordinates or raw Ed25519 bytes, and
 * exports it as DER, encoded text, JWK, PEM or XML. A load fills the inherited `m_key` and an
 * export converts it. Loads that may meet a private key pass through `keepPublicPart`, which cuts
 * the key down to its public half or empties it. The save methods export first and write the file
 * only if that worked.
 */
#include "pki/keys/cls_public_key.h"

#include "basics/cls_bin_data.h"
#include "files/fs/file_sys.h"
#include "pki/keys/key_files.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

bool ClsPublicKey::LoadBd(const ClsBinData& data) {
  return loadAny("LoadBd", KeyContent::Bytes, data.data());
}

bool ClsPublicKey::LoadEcdsa(const XString& curveName, const XString& xHex, const XString& yHex) {
  MethodFrame call{*this, "LoadEcdsa"};
  LogBase& log = call.log();
  log.logData("curveName", curveName);
  log.logData("Qx", xHex);
  log.logData("Qy", yHex);
  // The earlier key goes before any input is checked, so an unknown curve or bad hex leaves no key
  // here, unlike in `LoadEd25519`.
  m_key.clearPublicKey();

  const _qvEccCurve* curve = _qvEccCurve::findByName(curveName);
  if (!curve) return call.fail("Invalid ECC curve name");

  DataBuffer x;
  DataBuffer y;
  if (!ContentCoding::decodeHex(xHex, x, log) || !ContentCoding::decodeHex(yHex, y, log)) return call.fail();

  const _qvEccPoint point{QuorvanBignum::fromBytes(x), QuorvanBignum::fromBytes(y)};
  return call.finish(m_key.assign(_qvEccKey::fromPoint(*curve, point, log)));
}

// A failure leaves the earlier key in place.
bool ClsPublicKey::LoadEd25519(const XString& hex) {
  MethodFrame call{*this, "LoadEd25519"};
  DataBuffer bytes;
  // Loading into a local key keeps `m_key` untouched until both steps below have succeeded.
  _qvPublicKey key;
  if (!ContentCoding::decodeHex(hex, bytes, call.log()) || !key.loadEd25519PublicRaw(bytes, call.log())) {
    return call.fail();
  }

  m_key = std::move(key);
  return call.finish(true);
}

bool ClsPublicKey::LoadFromBinary(ByteView der) {
  MethodFrame call{*this, "LoadFromBinary"};
  return keepPublicPart(m_key.loadAnyDer(der, call.log()));
}

bool ClsPublicKey::LoadFromFile(const XString& path) {
  MethodFrame call{*this, "LoadFromFile"};
  const std::optional<DataBuffer> bytes = readKeyFile(path, call.log());
  // An unreadable file counts as a failed load: `bytes &&` passes false on, and `keepPublicPart`
  // then empties `m_key`.
  return call.finish(keepPublicPart(bytes && m_key.loadAnyFormat(KeyWanted::Public, *bytes, call.log())));
}

std::optional<DataBuffer> ClsPublicKey::GetDer(bool preferPkcs1) {
  MethodFrame call{*this, "GetDer"};
  return m_key.toPubKeyDer(publicKeyFormFor(preferPkcs1), call.log());
}

std::optional<XString> ClsPublicKey::GetEncoded(bool preferPkcs1, const XString& encoding) {
  MethodFrame call{*this, "GetEncoded"};
  return call.finish(
      encodedText(m_key.toPubKeyDer(publicKeyFormFor(preferPkcs1), call.log()), encoding, call.log()));
}

std::optional<XString> ClsPublicKey::GetJwk() {
  MethodFrame call{*this, "GetJwk"};
  return m_key.toPubKeyJwk(call.log());
}

std::optional<XString> ClsPublicKey::GetPem(bool preferPkcs1) {
  MethodFrame call{*this, "GetPem"};
  return m_key.toPublicKeyPem(publicKeyFormFor(preferPkcs1), call.log());
}

std::optional<XString> ClsPublicKey::GetXml() {
  MethodFrame call{*this, "GetXml"};
  return m_key.toPubKeyXml(call.log());
}

bool ClsPublicKey::SaveDerFile(bool preferPkcs1, const XString& path) {
  MethodFrame call{*this, "SaveDerFile"};
  const std::optional<DataBuffer> der = m_key.toPubKeyDer(publicKeyFormFor(preferPkcs1), call.log());
  return call.finish(der && FileSys::writeEntireFile(path, *der, call.log()));
}

bool ClsPublicKey::SavePemFile(bool preferPkcs1, const XString& path) {
  MethodFrame call{*this, "SavePemFile"};
  const std::optional<std::string> pem = m_key.toPublicKeyPem(publicKeyFormFor(preferPkcs1), call.log());
  return call.finish(pem && FileSys::writeEntireFile(path, asBytes(*pem), call.log()));
}

bool ClsPublicKey::SaveXmlFile(const XString& path) {
  MethodFrame call{*this, "SaveXmlFile"};
  const std::optional<std::string> xml = m_key.toPubKeyXml(call.log());
  return call.finish(xml && FileSys::writeEntireFile(path, asBytes(*xml), call.log()));
}

// Shared by the loads from text and from `ClsBinData`; `method` gives the frame the name of the
// public method that was called. The empty argument is the password, since these loads have none
// to offer.
bool ClsPublicKey::loadAny(std::string_view method, KeyContent content, ByteView bytes) {
  MethodFrame call{*this, method};
  return call.finish(
      keepPublicPart(m_key.loadAnyOptionalPw(KeyWanted::Public, content, bytes, {}, call.log())));
}

// Must follow a load into `m_key` and take that load's result. Success may have brought in a
// private key, so only its public part is kept; failure leaves an empty key, so no earlier one
// survives. The result comes back unchanged for the caller to return.
bool ClsPublicKey::keepPublicPart(bool isLoaded) {
  m_key = isLoaded ? m_key.publicPart() : _qvPublicKey{};
  return isLoaded;
}

}  // namespace quorvan
