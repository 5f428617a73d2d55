#pragma once

#include <string>
#include <vector>

#include "pki/cms/verification.h"

namespace quorvan {

class PdfDocument;
class SystemCerts;

// The signature fields of a document's AcroForm: those that hold a signature, in field order, and the empty
// ones. Fields under /Kids count too, with /FT inherited from their parents.
struct PdfSignatureFields {
  std::vector<uint32_t> signedFields;
  std::vector<uint32_t> emptyFields;

  [[nodiscard]] bool find(PdfDocument& pdf, LogBase& log);
};

// What checking one signature found.
struct PdfSignatureCheck {
  bool checked = false;  // The dictionary and its /ByteRange were sound, and the signature was verified.
  bool valid = false;
  std::string dictionaryJson;  // Empty when the dictionary could not be found.
  std::vector<VerifiedSigner> signers;
  CertList timestampCerts;  // Of a time-stamp token in the signature.
  std::string contents;     // The bytes of /Contents.
};

// Checks the signature of the field `fieldNumber`: its /ByteRange must cover the whole revision that it
// signs but its own /Contents, then the signature is verified over those bytes, as CMS, a document
// time-stamp, or a PKCS#1 signature of SHA-1 with the certificate in /Cert. Trust, expiry and revocation
// are left to the caller.
PdfSignatureCheck checkPdfSignature(PdfDocument& pdf, uint32_t fieldNumber, SystemCerts& repository,
                                    LogBase& log);

}  // namespace quorvan
