#pragma once

#include "net/socket/cls_tcp.h"
#include "net/socket/tls_settings.h"
#include "pki/x509/system_certs.h"

namespace quorvan {

class ClsCert;

// The base of the API classes that speak TLS: its settings as properties, and what the last handshake agreed.
class _clsTls : public _clsTcp, public SystemCertsHolder {
public:
  // For a caller that holds the object's lock.
  TlsSettings& tlsSettings() { return m_tls; }
  const TlsSettings& tlsSettings() const { return m_tls; }

  // Leaves out `SniHostname` and the certificate requirement, which belong to one server.
  void copySslSettings(const _clsTls& other);

  XString get_TlsVersion() const { return locked(m_tlsVersion); }
  XString get_TlsCipherSuite() const { return locked(m_tlsCipherSuite); }
  void setNegotiated(std::string_view version, std::string_view cipherSuite);

  XString get_SslProtocol() const { return sslProtocolName(locked(m_tls.sslProtocol)); }
  void put_SslProtocol(const XString& text) { setLocked(m_tls.sslProtocol, parseSslProtocol(text)); }
  XString get_SslAllowedCiphers() const { return locked(m_tls.sslAllowedCiphers); }
  void put_SslAllowedCiphers(const XString& list);
  XString get_AlpnProtocol() const { return locked(m_tls.alpnProtocol); }
  void put_AlpnProtocol(const XString& text) { setLocked(m_tls.alpnProtocol, text.getUtf8()); }
  XString get_SniHostname() const { return locked(m_tls.sniHostname); }
  void put_SniHostname(const XString& text) { setLocked(m_tls.sniHostname, text.getUtf8()); }
  XString get_TlsPinSet() const { return locked(m_tls.tlsPinSet); }
  void put_TlsPinSet(const XString& text) { setLocked(m_tls.tlsPinSet, text.getUtf8()); }
  bool get_RequireSslCertVerify() const { return locked(m_tls.requireSslCertVerify); }
  void put_RequireSslCertVerify(bool require) { setLocked(m_tls.requireSslCertVerify, require); }

  void SetSslCertRequirement(const XString& name, const XString& value);

  // cls_tls_certs.cpp. A call that fails leaves the object without a client certificate.
  bool SetSslClientCert(ClsCert& cert);
  bool SetSslClientCertPem(const XString& pemOrPath, const XString& password);
  bool SetSslClientCertPfx(const XString& path, const XString& password);
  CertList getClientCertChain() const { return locked(m_clientCertChain); }
  // What a failed call of those three leaves: no client certificate, and no connection kept that was made
  // with the one before.
  void dropClientCert();

protected:
  // For a class that keeps connections which were made under another identity.
  virtual void clientCertChanged(LogBase&) {}

  // The chain that is sent for `cert`, as far as this object's repository knows it. Empty after a failure.
  CertList buildSslCertChain(const Ref<Certificate>& cert, LogBase& log);

private:
  bool installClientCertOf(const std::optional<CertList>& bundle, LogBase& log);
  bool installClientCert(const Ref<Certificate>& cert, LogBase& log);

  CertList m_clientCertChain;
  TlsSettings m_tls;
  std::string m_tlsVersion;
  std::string m_tlsCipherSuite;
};

}  // namespace quorvan
