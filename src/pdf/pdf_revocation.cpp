#include "pdf/pdf_revocation.h"

#include "core/log_base.h"
#include "net/http/cls_http.h"
#include "net/http/http_fields.h"
#include "net/http/ocsp_query.h"
#include "pki/x509/revocation_list.h"
#include "pki/x509/system_certs.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

namespace {

// The caller's object is read under its own lock, as another thread may use it.
Ref<ClsHttp> clientFor(ClsHttp& http) {
  const CritSecExitor lock{http};
  return http.clientForCertificateUrl();
}

constexpr size_t minCrlSize = 21, maxCrlSize = 65536;

const char* statusText(OcspResponse::CertStatus status) {
  switch (status) {
    case OcspResponse::CertStatus::Good: return "OCSP reply indicates certificate status is Good.";
    case OcspResponse::CertStatus::Revoked: return "OCSP reply indicates certificate status is Revoked.";
    default: return "OCSP reply indicates certificate status is Unknown.";
  }
}

// The CRL of the certificate's own distribution point. True unless the CRL, signed by the issuer, lists it.
bool fetchCrl(ClsHttp& http, const Certificate& cert, const Certificate& issuer, ProgressMonitor* monitor,
              PdfRevocationData& out, LogBase& log) {
  LogNull quiet;
  const auto url = cert.getCrlDistributionPoint(quiet);
  if (!url || url->empty()) return true;
  const auto client = clientFor(http);
  const CritSecExitor lock{*client};
  const auto body = client->quickGet(*url, monitor, quiet);
  if (!body) return true;
  log.logDataLong("crlSize", static_cast<int64_t>(body->size()));
  const ByteView bytes = body->view();
  if (bytes.size() < minCrlSize || bytes.size() > maxCrlSize) return true;
  RevocationList crl;
  if (bytes[0] != 0x30 || bytes[1] < 0x81 || bytes[1] > 0x83 || !crl.parse(bytes, log)) {
    log.logError("Unexpected CRL contents");
    log.logData("crlBase64", ContentCoding::encodeBase64(bytes));
    return true;
  }
  if (!crl.isSignedBy(issuer, log)) {
    log.logError("The CRL is not signed by the certificate's issuer, so it is left out.");
    return true;
  }
  if (crl.lists(cert)) return log.fail("The certificate is revoked by its issuer's CRL.");
  out.archive.crls.push_back(*body);
  return true;
}

}  // namespace

Ref<Certificate> findIssuerCertificate(const Certificate& cert, SystemCerts& repository, LogBase& log) {
  if (cert.isIssuerSelf()) return Ref<Certificate>{const_cast<Certificate*>(&cert)};
  Ref<Certificate> issuer = repository.sysCertsFindIssuer(cert, log);
  if (issuer && !cert.isSignedBy(*issuer, log)) issuer = nullptr;
  return issuer;
}

std::optional<PdfOcspAnswer> doOcspCheck(ClsHttp& http, const Certificate& cert, const Certificate& issuer,
                                         std::string_view url, ProgressMonitor* monitor, LogBase& log) {
  LogContextExitor context{log, "doOcspCheck"};
  log.logData("ocspUrl", maskedUrl(url));
  log.logData("certificateDN", cert.getSubjectDN());
  const auto query = OcspQuery::about(cert, issuer, log);
  if (!query) return log.fail("pdfParseError", "code", 93555);
  // The URL comes from a certificate, so it gets none of the HTTP object's credentials.
  const auto client = clientFor(http);
  const CritSecExitor lock{*client};
  const auto call =
      client->binaryRequest("POST", url, query->toDer(), {"application/ocsp-request"}, monitor, log);
  if (!call) return log.fail("OCSP POST failed.");
  log.logDataLong("ocspResponseStatusCode", call->result.response.statusCode);
  if (log.isVerbose()) log.logData("ocspResponse", ContentCoding::encodeBase64(call->body.view()));
  OcspResponse reply;
  LogNull quiet;
  if (!reply.parse(call->body.view(), quiet) || reply.responseStatus != OcspResponse::successful) {
    log.logDataLong("ocspStatus", reply.responseStatus);
    return log.fail("OCSP request failed.");
  }
  if (reply.responses.empty()) return log.fail("Could not find cert status in OCSP response.");
  const auto status = query->verifyReply(call->body.view(), issuer, log);
  if (!status) return std::nullopt;
  return PdfOcspAnswer{*status, call->body, reply.certs};
}

bool fetchRevocationData(ClsHttp& http, const CertList& signers, SystemCerts& repository,
                         ProgressMonitor* monitor, PdfRevocationData& out, LogBase& log) {
  LogContextExitor context{log, "ltvPrefetch"};
  out = {};
  bool failed = false;
  for (const Ref<Certificate>& cert : signers) {
    const Ref<Certificate> issuer = findIssuerCertificate(*cert, repository, log);
    if (!issuer)
      log.logError("Unable to find the issuer certificate for a signing certificate.");
    else if (!fetchCrl(http, *cert, *issuer, monitor, out, log))
      failed = true;
    LogNull quiet;
    const auto url = cert->getOcspUrl(quiet);
    if (!url || url->empty()) continue;
    LogContextExitor request{log, "OCSP_request"};
    log.logData("certCommonName", cert->getSubjectCN());
    if (!issuer) {
      log.logError("Failed to find issuer cert.");
      failed = true;
      continue;
    }
    const auto answer = doOcspCheck(http, *cert, *issuer, *url, monitor, log);
    if (!answer || answer->der.empty()) {
      log.logError("Failed to do OCSP check for this certificate.");
      failed = true;
      continue;
    }
    log.logInfo(statusText(answer->status));
    if (answer->status != OcspResponse::CertStatus::Good) {
      failed = true;
      continue;
    }
    out.archive.ocspResponses.push_back(answer->der);
    for (const Ref<Certificate>& responder : answer->responderCerts) out.responderCerts.push_back(responder);
  }
  return !failed || log.fail("OCSP check(s) failed.");
}

}  // namespace quorvan
