// Whole PDF files: cross-reference tables and streams, object streams, the security handler, the page tree
// and the signature fields; the reports, the security store and the rewrite of what loaded.

#include "core/log_base.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_dss.h"
#include "pdf/pdf_json.h"
#include "pdf/pdf_reports.h"
#include "pdf/pdf_signatures.h"
#include "pdf/pdf_signing.h"
#include "pki/x509/system_certs.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  DataBuffer bytes;
  bytes.append(ByteView{data, size});
  PdfDocument pdf;
  if (!pdf.load(std::move(bytes), "", "", log)) return 0;
  (void)pdf.pageNumbers(log);

  PdfSignatureFields fields;
  if (fields.find(pdf, log)) {
    SystemCerts repository;
    for (const uint32_t field : fields.signedFields) (void)checkPdfSignature(pdf, field, repository, log);
  }
  for (uint32_t number = 0; number < 64; ++number) {
    const auto object = pdf.fetch(number, log);
    if (!object) continue;
    std::string json;
    (void)pdfToJson(object->value, false, json, log);
    if (object->value.kind == PdfKind::Stream) (void)pdf.streamData(*object, log);
  }
  (void)reportOuterUncompressedObjects(pdf, true, log);
  std::string report;
  (void)reportUnusedObjects(pdf, report, log);
  (void)reportDictType(pdf, "/Page", report, log);
  (void)documentJson(pdf, log);
  (void)getDssJson(pdf, true, log);
  (void)rewritePdfDocument(pdf, size % 2 == 0, log);
  return 0;
}
