/*
 * Loads a PDF, verifies and describes its signatures, and signs it with certificates collected
 * beforehand. A load replaces the document, its signed fields and a parallel list of verified
 * signers together, and a signature index refers to both lists. `GetSignerCert` has an answer only
 * after `VerifySignature` found the same index valid. The signing certificates, the image and the
 * HTTP client are independent of the document and stay across loads.
 */
#include "pdf/cls_pdf.h"

#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "docmodel/json/cls_json_object.h"
#include "files/fs/file_sys.h"
#include "net/http/cls_http.h"
#include "pdf/pdf_cmap.h"
#include "pdf/pdf_dss.h"
#include "pdf/pdf_json.h"
#include "pdf/pdf_revocation.h"
#include "pdf/pdf_signing.h"
#include "pki/keys/cls_private_key.h"
#include "pki/x509/cls_cert.h"
#include "runtime/method_frame.h"

namespace quorvan {

// Drops everything derived from the document in one place, so that no index or cached count
// outlives it.
void ClsPdf::unload() {
  CritSecExitor lock{*this};
  m_fields = {};
  m_signers.clear();
  m_cmaps.clear();
  m_pageCount.reset();
  m_pdf.clear();
}

bool ClsPdf::loadBytes(DataBuffer bytes, LogBase& log) {
  if (!m_pdf.load(std::move(bytes), m_userPassword, m_ownerPassword, log)) {
    // Clearing the document is enough here, as both callers have just unloaded the rest. Below,
    // the search may have left some fields behind, so everything goes.
    m_pdf.clear();
    return false;
  }
  if (!m_fields.find(m_pdf, log)) {
    unload();
    return log.fail("findSignatures returned false.");
  }
  // One slot for each signed field, at the same index. The list was emptied by `unload`, so all
  // slots start without signers.
  m_signers.resize(m_fields.signedFields.size());
  log.logDataLong("numSignatures", std::ssize(m_fields.signedFields));
  return true;
}

bool ClsPdf::LoadFile(const XString& path) {
  MethodFrame call{*this, "LoadFile"};
  // Comes before the read, so after a failed load no document is left, not the previous one.
  unload();
  auto bytes = FileSys::readEntireFile(path, call.log());
  if (!bytes) return call.fail("initFromFile returned false.");
  return call.finish(loadBytes(std::move(*bytes), call.log()));
}

bool ClsPdf::LoadBd(ClsBinData& data) {
  MethodFrame call{*this, "LoadBd"};
  unload();
  // The PDF gets bytes of its own, independent of the caller's object.
  DataBuffer copy;
  copy.append(data.data().view());
  return call.finish(loadBytes(std::move(copy), call.log()));
}

int ClsPdf::get_NumPages() {
  LightFrame call{*this, "NumPages"};
  // The pages are walked once for each load. A failed walk is stored as 0 too, and is not tried
  // again until the next load.
  if (!m_pageCount) {
    const auto pages = m_pdf.pageNumbers(call.log());
    if (!pages) call.log().logError("Not all pages walked yet.");
    m_pageCount = pages ? static_cast<int>(pages->size()) : 0;
  }
  return *m_pageCount;
}

bool ClsPdf::validIndex(int index, LogBase& log) const {
  // Callers index `signedFields` and `m_signers` directly after this check; it covers both because
  // they have the same length.
  if (index >= 0 && static_cast<size_t>(index) < m_fields.signedFields.size()) return true;
  log.logError("Index out of range.");
  log.logDataLong("signatureIndex", index);
  log.logDataLong("numSignatures", get_NumSignatures());
  return false;
}

bool ClsPdf::VerifySignature(int index, ClsJsonObject& json) {
  LightFrame call{*this, "VerifySignature"};
  LogBase& log = call.log();
  // The log's JSON is read back below as the details of the report, so leftovers of an earlier
  // call must go first.
  log.clearLastJsonData();
  json.clearJson();
  PdfSignatureCheck check;
  if (validIndex(index, log)) {
    check =
        checkPdfSignature(m_pdf, m_fields.signedFields[static_cast<size_t>(index)], getSystemCerts(), log);
    // An invalid result empties the slot, so signers from an earlier successful check of this
    // index are not kept.
    m_signers[static_cast<size_t>(index)] =
        check.valid ? std::move(check.signers) : std::vector<VerifiedSigner>{};
  }
  std::string text = "{ \"validated\": ";
  text += check.valid ? "true" : "false";
  text += ", \"signatureDictionary\": ";
  text += check.dictionaryJson.empty() ? "null" : check.dictionaryJson;
  std::string details = log.getLastJsonData().emit(log).value_or("");
  const size_t brace = details.find('{');
  const size_t last = details.rfind('}');
  // Joins two objects into one by turning the opening brace of the details into a comma. `{ "a": 1
  // }` becomes `, "a": 1 }`, and its closing brace then ends the whole report. For `{ }` the first
  // character after the brace is already the last brace; a comma there would break the JSON, so
  // the report is closed on its own.
  if (brace != std::string::npos && last != std::string::npos &&
      details.find_first_not_of(" \t\r\n", brace + 1) != last) {
    details[brace] = ',';
    text += details.substr(brace);
  } else {
    text += '}';
  }
  if (!json.loadJson(text, log)) log.logError("The verification report is not valid JSON.");
  // The result is also the call's success: a signature that does not match fails it, after "The answer is
  // no."
  return call.storedVerdict(check.checked ? std::optional{check.valid} : std::nullopt);
}

bool ClsPdf::GetDss(ClsJsonObject& json) {
  MethodFrame call{*this, "GetDss"};
  json.clearJson();
  const auto text = getDssJson(m_pdf, !call.log().hasOption("NoDssCertDer"), call.log());
  // `json` was cleared above, so without a text it stays empty.
  return call.finish(text && json.loadJson(*text, call.log()));
}

bool ClsPdf::GetSignerCert(int index, ClsCert& cert) {
  MethodFrame call{*this, "GetSignerCert"};
  if (!validIndex(index, call.log())) return call.fail();
  const auto& signers = m_signers[static_cast<size_t>(index)];
  // Empty until `VerifySignature` has found this signature valid since the last load. With several
  // signers only the first is reported.
  if (signers.empty() || !signers.front().cert) return call.fail("No last signer certs object found.");
  cert.setCertificate(signers.front().cert, call.log());
  return call.finish(true);
}

std::optional<XString> ClsPdf::signatureText(int index, std::string_view key, LogBase& log) {
  if (!validIndex(index, log)) return std::nullopt;
  const auto field = m_pdf.fetch(m_fields.signedFields[static_cast<size_t>(index)], log);
  // `sig` and `value` may point into the object that this keeps alive, so it has to stay in scope
  // until the text has been converted at the end.
  std::shared_ptr<const PdfIndirect> holder;
  const PdfObject* sig = field ? m_pdf.resolve(field->value.get("/V"), holder, log) : nullptr;
  const PdfObject* value = sig ? sig->get(key) : nullptr;
  // One failure for a missing field, signature dictionary or key, and for a value that is not a
  // string.
  if (!value || value->kind != PdfKind::String)
    return log.fail("The signature has no such string.", "key", key);
  return XString{pdfTextString(value->text)};
}

std::optional<XString> ClsPdf::GetSignerName(int index) {
  MethodFrame call{*this, "GetSignerName"};
  return call.finish(signatureText(index, "/Name", call.log()));
}

std::optional<XString> ClsPdf::GetSigningReason(int index) {
  MethodFrame call{*this, "GetSigningReason"};
  return call.finish(signatureText(index, "/Reason", call.log()));
}

bool ClsPdf::addSigningCert(ClsCert& cert, LogBase& log) {
  mergeSysCerts(cert, log);
  Ref<Certificate> certificate = cert.getCertificate();
  if (!certificate) return log.fail("No certificate");
  log.logData("SubjectDN", certificate->getSubjectDN());
  log.logData("SerialNumber", certificate->getSerialNumber());
  if (!certificate->getAttachedKey()) {
    // A key that the repository holds for it will do.
    certificate = getSystemCerts().addCertificate(certificate, log);
    // Only logged: the certificate is still added and the call succeeds, so a missing key comes up
    // when signing.
    if (!certificate->hasPrivateKey(log)) log.logError("Certificate may not have a private key.");
  }
  m_signingCerts.push_back(certificate);
  return true;
}

bool ClsPdf::SetSigningCert(ClsCert& cert) {
  MethodFrame call{*this, "SetSigningCert"};
  // Cleared before the new one is tried, so a failure leaves no signing certificate at all.
  // `AddSigningCert` keeps those already there.
  m_signingCerts.clear();
  return call.finish(addSigningCert(cert, call.log()));
}

bool ClsPdf::SetSigningCert2(ClsCert& cert, ClsPrivateKey& key) {
  MethodFrame call{*this, "SetSigningCert2"};
  m_signingCerts.clear();
  // Does not end the call: `addSigningCert` can still find a key in the repository.
  if (!cert.setPrivateKey(key.key(), call.log()))
    call.log().logError("The key was not attached to the certificate.");
  return call.finish(addSigningCert(cert, call.log()));
}

void ClsPdf::dropSigningCerts() {
  const CritSecExitor lock{*this};
  m_signingCerts.clear();
}

bool ClsPdf::AddSigningCert(ClsCert& cert) {
  MethodFrame call{*this, "AddSigningCert"};
  return call.finish(addSigningCert(cert, call.log()));
}

void ClsPdf::SetHttpObj(ClsHttp& http) {
  LightFrame call{*this, "SetHttpObj"};
  // The reference keeps the client alive for a later `SignPdf`, even if the caller lets go of it.
  m_http = Ref<ClsHttp>{&http};
  setTsaHttp(http.asTimestampTransport());
}

bool ClsPdf::SetSignatureJpeg(ClsBinData& jpeg) {
  LightFrame call{*this, "SetSignatureJpeg"};
  m_signatureJpeg.clear();
  m_signatureJpeg.append(jpeg.data().view());
  return true;
}

bool ClsPdf::SignPdf(ClsJsonObject& options, const XString& path, ProgressEvent* events) {
  MethodFrame call{*this, "SignPdf", events};
  LogBase& log = call.log();
  // The options are the signed attributes too; the CMS needs at least these two.
  const bool addContentType = !options.hasMember("contentType");
  // The two flags record what was missing, so that only members added here are removed again and
  // the caller's own values are left alone.
  const bool addDigest = !options.hasMember("messageDigest");
  if (addContentType) (void)options.updateInt("contentType", 1);
  if (addDigest) (void)options.updateInt("messageDigest", 1);
  // Takes the attributes as text while both members are present, so it must come before they are
  // deleted.
  put_SigningAttributes(XString{options.emit(log).value_or("{}")});
  if (addContentType) (void)options.deleteMember("contentType");
  if (addDigest) (void)options.deleteMember("messageDigest");

  PdfSigningRequest request{options,          m_signingCerts, *this,
                            getSystemCerts(), call.monitor(), m_signatureJpeg.view()};
  // This and `http` are locals to which `request` gets plain pointers, so both must live until
  // `signPdfDocument` has returned.
  PdfRevocationData revocation;
  Ref<ClsHttp> http = m_http;
  // Spaces and case do not matter: " True " turns it on, and a missing member counts as off.
  if (equalsIgnoreCase(trimmed(options.sbOfPathUtf8("ltvOcsp").value_or("")), "true")) {
    if (!http) {
      // Used for this call only; `m_http` stays null.
      http = makeRef<ClsHttp>();
      http->tlsSettings().skipCheckAdvice = {};  // a member of a client that the caller does not hold
    }
    // With `ltvOcsp` on, revocation data that cannot be fetched fails the call before anything is
    // signed.
    if (!fetchRevocationData(*http, m_signingCerts, getSystemCerts(), call.monitor(), revocation, log))
      return call.fail();
    request.revocation = &revocation;
    request.http = http.get();
  }
  // The signed file is complete in memory before `path` is written, so a failed signing does not
  // touch a file that is already there.
  const auto signedFile = signPdfDocument(m_pdf, m_fields, request, log);
  if (!signedFile) return call.fail();
  return call.finish(FileSys::writeEntireFile(path, signedFile->view(), log));
}

}  // namespace quorvan
