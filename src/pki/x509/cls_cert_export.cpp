// `Cert`: the certificate and its keys in other forms.

#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "crypto/hash/hash.h"
#include "files/fs/file_sys.h"
#include "pki/asn1/pem_coder.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/keys/key_files.h"
#include "pki/x509/cls_cert.h"
#include "runtime/method_frame.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

std::optional<DataBuffer> ClsCert::ExportCertDer() {
  MethodFrame call{*this, "ExportCertDer"};
  if (!requireCertificate(call.log())) return call.fail();
  return call.finish(std::optional{DataBuffer{m_cert->getDer()}});
}

bool ClsCert::ExportCertDerBd(ClsBinData& out) {
  MethodFrame call{*this, "ExportCertDerBd"};
  if (!requireCertificate(call.log())) return call.fail();
  out.data().append(m_cert->getDer());
  return call.finish(true);
}

bool ClsCert::saveDer(std::string_view method, std::string_view path) {
  MethodFrame call{*this, method};
  return call.finish(requireCertificate(call.log()) &&
                     FileSys::writeEntireFile(path, m_cert->getDer(), call.log()));
}

std::optional<XString> ClsCert::ExportCertPem() {
  MethodFrame call{*this, "ExportCertPEM"};
  if (!requireCertificate(call.log())) return std::nullopt;
  return m_cert->toPem();
}

bool ClsCert::ExportCertPemFile(const XString& path) {
  MethodFrame call{*this, "ExportCertPEMFile"};
  return requireCertificate(call.log()) &&
         FileSys::writeEntireFile(path, asBytes(m_cert->toPem()), call.log());
}

std::optional<XString> ClsCert::ExportCertXml() {
  MethodFrame call{*this, "ExportCertXml"};
  if (!requireCertificate(call.log())) return std::nullopt;
  return m_cert->getXml(call.log());
}

std::optional<XString> ClsCert::GetEncoded() {
  MethodFrame call{*this, "GetEncoded"};
  if (!requireCertificate(call.log())) return std::nullopt;
  return m_cert->getEncodedBase64();
}

std::optional<XString> ClsCert::X509PKIPathv1() {
  MethodFrame call{*this, "X509PKIPathv1"};
  if (!requireCertificate(call.log())) return std::nullopt;
  return m_cert->getX509PkiPathV1();
}

Ref<ClsPrivateKey> ClsCert::ExportPrivateKey() {
  MethodFrame call{*this, "ExportPrivateKey"};
  if (!requireCertificate(call.log())) return call.fail();
  const auto key = m_cert->getKeyForExport(call.log());
  return call.finish(key ? makeRef<ClsPrivateKey>(*key) : nullptr);
}

Ref<ClsPublicKey> ClsCert::ExportPublicKey() {
  MethodFrame call{*this, "ExportPublicKey"};
  if (!requireCertificate(call.log())) return call.fail();
  const auto key = m_cert->getCertPublicKey(call.log());
  return call.finish(key ? makeRef<ClsPublicKey>(*key) : nullptr);
}

std::optional<XString> ClsCert::GetPrivateKeyPem() {
  MethodFrame call{*this, "GetPrivateKeyPem"};
  if (!requireCertificate(call.log())) return call.fail();
  const auto key = m_cert->getKeyForExport(call.log());
  if (!key) return call.fail();

  std::optional<XString> pem = key->toPrivateKeyPem(PrivateKeyForm::Traditional, call.log());
  if (pem) pem->setSecure();
  return call.finish(std::move(pem));
}

std::optional<XString> ClsCert::GetSpkiFingerprint(const XString& hashAlg, const XString& encoding) {
  MethodFrame call{*this, "GetSpkiFingerprint"};
  if (call.log().isVerbose()) {
    call.log().logData("hashAlg", hashAlg);
    call.log().logData("encoding", encoding);
  }
  if (!requireCertificate(call.log())) return call.fail();
  return call.finish(m_cert->getSpkiFingerprint(hashAlg, encoding, call.log()));
}

// An issuer that is found stays in the repository, and so its bytes stay too.
std::optional<ByteView> ClsCert::partToHash(std::string_view part, LogBase& log) {
  if (equalsIgnoreCase(part, "SubjectDN")) return m_cert->getSubjectDer();
  if (equalsIgnoreCase(part, "IssuerDN")) return m_cert->getIssuerDer();
  if (equalsIgnoreCase(part, "SubjectPublicKey")) return m_cert->getPublicKeyDer();
  if (!equalsIgnoreCase(part, "IssuerPublicKey"))
    return log.fail("Unknown part of the certificate.", "part", part);

  const auto issuer = m_cert->isIssuerSelf() ? m_cert : getSystemCerts().sysCertsFindIssuer(*m_cert, log);
  if (!issuer) return log.fail("Failed to get issuer cert.");
  return issuer->getPublicKeyDer();
}

std::optional<XString> ClsCert::HashOf(const XString& part, const XString& hashAlg, const XString& encoding) {
  MethodFrame call{*this, "HashOf"};
  if (!m_cert) return call.fail("No cert loaded.");
  const auto bytes = partToHash(part, call.log());
  if (!bytes) return call.fail();

  const auto digest = _qvHash::doHash(*bytes, _qvHash::hashIdFromNameStrict(hashAlg.getUtf8()));
  if (!digest) return call.fail("Unsupported hash algorithm.");
  return call.finish(encodeBinaryToSb(encoding, *digest));
}

bool ClsCert::PemFileToDerFile(const XString& pemPath, const XString& derPath) {
  MethodFrame call{*this, "PemFileToDerFile"};
  const auto text = readKeyFile(pemPath, call.log());
  if (!text) return false;

  const auto block = PemCoder::firstBlock(text->text(), call.log());
  if (!block) return call.log().fail("Failed to find base64 content");
  const DataBuffer der = block->decodeBody();
  if (der.empty()) return call.log().fail("Failed to find base64 content after header");

  if (_qvPublicKey::isPrivateKeyLabel(block->label)) return writePrivateKeyFile(derPath, der, call.log());
  return FileSys::writeEntireFile(derPath, der, call.log());
}

}  // namespace quorvan
