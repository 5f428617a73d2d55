#pragma once

#include <optional>

#include "core/data_buffer.h"
#include "pki/x509/certificate.h"

namespace quorvan {

class ClsHttp;
class ClsJsonObject;
class PdfDocument;
class ProgressMonitor;
class SystemCerts;
class _clsCades;
struct PdfRevocationData;
struct PdfSignatureFields;

struct PdfSigningRequest {
  ClsJsonObject& options;
  const CertList& certificates;  // The first signs; the others travel with the signature.
  const _clsCades& cades;
  SystemCerts& repository;
  ProgressMonitor* monitor = nullptr;
  ByteView jpeg = {};  // Of a visible signature that shows an image.
  // With "ltvOcsp": the revocation data of the signing certificates, and the client that fetches those of
  // the earlier signatures for the document security store.
  const PdfRevocationData* revocation = nullptr;
  ClsHttp* http = nullptr;
};

// Adds a signature field, visible or not, and its detached CMS signature to the loaded document. The first
// signature of a document rewrites the whole file and certifies it; later ones are appended as an
// incremental update, after every earlier signature was found valid. The loaded document is not changed.
std::optional<DataBuffer> signPdfDocument(PdfDocument& pdf, const PdfSignatureFields& fields,
                                          PdfSigningRequest& request, LogBase& log);

// The loaded document written anew: only the objects in use, without object streams, with one
// cross-reference stream, or a table with `standardXref`.
std::optional<DataBuffer> rewritePdfDocument(PdfDocument& pdf, bool standardXref, LogBase& log);

}  // namespace quorvan
