// Server certificates, OCSP and time stamps, also for the classes below that need HTTP for them.
#include "basics/cls_bin_data.h"
#include "core/url_object.h"
#include "crypto/hash/hash.h"
#include "net/http/cls_http.h"
#include "net/http/ocsp_query.h"
#include "pki/cms/timestamp.h"
#include "pki/cms/timestamp_transport.h"
#include "pki/crypt2/cls_crypt2.h"
#include "pki/x509/cls_cert.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

namespace {

// Fetches a server's certificate, asks an OCSP responder about the state of a certificate, and
// builds and checks time-stamp messages. OcspCheck and CheckRevoked both end in askOcspResponder,
// the first with a certificate from fetchServerCert, the second with its own. The question goes
// out through a separate client from clientForCertificateUrl, whereas the time-stamp transport
// works on the ClsHttp it was given and has to put that object's login back after a request. The
// revocation checks return this value when they reach no status.
constexpr int undetermined = -1;

// Takes a signer's time-stamp requests to the authority.
class HttpTimestampTransport final : public TimestampTransport {
public:
  explicit HttpTimestampTransport(Ref<ClsHttp> http) : m_http{std::move(http)} {}

  std::optional<DataBuffer> post(const Query& query, ProgressMonitor* monitor, LogBase& log) override {
    // Held until the reply is in, because the login below is changed on an object that others may
    // be using too.
    const CritSecExitor lock{*m_http};
    HttpControl& control = m_http->httpControl();
    // The three settings are saved together: a query's login replaces the name, the password and
    // the method, and none of them may outlast this request.
    const XString ownLogin = control.login;
    const qvSecureString ownPassword = control.password;
    const HttpAuthMethod ownMethod = control.authMethod;
    // Without a login in the query, the object's own settings stay in force for the request.
    if (query.login) {
      control.login = query.login->username;
      control.authMethod = HttpAuthMethod::Basic;
      m_http->put_Password(query.login->password);
    }

    auto call = m_http->binaryRequest("POST", query.url, query.request, {"application/timestamp-query"},
                                      monitor, log);
    // Put back before the result is looked at, so that a failed request and an error status
    // restore the login as well.
    control.login = ownLogin;
    control.password = ownPassword;
    control.authMethod = ownMethod;
    if (!call || !ClsHttp::checkStatus(*call, log)) return std::nullopt;
    return std::move(call->body);
  }

  CertList getCertificates() const override { return m_http->getSystemCerts().getCertificates(); }

private:
  // Shared with the caller, not a copy: the reference keeps the object alive for as long as the
  // signer holds the transport.
  Ref<ClsHttp> m_http;
};

}  // namespace

// Settings changed on this object afterwards still count for later time-stamp requests, since the
// transport refers to the object itself.
std::shared_ptr<TimestampTransport> ClsHttp::asTimestampTransport() {
  return std::make_shared<HttpTimestampTransport>(Ref<ClsHttp>{this});
}

Ref<Certificate> ClsHttp::fetchServerCert(const HostPort& server, ProgressMonitor* monitor, LogBase& log) {
  log.logData("domain", withPasswordsMasked(server.host));
  log.logDataLong("port", server.port);

  const auto socket = makeRef<Socket2>();
  SocketParams sp{monitor};
  const bool connected = socket->socket2Connect(server, true, *this, m_control.readTimeoutMs, sp, log);
  // Stored after a successful connect too, so that the reason always belongs to the latest
  // attempt.
  setConnectFailReason(sp.connectFailReason);
  Ref<Certificate> cert = connected ? socket->getRemoteServerCerts(&getSystemCerts(), log) : nullptr;
  // Closed on every path, before the result is tested; the certificate is all that is wanted from
  // the connection.
  socket->sockCloseNoLogging();
  if (!cert) return log.fail("No SSL certificate.");
  return cert;
}

// Builds a client for a URL that was read from a certificate. It starts from a new object and
// takes over only the settings copied here, so a login, a password or default header fields of
// this object stay behind. A setting added to ClsHttp does not reach such requests unless it is
// copied here.
Ref<ClsHttp> ClsHttp::clientForCertificateUrl() const {
  auto client = makeRef<ClsHttp>();
  const CritSecExitor lock{*client};
  client->tcpSettings() = tcpSettings();
  // It checks every certificate, whatever this object's RequireSslCertVerify says.
  client->tlsSettings().skipCheckAdvice = {};
  client->m_control.readTimeoutMs = m_control.readTimeoutMs;
  client->m_control.sessionLogFilename = m_control.sessionLogFilename;
  return client;
}

// Returns the responder's status as a number, or undetermined when a step fails. The steps sit in
// a lambda so that each can leave with log.fail, and the conversion to a number happens once, at
// the end.
int ClsHttp::askOcspResponder(const Ref<Certificate>& cert, SystemCerts& repository, ProgressMonitor* monitor,
                              LogBase& log) {
  const auto ask = [&]() -> std::optional<OcspResponse::CertStatus> {
    const auto url = cert->getOcspUrl(log);
    if (!url || url->empty()) return log.fail("Cert has no OCSP URL.");

    if (cert->isIssuerSelf()) log.logInfo("The server's certificate is self-issued.");
    // A self-issued certificate is its own issuer, so the repository is not searched for it.
    const Ref<Certificate> issuer = cert->isIssuerSelf() ? cert : repository.sysCertsFindIssuer(*cert, log);
    // A matching issuer name is not enough: the signature has to verify with the issuer's key,
    // also for a self-issued certificate.
    if (!issuer || !cert->isSignedBy(*issuer, log)) return log.fail("Failed to get issuer cert.");

    const auto query = OcspQuery::about(*cert, *issuer, log);
    if (!query) return log.fail("Failed to create OCSP request.");

    // The URL comes from the certificate, so it gets none of this object's credentials.
    const auto client = clientForCertificateUrl();
    // The request runs on another object than the one whose method was called, so that one is
    // locked here.
    const CritSecExitor lock{*client};
    const auto call =
        client->binaryRequest("POST", *url, query->toDer(), {"application/ocsp-request"}, monitor, log);
    if (!call) return log.fail("POST to OCSP URL failed.");
    // The same query object judges the reply, so the answer can be held against what was asked.
    // The HTTP status is not consulted here.
    return query->verifyReply(call->body, *issuer, log);
  };
  const auto status = ask();
  return status ? static_cast<int>(*status) : undetermined;
}

// Maps the responder's Unknown to undetermined, which OcspCheck does not do: there, Unknown comes
// back as its own number. A certificate object has no ClsHttp, so a temporary one with default
// settings does the asking.
int ClsCert::CheckRevoked() {
  MethodFrame call{*this, "CheckRevoked"};
  const Ref<Certificate> cert = requireCertificate(call.log());
  const int status =
      cert ? makeRef<ClsHttp>()->askOcspResponder(cert, getSystemCerts(), call.monitor(), call.log())
           : undetermined;
  const int result = status == static_cast<int>(OcspResponse::CertStatus::Unknown) ? undetermined : status;
  call.log().logDataLong("revokedResult", result);
  return result;
}

void ClsCrypt2::SetTsaHttpObj(ClsHttp& http) {
  MethodFrame call{*this, "SetTsaHttpObj"};
  setTsaHttp(http.asTimestampTransport());
}

Ref<ClsCert> ClsHttp::GetServerSslCert(const XString& domain, int port, ProgressEvent* events) {
  MethodFrame call{*this, "GetServerSslCert", events};
  const Ref<Certificate> cert = fetchServerCert({domain.getUtf8(), port}, call.monitor(), call.log());
  if (!cert) return call.fail();
  return call.finish(ClsCert::createFromCert(cert, call.log(), &getSystemCerts()));
}

int ClsHttp::OcspCheck(const XString& domain, int port, ProgressEvent* events) {
  MethodFrame call{*this, "OcspCheck", events};
  const bool isUrl = containsSubstring(domain, "://");
  if (isUrl) call.log().logError("The 1st arg SHOULD be a domain.  It should NOT be a URL.");

  // Only the host is taken from a URL; the port is the argument's, even if the URL names another.
  // No certificate means that no responder is asked.
  const Ref<Certificate> cert = fetchServerCert(
      {isUrl ? crackUrl(trimmed(domain)).host : domain.getUtf8(), port}, call.monitor(), call.log());
  const int status =
      cert ? askOcspResponder(cert, getSystemCerts(), call.monitor(), call.log()) : undetermined;
  call.log().logDataLong("certStatus", status);
  // Success means that a status was obtained, not that the certificate is good: a revoked one
  // finishes with true as well, so callers have to read the returned number.
  call.finish(status != undetermined);
  return status;
}

bool ClsHttp::CreateOcspRequest(ClsJsonObject& description, ClsBinData& request) {
  MethodFrame call{*this, "CreateOcspRequest"};
  const auto query = OcspQuery::fromJson(description, call.log());
  // Emptied on failure, so that an earlier request left in the object cannot be sent by mistake.
  request.data() = query ? query->toDer() : DataBuffer{};
  return call.finish(query.has_value());
}

int ClsHttp::ParseOcspReply(ClsBinData& reply, ClsJsonObject& json) {
  MethodFrame call{*this, "ParseOcspReply"};
  return parseOcspReply(reply.data(), json, call.log());
}

bool ClsHttp::CreateTimestampRequest(const XString& hashAlg, const XString& hashVal, const XString& policyOid,
                                     bool addNonce, bool requestTsaCert, ClsBinData& request) {
  MethodFrame call{*this, "CreateTimestampRequest"};
  // The argument is the digest itself in base64, not the data to be stamped.
  const DataBuffer digest = ContentCoding::decodeBase64(hashVal);
  const std::optional<HashId> hash = _qvHash::hashIdNamed(hashAlg.getUtf8(), call.log());
  const auto made =
      hash ? createTimestampRequest({*hash, digest, policyOid, addNonce, requestTsaCert}, call.log())
           : std::nullopt;
  request.data() = made ? made->der : DataBuffer{};
  return call.finish(made.has_value());
}

int ClsHttp::VerifyTimestampReply(ClsBinData& reply, ClsCert& tsaCert) {
  MethodFrame call{*this, "VerifyTimestampReply"};
  // Cleared first, so that details of an earlier verification are not taken for those of this
  // reply.
  call.log().clearLastJsonData();
  const int status =
      verifyTimestampReply(reply.data(), tsaCert.getCertificate(), getSystemCerts(), call.log()).status;
  call.log().logDataLong("retval", status);
  // A reply that cannot be read was not checked. One whose token does not verify was, and its negative
  // result is its failure too, as for any count: a forged token must not read as a success. A status that
  // the authority gave instead of a token is the answer.
  if (status == -1) {
    (void)call.fail();
  } else if (status < 0) {
    (void)call.storedVerdict(false);
  } else {
    (void)call.verdict(status == 0 || status == 1);
  }
  return status;
}

}  // namespace quorvan
