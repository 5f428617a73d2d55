/*
 * Adds ready-made groups of properties and methods to the script class that a caller is building,
 * so that connecting classes publish the same names with the same descriptions. Each group is a
 * function template that takes the builder by reference and binds getters, setters and methods of
 * the native class `C`. The groups do not call each other, so a class can take the proxy settings
 * without the throttles, for example. The settings themselves live in the native object, and the
 * defaults quoted in the texts are prose that must be kept equal to the native ones by hand.
 */
#pragma once

#include "js/frame/module.h"
#include "net/socket/cls_tls.h"
#include "pki/x509/cls_cert.h"

// The groups of members that the connecting classes share. Those that only some classes publish, such as
// `ConnectTimeout` or `SniHostname`, each class declares itself.
namespace quorvan::js {

// `C` needs no common base class: it is enough that it has a getter and a setter under each of the
// five names used here. These are looked up when the template is instantiated, so a class that
// lacks one fails to compile at that point, not at run time. The function changes the caller's
// builder through the reference and returns nothing, so it has to be called as a statement of its
// own and cannot stand as a link inside a chain of builder calls.
template <class C>
void addSocksProperties(ClassBuilder<C>& builder) {
  // `SocksVersion` is the switch of this group: a host name and port alone do not bring the proxy
  // into use while the version is 0. Setting version 5 and a host name, and leaving the port,
  // connects through port 1080. A value such as 7 is not refused but becomes 0, which turns the
  // proxy off, so a script that must go through the proxy should read the property back. The
  // password has a meaning for version 5 only, since SOCKS4 carries a user id and no password;
  // that is why the two texts speak of different versions.
  builder.property("SocksHostname", &C::get_SocksHostname, &C::put_SocksHostname)
      .doc("The SOCKS proxy's host name or IP address; empty by default.")
      .property(exact("SocksPassword"), &C::get_SocksPassword, &C::put_SocksPassword)
      .doc("The password for the SOCKS5 proxy; empty by default.")
      .property("SocksPort", &C::get_SocksPort, &C::put_SocksPort)
      .doc("The SOCKS proxy's port; 1080 by default.")
      .property(exact("SocksUsername"), &C::get_SocksUsername, &C::put_SocksUsername)
      .doc("The user name for the SOCKS proxy (the user id of SOCKS4); empty by default.")
      .property("SocksVersion", &C::get_SocksVersion, &C::put_SocksVersion)
      .doc(
          "4 or 5 to connect through a SOCKS proxy of that version; 0, the default, for none. Any other "
          "value sets 0.");
}

// Kept apart from the SOCKS group so that a class can publish either kind of proxy or both. `C`
// must have getter and setter pairs for all six settings, the login domain included, even if its
// users never log in with NTLM; a class without one of them cannot use the group. A setting added
// here appears in every class that calls this function, and each of those classes then needs the
// matching pair before it compiles again.
template <class C>
void addHttpProxyProperties(ClassBuilder<C>& builder) {
  // There is no version or on-off property here: a host name that is not empty is what turns the
  // proxy on, and clearing it turns the proxy off while the other values can stay. In the same way
  // an empty user name means no login, whatever the password holds. The domain matters to NTLM
  // alone. Since connections go through CONNECT, the proxy only relays bytes once the tunnel is
  // open, and a TLS handshake inside it is made with the target server, so the certificate checks
  // concern that server and not the proxy.
  builder.property("HttpProxyAuthMethod", &C::get_HttpProxyAuthMethod, &C::put_HttpProxyAuthMethod)
      .doc(
          "How to log in to the HTTP proxy: \"Basic\" or \"NTLM\"; empty, the default, to answer whatever "
          "the proxy asks for.")
      .property(exact("HttpProxyDomain"), &C::get_HttpProxyDomain, &C::put_HttpProxyDomain)
      .doc("The Windows domain for an NTLM login to the HTTP proxy; empty by default.")
      .property("HttpProxyHostname", &C::get_HttpProxyHostname, &C::put_HttpProxyHostname)
      .doc(
          "The HTTP proxy's host name or IP address, through which connections go with CONNECT; empty, the "
          "default, for none. A scheme or slashes given with it are dropped.")
      .property(exact("HttpProxyPassword"), &C::get_HttpProxyPassword, &C::put_HttpProxyPassword)
      .doc("The password for the HTTP proxy; empty by default.")
      .property("HttpProxyPort", &C::get_HttpProxyPort, &C::put_HttpProxyPort)
      .doc("The HTTP proxy's port; 80 by default.")
      .property(exact("HttpProxyUsername"), &C::get_HttpProxyUsername, &C::put_HttpProxyUsername)
      .doc("The user name for the HTTP proxy; empty, the default, for no login.");
}

// For classes that let scripts size the buffers of the underlying socket. `C` supplies one getter
// and setter pair for each direction, and the two sizes are independent. The values are passed on
// as plain bytes, without a unit or a scale, so a script that thinks in kilobytes has to multiply
// first: 64 KiB is 65,536.
template <class C>
void addSocketBufferProperties(ClassBuilder<C>& builder) {
  // The defaults are 4 × 1,024 × 1,024 bytes for receiving and 256 × 1,024 bytes for sending. Zero
  // does not ask for an empty buffer; it leaves the choice to the system. The send size can limit
  // speed on a slow path, because TCP keeps sent data until it is acknowledged: with 262,144 bytes
  // and a round trip of 100 ms, at most about 2.6 million bytes per second can be under way. A
  // larger size raises that limit and costs memory for each connection.
  builder.property("SoRcvBuf", &C::get_SoRcvBuf, &C::put_SoRcvBuf)
      .doc(
          "The size of the socket's receive buffer, in bytes; 4,194,304 by default, 0 to leave it to the "
          "system.")
      .property("SoSndBuf", &C::get_SoSndBuf, &C::put_SoSndBuf)
      .doc(
          "The size of the socket's send buffer, in bytes; 262,144 by default, 0 to leave it to the system.");
}

// For classes whose transfers can be slowed on purpose. The group stands apart from the buffer
// sizes because the two answer different questions: a buffer bounds how much data waits in the
// system, a throttle bounds how much passes in a second. `C` must have both pairs, since the
// template names each direction.
template <class C>
void addThrottleProperties(ClassBuilder<C>& builder) {
  // The unit is bytes, not bits: a limit of one megabit per second is written as 125,000. Zero
  // means no limit, so it cannot be used to pause a transfer. Each direction has its own limit,
  // and setting one leaves the other as it was. As an example, receiving 10,000,000 bytes under a
  // limit of 500,000 takes about 20 seconds at best, which matters when a script also sets a time
  // limit on the whole operation.
  builder.property("BandwidthThrottleDown", &C::get_BandwidthThrottleDown, &C::put_BandwidthThrottleDown)
      .doc("The most bytes per second to receive; 0, the default, for no limit.")
      .property("BandwidthThrottleUp", &C::get_BandwidthThrottleUp, &C::put_BandwidthThrottleUp)
      .doc("The most bytes per second to send; 0, the default, for no limit.");
}

// What Ftp2, Http, Imap, MailMan and Socket have in common.
template <class C>
void addTlsMembers(ClassBuilder<C>& builder) {
  // `TlsCipherSuite` and `TlsVersion` are given a getter alone, which makes them read-only reports
  // of the last handshake. Chain and host checks are one setting and pins another, so turning off
  // `RequireSslCertVerify` does not clear `TlsPinSet`. Each `.failureReleases` must directly
  // follow the setter it belongs to. All three client certificate setters name `dropClientCert`,
  // which `C` therefore has to provide: after a failed call the object holds no client
  // certificate, and a later handshake cannot present the one set earlier as if the change had
  // worked.
  builder.property("RequireSslCertVerify", &C::get_RequireSslCertVerify, &C::put_RequireSslCertVerify)
      .doc(
          "Whether a TLS server's certificate must chain to a trusted root (the system's or `TrustedRoots`') "
          "and name the host connected to; true by default. False accepts any certificate, and so lets "
          "anyone between here and the server pose as it.")
      .property("SslAllowedCiphers", &C::get_SslAllowedCiphers, &C::put_SslAllowedCiphers)
      .doc(
          "The cipher suites a TLS handshake may agree on, separated by commas; empty, the default, for all "
          "that are built in but RC4, DES and triple DES, \"all\" for those too, \"best-practices\" at a "
          "client as the default. "
          "\"rsa2048\" in the list sets the smallest RSA key accepted from the server (1,024 bits by "
          "default).")
      .property("SslProtocol", &C::get_SslProtocol, &C::put_SslProtocol)
      .doc(
          "The TLS versions to offer and to accept: \"default\", \"TLS 1.2\", \"TLS 1.3\", \"TLS 1.2 or "
          "higher\", "
          "\"TLS 1.1 or lower\" and the like. \"default\", which a name that is not known also sets, is TLS "
          "1.2 "
          "to TLS 1.3; SSL 3.0, TLS 1.0 and TLS 1.1 only when the name is of a range that holds them.")
      .property("TlsCipherSuite", &C::get_TlsCipherSuite)
      .doc("The cipher suite that the last TLS handshake agreed on; empty before one.")
      .property("TlsPinSet", &C::get_TlsPinSet, &C::put_TlsPinSet)
      .doc(
          "Pins for the server's public key, \"hashAlgorithm, encoding, pin1, pin2...\", such as \"sha256, "
          "base64, ...\". A handshake fails when the key matches none; empty, the default, checks nothing.")
      .property("TlsVersion", &C::get_TlsVersion)
      .doc("The TLS version of the last handshake, such as \"TLS 1.3\"; empty before one.")
      .status("SetSslClientCert", &C::SetSslClientCert, {"cert"})
      .failureReleases(&C::dropClientCert)
      .doc(
          "Sends `cert` when a TLS server asks for a client certificate; the handshake signs with its "
          "private "
          "key, so a certificate without one is taken here and the handshake that needs it fails. False when "
          "no "
          "chain can be built for it, with the reason in `LastErrorText`; the object then has no client "
          "certificate.")
      .status("SetSslClientCertPem", &C::SetSslClientCertPem, {"pemDataOrPath", "pemPassword"})
      .failureReleases(&C::dropClientCert)
      .doc(
          "Sends the certificate and key of a PEM text, or of the PEM file at that path, as the TLS client "
          "certificate. False when they cannot be read, with the reason in `LastErrorText`; the object then "
          "has no client certificate.\n"
          "@param pemPassword The password of an encrypted private key; empty when it is not encrypted.")
      .status("SetSslClientCertPfx", &C::SetSslClientCertPfx, {"pfxPath", "pfxPassword"})
      .failureReleases(&C::dropClientCert)
      .doc(
          "Sends the certificate and key of the PKCS #12 (.pfx) file at `pfxPath` as the TLS client "
          "certificate. False when it cannot be read, with the reason in `LastErrorText`; the object then "
          "has no "
          "client certificate.");
}

}  // namespace quorvan::js
