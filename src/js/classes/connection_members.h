#pragma once

#include "js/frame/module.h"
#include "net/socket/cls_tls.h"
#include "pki/x509/cls_cert.h"

// The groups of members that the connecting classes share. Those that only some classes publish, such as
// `ConnectTimeout` or `SniHostname`, each class declares itself.
namespace quorvan::js {

template <class C>
void addSocksProperties(ClassBuilder<C>& builder) {
  builder.property("SocksHostname", &C::get_SocksHostname, &C::put_SocksHostname)
      .property("SocksPassword", &C::get_SocksPassword, &C::put_SocksPassword)
      .property("SocksPort", &C::get_SocksPort, &C::put_SocksPort)
      .property("SocksUsername", &C::get_SocksUsername, &C::put_SocksUsername)
      .property("SocksVersion", &C::get_SocksVersion, &C::put_SocksVersion);
}

template <class C>
void addHttpProxyProperties(ClassBuilder<C>& builder) {
  builder.property("HttpProxyAuthMethod", &C::get_HttpProxyAuthMethod, &C::put_HttpProxyAuthMethod)
      .property("HttpProxyDomain", &C::get_HttpProxyDomain, &C::put_HttpProxyDomain)
      .property("HttpProxyHostname", &C::get_HttpProxyHostname, &C::put_HttpProxyHostname)
      .property("HttpProxyPassword", &C::get_HttpProxyPassword, &C::put_HttpProxyPassword)
      .property("HttpProxyPort", &C::get_HttpProxyPort, &C::put_HttpProxyPort)
      .property("HttpProxyUsername", &C::get_HttpProxyUsername, &C::put_HttpProxyUsername);
}

template <class C>
void addSocketBufferProperties(ClassBuilder<C>& builder) {
  builder.property("SoRcvBuf", &C::get_SoRcvBuf, &C::put_SoRcvBuf)
      .property("SoSndBuf", &C::get_SoSndBuf, &C::put_SoSndBuf);
}

template <class C>
void addThrottleProperties(ClassBuilder<C>& builder) {
  builder.property("BandwidthThrottleDown", &C::get_BandwidthThrottleDown, &C::put_BandwidthThrottleDown)
      .property("BandwidthThrottleUp", &C::get_BandwidthThrottleUp, &C::put_BandwidthThrottleUp);
}

// What Ftp2, Http, Imap, MailMan and Socket have in common.
template <class C>
void addTlsMembers(ClassBuilder<C>& builder) {
  builder.property("RequireSslCertVerify", &C::get_RequireSslCertVerify, &C::put_RequireSslCertVerify)
      .property("SslAllowedCiphers", &C::get_SslAllowedCiphers, &C::put_SslAllowedCiphers)
      .property("SslProtocol", &C::get_SslProtocol, &C::put_SslProtocol)
      .property("TlsCipherSuite", &C::get_TlsCipherSuite)
      .property("TlsPinSet", &C::get_TlsPinSet, &C::put_TlsPinSet)
      .property("TlsVersion", &C::get_TlsVersion)
      .status("SetSslClientCert", &C::SetSslClientCert, {"cert"})
      .status("SetSslClientCertPem", &C::SetSslClientCertPem, {"pemDataOrPath", "pemPassword"})
      .status("SetSslClientCertPfx", &C::SetSslClientCertPfx, {"pfxPath", "pfxPassword"});
}

}  // namespace quorvan::js
