// TLS on an open connection, and the TLS server.
#include "core/ascii.h"
#include "net/connection/socket_call.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/distinguished_name.h"

namespace quorvan {
namespace {

template <class Item>
const Item* itemAt(const std::vector<Item>& items, int index) {
  return index >= 0 && static_cast<size_t>(index) < items.size() ? &items[index] : nullptr;
}

}  // namespace

bool ClsSocket::ConvertToSsl(ProgressEvent* events) {
  SocketCall call{*this, "ConvertToSsl", events};
  if (!call.begin(Direction::Receive)) return call.fail();

  Socket2& connection = call.connection();
  if (!connection.isConnected(call.log())) {
    return call.finish<bool>(call.refuse(FailReason::NoConnection, "No connection is established (2)"));
  }
  if (connection.wasAccepted() && !connection.hasServerIdentity()) {
    return call.fail("No server certificate has been specified.");
  }
  return call.finish(connection.convertToTls(connection.getTarget().host, *this, m_options.maxSendIdleMs,
                                             call.sp, call.log()));
}

bool ClsSocket::ConvertFromSsl(ProgressEvent* events) {
  SocketCall call{*this, "ConvertFromSsl", events};
  return call.finish(call.begin(Direction::Receive) &&
                     call.connection().convertFromTls(m_options.maxReadIdleMs, call.sp, call.log()));
}

bool ClsSocket::TlsRenegotiate(ProgressEvent* events) {
  SocketCall call{*this, "TlsRenegotiate", events};
  if (!call.begin(Direction::Send)) return call.fail();
  if (!checkAsyncInProgress(std::nullopt, call.log())) {
    m_sendFailReason = FailReason::AsyncInProgress;
    return call.fail();
  }
  if (m_readInProgress) {
    m_receiveFailReason = FailReason::InUse;
    return call.fail("Another thread is already reading this socket.");
  }

  addToSessionLog("Renegotiate", asBytes("-"));
  call.releaseIfDead();
  return call.finish(call.connection().tlsRenegotiate(*this, m_options.maxSendIdleMs, call.sp, call.log()));
}

bool ClsSocket::InitSslServer(ClsCert& cert) {
  SocketCall call{*this, "InitSslServer"};
  LogBase& log = call.log();
  const Ref<Certificate> own = cert.getCertificate();
  if (!own) return call.fail("No certificate.");

  log.logDataBool("bHasPrivKeyInMemory", own->getAttachedKey() != nullptr);
  mergeSysCerts(cert, log);
  CertList chain = buildSslCertChain(own, log);
  m_options.tlsServerReady = !chain.empty();
  if (chain.empty()) return call.fail("Unable to build server certificate chain.");

  const Ref<Socket2> connection = ensureConnection();
  if (connection->isConnected(log)) {
    log.logInfo("Socket is already connected.");
  } else {
    log.logInfo("Socket not yet connected.");
    m_options.ssl = true;
  }

  log.logDataLong("serverCertChainLen", chain.size());
  log.logDataLong("numAcceptableCAs", m_acceptableCaDns.size());
  for (const std::string& name : m_acceptableCaDns) log.logData("acceptableCA_DN", name);
  connection->initSslServer({std::move(chain), m_acceptableCaDns});
  return call.finish(true);
}

bool ClsSocket::AddSslAcceptableClientCaDn(const XString& name) {
  if (m_accepting) return false;

  MethodFrame call{*this, "AddSslAcceptableClientCaDn"};
  const std::string_view dn = DistinguishedName::trimmedText(name);
  call.log().logData("dn", dn);
  if (dn.empty()) return call.fail("Empty string passed in argument.");

  m_acceptableCaDns.emplace_back(dn);
  return call.finish(true);
}

std::optional<XString> ClsSocket::GetSslAcceptableClientCaDn(int index) {
  MethodFrame call{*this, "GetSslAcceptableClientCaDn"};
  const Ref<Socket2> connection = getConnectionRef();
  if (!connection) return call.fail("Not connected.");

  const std::vector<std::string> names = connection->getSslAcceptableClientCaDns();
  const std::string* name = itemAt(names, index);
  if (!name) return call.fail("The index is out of range.");
  return call.finish(std::optional<XString>{*name});
}

int ClsSocket::get_NumSslAcceptableClientCAs() const {
  const Ref<Socket2> connection = getConnectionRef();
  return connection ? static_cast<int>(connection->getSslAcceptableClientCaDns().size()) : 0;
}

Ref<ClsCert> ClsSocket::GetMyCert() {
  SocketCall call{*this, "GetMyCert"};
  const Ref<Socket2> connection = getConnectionRef();
  if (!connection) return call.fail("No socket.");
  return call.finish(ClsCert::createFromCert(connection->getMyCert(), call.log(), &getSystemCerts()));
}

Ref<ClsCert> ClsSocket::GetSslServerCert() {
  SocketCall call{*this, "GetSslServerCert"};
  const Ref<Socket2> connection = getConnectionRef();
  if (!connection) return call.fail("No socket, must call InitSslServer first.");

  const Ref<Certificate> cert = connection->getRemoteServerCerts(&getSystemCerts(), call.log());
  return call.finish(ClsCert::createFromCert(cert, call.log(), &getSystemCerts()));
}

Ref<ClsCert> ClsSocket::GetReceivedClientCert(int index) {
  SocketCall call{*this, "GetReceivedClientCert"};
  const Ref<Socket2> connection = getConnectionRef();
  if (!connection) return call.fail("No socket.");

  const CertList certs = connection->getReceivedClientCerts();
  const Ref<Certificate>* cert = itemAt(certs, index);
  if (!cert) return call.fail("Certificate not available in TlsCertificates object.");
  return call.finish(ClsCert::createFromCert(*cert, call.log(), &getSystemCerts()));
}

int ClsSocket::get_NumReceivedClientCerts() const {
  const Ref<Socket2> connection = getConnectionRef();
  return connection ? static_cast<int>(connection->getReceivedClientCerts().size()) : 0;
}

}  // namespace quorvan
