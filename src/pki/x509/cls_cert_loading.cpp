// `Cert`: the ways of loading one.

#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "crypto/hash/hash.h"
#include "pki/x509/cert_tests.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_xml_cert_vault.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

Ref<Certificate> found(Ref<Certificate> cert, LogBase& log) {
  if (!cert) log.logError("Failed to find certificate.");
  return cert;
}

}  // namespace

void ClsCert::unload() {
  resetSysCerts();
  releaseCertificate();
}

void ClsCert::releaseCertificate() {
  m_cert = nullptr;
  m_signaturesVerified.reset();
}

bool ClsCert::load(std::string_view method, const Loader& loader) {
  MethodFrame call{*this, method};
  unload();
  setCertificate(loader(getSystemCerts(), call.log()), call.log());
  return call.finish(static_cast<bool>(m_cert));
}

bool ClsCert::LoadFromBinary(ByteView bytes) {
  return load("LoadFromBinary", [&](SystemCerts& repository, LogBase& log) {
    return Certificate::createFromBinary(bytes, &repository, log);
  });
}

bool ClsCert::LoadFromBd(const ClsBinData& data) {
  return load("LoadFromBd", [&](SystemCerts& repository, LogBase& log) {
    return Certificate::createFromBinary(data.data(), &repository, log);
  });
}

bool ClsCert::LoadFromFile(const XString& path) {
  return load("LoadFromFile", [&](SystemCerts& repository, LogBase& log) {
    return Certificate::createFromFile(path, &repository, log);
  });
}

bool ClsCert::LoadPem(const XString& pem) {
  return load("LoadPem", [&](SystemCerts& repository, LogBase& log) {
    return Certificate::createFromPemCertificate(pem, &repository, log);
  });
}

bool ClsCert::LoadFromBase64(const XString& text) {
  if (containsSubstring(text, "BEGIN CERTIFICATE")) return LoadPem(text);
  return load("LoadFromBase64", [&](SystemCerts& repository, LogBase& log) {
    return Certificate::createFromBase64(text, &repository, log);
  });
}

bool ClsCert::SetFromEncoded(const XString& text) {
  MethodFrame call{*this, "SetFromEncoded"};
  setCertificate(Certificate::createFromBase64(text, &getSystemCerts(), call.log()), call.log());
  return call.finish(static_cast<bool>(m_cert));
}

bool ClsCert::UseCertVault(const ClsXmlCertVault& vault) {
  MethodFrame call{*this, "UseCertVault"};
  return call.finish(vault.addTo(getSystemCerts(), call.log()));
}

bool ClsCert::LoadByCommonName(const XString& commonName) {
  return load("LoadByCommonName", [&](SystemCerts& repository, LogBase& log) {
    log.logData("commonName", commonName);
    return found(repository.find(hasSubjectPart("CN", commonName), log), log);
  });
}

bool ClsCert::LoadByEmailAddress(const XString& address) {
  return load("LoadByEmailAddress", [&](SystemCerts& repository, LogBase& log) {
    log.logData("emailAddress", address);
    return found(repository.findByEmailAddr(address, log), log);
  });
}

bool ClsCert::LoadByIssuerAndSerialNumber(const XString& issuerCN, const XString& serialNumber) {
  return load("LoadByIssuerAndSerialNumber", [&](SystemCerts& repository, LogBase& log) {
    log.logData("certIssuerCN", issuerCN);
    log.logData("certSerialNumber", serialNumber);
    return found(repository.findCertificate(serialNumber, issuerCN, log), log);
  });
}

bool ClsCert::LoadBySubjectOid(const XString& oid, const XString& value) {
  return load("LoadBySubjectOid", [&](SystemCerts& repository, LogBase& log) {
    log.logData("oid", oid);
    log.logData("value", value);
    return found(repository.findBySubjectOid(oid, value, log), log);
  });
}

bool ClsCert::LoadByThumbprint(const XString& hash, const XString& encoding) {
  MethodFrame call{*this, "LoadByThumbprint"};
  call.log().logData("hash", hash);
  call.log().logData("encoding", encoding);

  DataBuffer digest;
  digest.appendEncoded(hash, encoding);
  if (digest.size() != _qvHash::hashLen(HashId::Md5) && digest.size() != _qvHash::hashLen(HashId::Sha1)) {
    return call.fail("Hash must be 16 bytes (md5) or 20 bytes (sha1)");
  }

  resetSysCerts();
  setCertificate(found(getSystemCerts().find(hasHash(digest), call.log()), call.log()), call.log());
  return call.finish(static_cast<bool>(m_cert));
}

bool ClsCert::LoadFromSmartcard(const XString& provider) {
  MethodFrame call{*this, "LoadFromSmartcard"};
  call.log().logData("preferredCsp", provider);
  return call.fail(noSmartCardsMessage);
}

}  // namespace quorvan
