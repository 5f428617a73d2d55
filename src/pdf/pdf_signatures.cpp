/*
 * Finds the signature fields of a PDF form and checks one signature at a time. The search walks
 * the field tree below the catalog and keeps object numbers, and the check takes such a number and
 * fetches the field again. The /ByteRange is tested against the file before any cryptography,
 * because the verifiers hash whatever two ranges they are handed. /SubFilter then picks one of
 * three verifiers, which share the caller's certificate repository. Problems are logged, and the
 * check reports them through the flags of its result.
 */
#include "pdf/pdf_signatures.h"

#include <unordered_set>

#include "core/byte_reader.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "crypto/pubkey/rsa.h"
#include "files/io/data_source.h"
#include "pdf/pdf_byte_ranges.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_json.h"
#include "pdf/pdf_syntax.h"
#include "pki/cms/pkcs7.h"
#include "pki/cms/tst_info.h"
#include "pki/keys/public_key.h"
#include "pki/x509/certificate.h"
#include "pki/x509/system_certs.h"

namespace quorvan {

namespace {

// Bounds the recursion of walkField, whose depth is set by the file. Top-level fields have depth
// 0, so depths 0 to 256 pass and 257 fails.
constexpr int maxFieldDepth = 256;

// Walks depth first and returns false only for excessive depth, which ends the whole search.
// Entries that are no reference, cannot be fetched or are no dictionary are skipped with true, so
// one broken field does not hide the others.
bool walkField(PdfDocument& pdf, const PdfObject& reference, bool inheritedSig, int depth,
               std::unordered_set<uint32_t>& visited, PdfSignatureFields& fields, LogBase& log) {
  if (depth > maxFieldDepth) return log.fail("The form's fields are nested too deeply.");
  if (reference.kind != PdfKind::Reference) return true;
  // The number is noted before the fetch, so a field listed twice counts once and a /Kids loop
  // ends here.
  if (!visited.insert(reference.refNumber).second) return true;
  const auto field = pdf.fetch(reference.refNumber, log);
  if (!field) {
    log.logInfo("Indirect object reference to non-existent PDF object.");
    return true;
  }
  if (!field->value.isDict()) return true;
  const PdfObject* type = field->value.get("/FT");
  // A field's own /FT overrides the inherited one: a /Tx kid below a /Sig parent is not a
  // signature field.
  const bool isSig = type ? type->isName("/Sig") : inheritedSig;
  // A field with a /Kids array is a mere parent here. It is not recorded itself, even if it has a
  // /V.
  if (const PdfObject* kids = field->value.get("/Kids"); kids && kids->kind == PdfKind::Array) {
    for (const PdfObject& kid : kids->items)
      if (!walkField(pdf, kid, isSig, depth + 1, visited, fields, log)) return false;
    return true;
  }
  if (!isSig) return true;
  std::shared_ptr<const PdfIndirect> holder;
  const PdfObject* value = pdf.resolve(field->value.get("/V"), holder, log);
  // A /V that does not lead to a dictionary puts the field in neither list. A field without /V
  // counts as empty if it has a /P, from which signing takes the page.
  if (value && value->isDict())
    fields.signedFields.push_back(reference.refNumber);
  else if (!field->value.get("/V") && field->value.get("/P"))
    fields.emptyFields.push_back(reference.refNumber);
  return true;
}

// Where the signed bytes are, once the /ByteRange passed every rule.
struct SignedRanges {
  // Views into the file's bytes before and after the gap, not copies, so the document's bytes must
  // outlive them.
  ByteView first, second;
};

// Accepts a range that covers one complete revision except the /Contents string. In a file of
// 10000 bytes with /Contents from 1000 to 3000, [0 1000 3000 7000] passes; any other start or gap
// fails.
std::optional<SignedRanges> checkByteRange(ByteView file, const PdfIndirect& holder, const PdfObject& sig,
                                           LogBase& log) {
  const PdfObject* range = sig.get("/ByteRange");
  const PdfObject* contents = sig.get("/Contents");
  if (!range || range->kind != PdfKind::Array || range->items.size() != 4)
    return log.fail("The /ByteRange is not an array of four integers.");
  uint64_t v[4];
  for (int i = 0; i < 4; ++i) {
    const auto value = range->items[i].integer();
    // Bounding each number by the file size also keeps the sums below from wrapping.
    if (!value || *value < 0 || static_cast<uint64_t>(*value) > file.size())
      return log.fail("The /ByteRange holds a number that is negative, not an integer, or beyond the file.");
    v[i] = static_cast<uint64_t>(*value);
  }
  if (!contents || contents->kind != PdfKind::String || !holder.inFile)
    return log.fail("The signature's /Contents is not a string in the file.");
  if (v[0] != 0) return log.fail("The /ByteRange does not start at the beginning of the file.");
  // The one gap must be this very dictionary's /Contents string, delimiters included.
  if (v[0] + v[1] != contents->start || v[2] != contents->end)
    return log.fail("The /ByteRange gap is not the /Contents of this signature.");
  const uint64_t end = v[2] + v[3];
  if (end > file.size()) return log.fail("/ByteRange exceeded PDF size.");
  std::string_view signedText = asText(file.first(static_cast<size_t>(end)));
  // One line end may follow %%EOF. Without one the range must reach the end of the file; otherwise
  // the text is emptied so that the next test fails. Thus "%%EOF\n" with more bytes after it
  // passes, but "%%EOF" cut off in the middle of a line does not.
  if (signedText.ends_with("\r\n"))
    signedText.remove_suffix(2);
  else if (signedText.ends_with('\n') || signedText.ends_with('\r'))
    signedText.remove_suffix(1);
  else if (end != file.size())
    signedText = {};
  if (!signedText.ends_with("%%EOF"))
    return log.fail("The /ByteRange does not end at the end of a revision.");
  // Later bytes are no failure, since a further signature or update is appended and leaves the
  // signed bytes as they were.
  if (end < file.size()) log.logInfo("The document was changed after this signature.");
  return SignedRanges{file.subspan(0, static_cast<size_t>(v[1])),
                      file.subspan(static_cast<size_t>(v[2]), static_cast<size_t>(v[3]))};
}

// The message is detached: the signed content is not inside it but is read from the two ranges,
// one after the other.
bool verifyCms(const std::string& der, const SignedRanges& ranges, SystemCerts& repository,
               PdfSignatureCheck& result, LogBase& log) {
  const auto message = Pkcs7::loadSignedData(asBytes(der), Pkcs7::SignedForm::Detached, log);
  if (!message) return log.fail("Failed to create PKCS7 from /Contents DER.");
  ByteRangeSource source{ranges.first, ranges.second};
  Verification verification = verifyDetachedSignature(*message, source, VerifyOptions{}, repository, log);
  result.signers = std::move(verification.signers);
  result.timestampCerts = std::move(verification.timestampCerts);
  return verification.verified;
}

// The token signs its own content, the time-stamp info, and not the file. The imprint inside that
// info ties it to the file, so both the token's signature and the imprint must hold.
bool verifyDocumentTimestamp(const std::string& der, const SignedRanges& ranges, SystemCerts& repository,
                             PdfSignatureCheck& result, LogBase& log) {
  const auto token = Pkcs7::loadSignedData(asBytes(der), Pkcs7::SignedForm::Opaque, log);
  if (!token) return log.fail("Failed to create PKCS7 from /Contents DER.");
  Verification verification = verifyOpaqueSignature(*token, VerifyOptions{}, repository, log);
  const auto info = TstInfo::of(*token, log);
  if (!info) return false;
  ByteRangeSource source{ranges.first, ranges.second};
  const auto digest = _qvHash::hashDataSource(source, info->imprintHash(), nullptr, nullptr, log);
  // An empty digest is refused, so that it cannot match an empty imprint.
  const bool stamped = digest && !digest->empty() && equalBytes(digest->view(), info->imprint);
  if (!stamped) log.logError("The time-stamp's message imprint is not the digest of the signed bytes.");
  result.signers = std::move(verification.signers);
  return verification.verified && stamped;
}

// The content octets of a DER OCTET STRING.
std::optional<ByteView> octetString(ByteView der) {
  ByteReader in{der};
  if (in.u8() != 0x04) return std::nullopt;
  uint64_t length = in.u8();
  // Long form: the low seven bits count the length bytes that follow. 04 82 01 00 has two of them,
  // giving 256. A count of 0, the indefinite form, is refused, as are more than four bytes.
  if (length & 0x80) {
    const unsigned count = length & 0x7F;
    if (count == 0 || count > 4) return std::nullopt;
    length = 0;
    for (unsigned i = 0; i < count; ++i) length = length << 8 | in.u8();
  }
  const ByteView content = in.bytes(length);
  // Checked once for all the reads above. Bytes after the string are not looked at, so zero
  // padding does no harm.
  if (!in.ok()) return std::nullopt;
  return content;
}

// Here /Contents is a bare RSA signature in an OCTET STRING and the certificate comes from /Cert.
// The result is not passed in, so its signers stay empty for this kind.
bool verifyRsaSha1(const PdfObject& sig, const std::string& contents, const SignedRanges& ranges,
                   SystemCerts& repository, LogBase& log) {
  LogContextExitor context{log, "adbe.x509_rsa_sha1"};
  const PdfObject* certs = sig.get("/Cert");
  std::string signerDer;
  if (certs && certs->kind == PdfKind::String) {
    signerDer = certs->text;
  } else if (certs && certs->kind == PdfKind::Array && !certs->items.empty()) {
    // The first certificate of the array is the signer's; the others go into the repository.
    signerDer = certs->items[0].text;
    for (size_t i = 1; i < certs->items.size(); ++i) {
      const auto extra = Certificate::createFromDer(asBytes(certs->items[i].text), log);
      if (!extra) return log.fail("A certificate of /Cert cannot be read.");
      (void)repository.addCertificate(extra, log);
    }
  } else {
    return log.fail("Failed to get signature /Cert.");
  }
  const auto cert = Certificate::createFromDer(asBytes(signerDer), log);
  if (!cert) return log.fail("Failed to decode /Cert data.");
  const auto key = cert->getCertPublicKey(log);
  if (!key || !key->getRsaKey()) return log.fail("Failed to parse Cert public key.");
  const auto signature = octetString(asBytes(contents));
  if (!signature) return log.fail("Failed to parse ASN.1 /Contents.");
  ByteRangeSource source{ranges.first, ranges.second};
  const auto digest = _qvHash::hashDataSource(source, HashId::Sha1, nullptr, nullptr, log);
  if (!digest) return false;
  const SignatureCheck check = Rsa2::verifyHash(
      *signature, digest->view(), RsaSignaturePadding::pkcs1(HashId::Sha1), *key->getRsaKey(), log);
  log.logDataBool("signatureValid", check == SignatureCheck::Valid);
  return check == SignatureCheck::Valid;
}

}  // namespace

// True means that the search finished, not that a signature exists: a document without a form
// gives true and two empty lists. After a false the lists may be partly filled.
bool PdfSignatureFields::find(PdfDocument& pdf, LogBase& log) {
  signedFields.clear();
  emptyFields.clear();
  std::shared_ptr<const PdfIndirect> rootHolder, formHolder, fieldsHolder;
  const PdfObject* root = pdf.resolve(pdf.trailer().get("/Root"), rootHolder, log);
  if (!root) return log.fail("/Root not found.");
  if (!root->isDict()) return log.fail("/Root not a dictionary.");
  const PdfObject* form = pdf.resolve(root->get("/AcroForm"), formHolder, log);
  const PdfObject* list =
      form && form->isDict() ? pdf.resolve(form->get("/Fields"), fieldsHolder, log) : nullptr;
  if (!list || list->kind != PdfKind::Array) {
    log.logInfo("This PDF is not signed.");
    return true;
  }
  std::unordered_set<uint32_t> visited;
  for (const PdfObject& field : list->items)
    if (!walkField(pdf, field, false, 0, visited, *this, log)) return false;
  return true;
}

// Each early return leaves checked and valid false but keeps what was gathered so far, such as the
// dictionary's JSON.
PdfSignatureCheck checkPdfSignature(PdfDocument& pdf, uint32_t fieldNumber, SystemCerts& repository,
                                    LogBase& log) {
  LogContextExitor context{log, "verifySignature"};
  PdfSignatureCheck result;
  const auto field = pdf.fetch(fieldNumber, log);
  if (!field || !field->value.isDict()) {
    log.logError("The signature field cannot be read.");
    return result;
  }
  std::shared_ptr<const PdfIndirect> holder;
  const PdfObject* sig = pdf.resolve(field->value.get("/V"), holder, log);
  // A direct /V lies inside the field's own object, so that object is the one whose place in the
  // file matters.
  if (!holder) holder = field;
  if (!sig || !sig->isDict()) {
    log.logError("Not a signature dictionary.");
    return result;
  }
  if (!pdfToJson(*sig, false, result.dictionaryJson, log)) result.dictionaryJson.clear();

  const PdfObject* contents = sig->get("/Contents");
  if (contents && contents->kind == PdfKind::String) result.contents = contents->text;
  if (!contents || contents->kind != PdfKind::String) {
    log.logError("Failed to get signature /Contents.");
    return result;
  }
  const auto ranges = checkByteRange(pdf.fileBytes(), *holder, *sig, log);
  if (!ranges) return result;

  const PdfObject* subFilter = sig->get("/SubFilter");
  const std::string_view kind =
      subFilter && subFilter->kind == PdfKind::Name ? std::string_view{subFilter->text} : "";
  if (!kind.empty()) log.logData("/SubFilter", kind);
  // From here the result counts as checked, even if the verifier cannot parse the signature; valid
  // then stays false.
  result.checked = true;
  // A missing or unknown /SubFilter is treated as CMS.
  if (kind == "/adbe.x509.rsa_sha1")
    result.valid = verifyRsaSha1(*sig, contents->text, *ranges, repository, log);
  else if (kind == "/ETSI.RFC3161")
    result.valid = verifyDocumentTimestamp(contents->text, *ranges, repository, result, log);
  else
    result.valid = verifyCms(contents->text, *ranges, repository, result, log);
  log.logDataBool("signatureValid", result.valid);
  return result;
}

}  // namespace quorvan
