// The certificate with which a TLS client identifies itself.
#include "net/socket/cls_tls.h"
#include "pki/keys/key_files.h"
#include "pki/keystores/pkcs12.h"
#include "pki/x509/cert_bundles.h"
#include "pki/x509/cls_cert.h"
#include "runtime/method_frame.h"

namespace quorvan {

bool _clsTls::SetSslClientCert(ClsCert& cert) {
  MethodFrame call{*this, "SetSslClientCert"};
  mergeSysCerts(cert, call.log());
  return call.finish(installClientCert(cert.requireCertificate(call.log()), call.log()));
}

bool _clsTls::SetSslClientCertPem(const XString& pemOrPath, const XString& password) {
  MethodFrame call{*this, "SetSslClientCertPem"};
  return call.finish(installClientCertOf(readPemTextOrFile(pemOrPath, password, call.log()), call.log()));
}

bool _clsTls::SetSslClientCertPfx(const XString& path, const XString& password) {
  MethodFrame call{*this, "SetSslClientCertPfx"};
  const auto file = readKeyFile(path, call.log());
  const auto bundle = file ? Pkcs12::readCertificates(*file, password, call.log()) : std::nullopt;
  return call.finish(installClientCertOf(bundle, call.log()));
}

bool _clsTls::installClientCertOf(const std::optional<CertList>& bundle, LogBase& log) {
  if (bundle) getSystemCerts().addCertificates(*bundle, log);
  return installClientCert(bundle ? getPrimaryCert(*bundle) : nullptr, log);
}

bool _clsTls::installClientCert(const Ref<Certificate>& cert, LogBase& log) {
  m_clientCertChain = cert ? buildSslCertChain(cert, log) : CertList{};
  // A failure changes the identity too: to none.
  clientCertChanged(log);
  return !m_clientCertChain.empty();
}

void _clsTls::dropClientCert() {
  setLocked(m_clientCertChain, {});
  LogNull quiet;
  clientCertChanged(quiet);
}

CertList _clsTls::buildSslCertChain(const Ref<Certificate>& cert, LogBase& log) {
  const LogContextExitor context{log, "buildSslClientCertChain"};
  auto chain =
      getSystemCerts().buildCertChain(cert, {.includeRoot = !log.hasOption("TlsNoClientRootCert")}, log);
  return chain ? std::move(chain->certs) : CertList{};
}

}  // namespace quorvan
