#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pdf/pdf_pending.h"
#include "pdf/pdf_signatures.h"

namespace quorvan {

class ClsHttp;
class PdfDocument;
class ProgressMonitor;
class SystemCerts;

struct PdfDssRequest {
  bool ltv = false;         // Also a good OCSP reply for each certificate, where it names a responder.
  ClsHttp* http = nullptr;  // Needed with `ltv`.
  SystemCerts& repository;
  ProgressMonitor* monitor = nullptr;
};

// Brings the document security store (/DSS of the catalog) up to date for the earlier signatures, whose
// checks are given: every certificate of their signers' chains and of their time-stamp tokens in /Certs,
// each public key once, and with `ltv` their OCSP replies in /OCSPs. A new store gets a /VRI entry for the
// first signature. Objects go into `pending`; `catalog` is the copy to be written. False when a chain does
// not verify or, with `ltv`, a certificate is revoked or its responder gives no answer that can be believed;
// what was added stays in `pending`.
[[nodiscard]] bool addUpdateDss(PdfDocument& pdf, const std::vector<PdfSignatureCheck>& signatures,
                                PdfPendingObjects& pending, PdfObject& catalog, const PdfDssRequest& request,
                                LogBase& log);

// The document security store as JSON: "{}" without one.
std::optional<std::string> getDssJson(PdfDocument& pdf, bool withCertDer, LogBase& log);

}  // namespace quorvan
