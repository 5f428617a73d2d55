#pragma once

#include <optional>

#include "pki/cms/signed_data_writer.h"
#include "pki/x509/ocsp_response.h"

namespace quorvan {

class ClsHttp;
class ProgressMonitor;
class SystemCerts;

// What long-term validation carries into a signature: the OCSP replies and CRLs of the signing
// certificates, and the certificates of the responders that signed the replies.
struct PdfRevocationData {
  RevocationArchive archive;
  CertList responderCerts;
};

// A reply of the certificate's OCSP responder that has been checked: it is about `cert`, signed by
// `issuer` or by a responder that `issuer` certified for OCSP, current, and answers this request's nonce.
struct PdfOcspAnswer {
  OcspResponse::CertStatus status = OcspResponse::CertStatus::Unknown;
  DataBuffer der;
  CertList responderCerts;
};

// The issuer of `cert`: itself when self-issued, else one that the repository or the system holds and
// whose key signed it.
Ref<Certificate> findIssuerCertificate(const Certificate& cert, SystemCerts& repository, LogBase& log);

// Asks the responder at `url` about `cert`. Nothing when the request fails or the reply cannot be believed.
std::optional<PdfOcspAnswer> doOcspCheck(ClsHttp& http, const Certificate& cert, const Certificate& issuer,
                                         std::string_view url, ProgressMonitor* monitor, LogBase& log);

// For each signing certificate: the CRL of its distribution point, when its issuer signed it, and a good
// OCSP reply when it names a responder. False when a certificate is revoked, or a responder gives no good
// answer that can be believed; CRLs that cannot be had or read are left out.
[[nodiscard]] bool fetchRevocationData(ClsHttp& http, const CertList& signers, SystemCerts& repository,
                                       ProgressMonitor* monitor, PdfRevocationData& out, LogBase& log);

}  // namespace quorvan
