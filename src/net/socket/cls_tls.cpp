#include "net/socket/cls_tls.h"

#include "core/ascii.h"
#include "pki/x509/distinguished_name.h"
#include "runtime/method_frame.h"

namespace quorvan {

void _clsTls::copySslSettings(const _clsTls& other) {
  TlsSettings copy = other.locked(other.m_tls);
  CertList chain = other.getClientCertChain();

  const CritSecExitor lock{*this};
  copy.sniHostname = m_tls.sniHostname;
  copy.certReqName = m_tls.certReqName;
  copy.certReqValue = m_tls.certReqValue;
  m_tls = std::move(copy);
  m_clientCertChain = std::move(chain);
}

void _clsTls::setNegotiated(std::string_view version, std::string_view cipherSuite) {
  const CritSecExitor lock{*this};
  m_tlsVersion = version;
  m_tlsCipherSuite = cipherSuite;
}

void _clsTls::put_SslAllowedCiphers(const XString& list) {
  const CritSecExitor lock{*this};
  m_tls.setAllowedCiphers(list);
}

void _clsTls::SetSslCertRequirement(const XString& name, const XString& value) {
  const LightFrame call{*this, "SetSslCertRequirement"};
  m_tls.certReqName = trimmed(name);
  m_tls.certReqValue = DistinguishedName::trimmedText(value);
}

}  // namespace quorvan
