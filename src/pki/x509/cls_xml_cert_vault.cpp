#include "pki/x509/cls_xml_cert_vault.h"

#include "docmodel/xml/xml_encoding.h"
#include "pki/keys/key_files.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cert_bundles.h"
#include "pki/x509/cert_mgr.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "runtime/method_frame.h"
#include "text/convert/code_page.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

std::optional<DataBuffer> decode(std::string_view text, std::string_view encoding, LogBase& log) {
  DataBuffer bytes = DataBuffer::secure();
  bytes.appendEncoded(text, encoding);
  if (bytes.empty()) return log.fail("0 bytes after decoding..", "encoding", encoding);
  return bytes;
}

}  // namespace

ClsXmlCertVault::ClsXmlCertVault() = default;
ClsXmlCertVault::~ClsXmlCertVault() = default;

CertMgr& ClsXmlCertVault::getCreateCertMgr() {
  if (!m_vault) m_vault = std::make_unique<CertMgr>();
  return *m_vault;
}

XString ClsXmlCertVault::get_MasterPassword() {
  CritSecExitor lock{*this};
  return getCreateCertMgr().getMasterPassword();
}

void ClsXmlCertVault::put_MasterPassword(const XString& password) {
  CritSecExitor lock{*this};
  getCreateCertMgr().setMasterPassword(password);
}

bool ClsXmlCertVault::addCertificate(const Ref<Certificate>& cert, LogBase& log) {
  return cert && getCreateCertMgr().importCertificate(*cert, log);
}

bool ClsXmlCertVault::addCertBytes(std::string_view method, ByteView bytes) {
  MethodFrame call{*this, method};
  return call.finish(addCertificate(Certificate::createFromBinary(bytes, nullptr, call.log()), call.log()));
}

bool ClsXmlCertVault::AddCert(const ClsCert& cert) {
  MethodFrame call{*this, "AddCert"};
  return call.finish(addCertificate(cert.requireCertificate(call.log()), call.log()));
}

bool ClsXmlCertVault::AddCertChain(const ClsCertChain& chain) {
  MethodFrame call{*this, "AddCertChain"};
  call.log().logDataLong("numCerts", chain.get_NumCerts());

  bool allAdded = true;
  for (const auto& cert : chain.getCertificates()) {
    if (!addCertificate(cert, call.log())) allAdded = false;
  }
  return call.finish(allAdded);
}

bool ClsXmlCertVault::AddCertEncoded(const XString& text, const XString& encoding) {
  MethodFrame call{*this, "AddCertEncoded"};
  const auto bytes = decode(text, encoding, call.log());
  return call.finish(bytes &&
                     addCertificate(Certificate::createFromBinary(*bytes, nullptr, call.log()), call.log()));
}

bool ClsXmlCertVault::AddCertFile(const XString& path) {
  MethodFrame call{*this, "AddCertFile"};
  return call.finish(addCertificate(Certificate::createFromFile(path, nullptr, call.log()), call.log()));
}

bool ClsXmlCertVault::AddPemFile(const XString& pathOrPem, const XString& password) {
  MethodFrame call{*this, "AddPemFile"};
  const auto certs = readPemTextOrFile(pathOrPem, password, call.log());
  return call.finish(certs && getCreateCertMgr().importGroup(*certs, password, call.log()));
}

bool ClsXmlCertVault::importPfxData(ByteView bytes, std::string_view password, LogBase& log) {
  const auto certs = Pkcs12::readCertificates(bytes, password, log);
  if (!certs || !getCreateCertMgr().importGroup(*certs, password, log)) return false;
  log.logInfo("PFX imported successfully.");
  return true;
}

// A `Pfx` does not keep its password, and the vault needs none to open the keys.
bool ClsXmlCertVault::AddPfx(const ClsPfx& pfx) {
  MethodFrame call{*this, "AddPfx"};
  return call.finish(getCreateCertMgr().importGroup(pfx.getPkcs12().certs(), {}, call.log()));
}

bool ClsXmlCertVault::AddPfxBinary(ByteView bytes, const XString& password) {
  MethodFrame call{*this, "AddPfxBinary"};
  return call.finish(importPfxData(bytes, password, call.log()));
}

bool ClsXmlCertVault::AddPfxEncoded(const XString& text, const XString& encoding, const XString& password) {
  MethodFrame call{*this, "AddPfxEncoded"};
  const auto bytes = decode(text, encoding, call.log());
  return call.finish(bytes && importPfxData(*bytes, password, call.log()));
}

bool ClsXmlCertVault::AddPfxFile(const XString& path, const XString& password) {
  MethodFrame call{*this, "AddPfxFile"};
  const auto bytes = readKeyFile(path, call.log());
  return call.finish(bytes && importPfxData(*bytes, password, call.log()));
}

std::optional<XString> ClsXmlCertVault::GetXml() {
  MethodFrame call{*this, "GetXml"};
  return call.finish(std::optional{getCreateCertMgr().getXml()});
}

bool ClsXmlCertVault::LoadXml(const XString& xml) {
  MethodFrame call{*this, "LoadXml"};
  return call.finish(getCreateCertMgr().loadXml(xml, call.log()));
}

bool ClsXmlCertVault::LoadXmlFile(const XString& path) {
  MethodFrame call{*this, "LoadXmlFile"};
  // The file is read as every XML file is: in the encoding that its mark, zero bytes or declaration give,
  // under a declaration that this reader reads, or refused.
  DataBuffer bytes;
  bytes.setSecure(true);
  if (!bytes.loadFileUtf8(path, call.log())) return call.fail();
  std::optional<std::string> xml = readXmlBytes(bytes.view(), call.log());
  if (!xml) return call.fail();
  // The text is UTF-8 now, which its declaration then says, for GetXml and SaveXml.
  if (const auto name = declaredXmlEncoding(*xml); name && xmlEncodingCodePage(*name) != codepage::kUtf8)
    xml->replace(static_cast<size_t>(name->data() - xml->data()), name->size(), "utf-8");
  return call.finish(getCreateCertMgr().loadXml(*xml, call.log()));
}

bool ClsXmlCertVault::SaveXml(const XString& path) {
  MethodFrame call{*this, "SaveXml"};
  return call.finish(writePrivateKeyFile(path, asBytes(getCreateCertMgr().getXml()), call.log()));
}

bool ClsXmlCertVault::addTo(SystemCerts& repository, LogBase& log) const {
  LogContextExitor context{log, "addCertVault"};
  CritSecExitor lock{*this};
  if (!m_vault) return log.fail("The vault has never been used.");

  repository.addCertificates(m_vault->getCertificates(log), log);
  return true;
}

}  // namespace quorvan
