/*
 * Collects the certificates and OCSP replies that belong to a PDF's signatures into its /DSS
 * dictionary, and renders that dictionary as JSON. An update reads what the store already holds,
 * builds a certificate chain for each signer, and adds what is new as compressed streams. Nothing
 * is written to the file here: changed objects go into the pending set or into the caller's
 * catalog. The set m_known carries what is already stored from the reading step to the adding
 * steps, so reading must come first.
 */
#include "pdf/pdf_dss.h"

#include <unordered_set>

#include "compress/deflate/deflate.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "docmodel/json/cls_json_object.h"
#include "net/http/http_fields.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_json.h"
#include "pdf/pdf_revocation.h"
#include "pki/x509/chain_rules.h"
#include "pki/x509/system_certs.h"
#include "pki/x509/trusted_roots.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

namespace {

// Logs a fault of the file that the update passes over.
void logParseError(LogBase& log, int64_t code) {
  log.logError("pdfParseError");
  log.logDataLong("code", code);
}

// The decoded data of the streams that an array of /DSS lists, in order; entries that are no stream are
// logged and passed over.
std::vector<std::string> streamsOf(PdfDocument& pdf, const PdfObject* value, LogBase& log) {
  std::vector<std::string> data;
  std::shared_ptr<const PdfIndirect> holder;
  const PdfObject* array = pdf.resolve(value, holder, log);
  // An absent entry is normal and gives an empty list in silence; one that is present but does not
  // resolve to an array is logged.
  if (!array || array->kind != PdfKind::Array) {
    if (value) logParseError(log, 18332);
    return data;
  }
  for (const PdfObject& item : array->items) {
    if (item.kind != PdfKind::Reference) continue;
    const auto object = pdf.fetch(item.refNumber, log);
    if (!object) {
      logParseError(log, 18333);
    } else if (object->value.kind != PdfKind::Stream) {
      logParseError(log, 18334);
    } else if (auto bytes = pdf.streamData(*object, log)) {
      data.push_back(std::move(*bytes));
    } else {
      logParseError(log, 18335);
    }
  }
  return data;
}

// The key is the encoded public key information, not the whole certificate. The raw bytes serve as
// a string, zeros included.
std::string keyOf(const Certificate& cert) {
  return std::string{asText(cert.getSpkiDer())};
}

// Holds the state of one update and is used for a single run. The three references must outlive
// it. m_dss is a working copy, and the arrays are gathered in memory and handed to the pending set
// at the end.
class DssUpdate {
public:
  DssUpdate(PdfDocument& pdf, PdfPendingObjects& pending, const PdfDssRequest& request)
      : m_pdf{pdf}, m_pending{pending}, m_request{request} {}

  bool run(const std::vector<PdfSignatureCheck>& signatures, PdfObject& catalog, LogBase& log);

private:
  bool readExisting(LogBase& log);
  void addCert(const Certificate& cert);
  bool checkAddOcsp(const Certificate& cert, LogBase& log);
  bool hasOcspResponse(const Certificate& cert) const;
  PdfObject& arrayFor(std::string_view key, std::optional<PdfObject>& array);
  // Deflates the data, registers them as a pending stream and returns its object number, which
  // callers put into an array as a reference.
  uint32_t addStream(ByteView data) {
    PdfObject dict;
    dict.kind = PdfKind::Dictionary;
    pdfSetEntry(dict, "/Filter", pdfParseText("/FlateDecode", m_quiet));
    return m_pending.addStream(std::move(dict), std::string{deflateBytes(data, Framing::Zlib).text()});
  }
  // A certificate added here, and the failure text for the whole run.
  bool addChain(const CertList& chain, std::string& failures, LogBase& log);

  PdfDocument& m_pdf;
  PdfPendingObjects& m_pending;
  const PdfDssRequest& m_request;
  // Takes the messages of steps whose failure is expected or handled, to keep them out of the
  // caller's log.
  LogNull m_quiet;
  PdfObject m_dss;
  uint32_t m_dssNumber = 0;  // 0 for a dictionary held in the catalog itself.
  bool m_dssIsNew = false;
  // Set when the dictionary itself gets a new entry. Growing an array that has its own object does
  // not set it, since the reference in the dictionary stays the same.
  bool m_dssChanged = false;
  // Empty until arrayFor is first called for them, so an array that gains nothing is not written
  // again.
  std::optional<PdfObject> m_certs, m_ocsps;
  uint32_t m_certsNumber = 0, m_ocspsNumber = 0;
  // Holds three sorts of key: public key bytes, "ocsp.serial." with a serial, and "ocsp." with a
  // serial and an issuer name hash.
  std::unordered_set<std::string> m_known;
  CertList m_existingCerts;
};

// Loads the array on first use and returns the same one afterwards. An array with its own object
// keeps that number, so the references to it stay valid. One held directly in the dictionary, or
// not there yet, gets a new number, and the dictionary is pointed at it.
PdfObject& DssUpdate::arrayFor(std::string_view key, std::optional<PdfObject>& array) {
  if (array) return *array;
  uint32_t& number = key == "/Certs" ? m_certsNumber : m_ocspsNumber;
  const PdfObject* present = m_dss.get(key);
  std::shared_ptr<const PdfIndirect> holder;
  const PdfObject* existing = m_pdf.resolve(present, holder, m_quiet);
  array.emplace();
  array->kind = PdfKind::Array;
  // Starts from the present items, so new references are appended and the stored ones survive.
  if (existing && existing->kind == PdfKind::Array) array->items = existing->items;
  if (present && present->kind == PdfKind::Reference && existing) {
    number = present->refNumber;
  } else {
    number = m_pending.next++;
    pdfSetEntry(m_dss, key, pdfReference(number));
    m_dssChanged = true;
  }
  return *array;
}

// Seeds m_known and m_existingCerts from the store. The certificates also go into the repository,
// where the chain building and the issuer search can find them.
bool DssUpdate::readExisting(LogBase& log) {
  for (const std::string& der : streamsOf(m_pdf, m_dss.get("/Certs"), log)) {
    const auto cert = Certificate::createFromDer(asBytes(der), log);
    if (!cert) {
      logParseError(log, 51207);
      // Ends the certificate loop: those after an unreadable one are not taken in, though the OCSP
      // replies are still read.
      break;
    }
    (void)m_request.repository.addCertificate(cert, log);
    m_existingCerts.push_back(cert);
    m_known.insert(keyOf(*cert));
  }
  for (const std::string& der : streamsOf(m_pdf, m_dss.get("/OCSPs"), log)) {
    OcspResponse reply;
    if (!reply.parse(asBytes(der), m_quiet)) continue;
    LogContextExitor context{log, "ocspResponseCert"};
    for (const OcspResponse::Single& single : reply.responses) {
      const std::string serial = toHex(single.serialNumber);
      // Two keys go in for each reply: the serial alone as a quick first test, and the serial with
      // the issuer name hash, because serials are unique only within one issuer.
      m_known.insert("ocsp.serial." + serial);
      m_known.insert("ocsp." + serial + "." + ContentCoding::encodeBase64(single.issuerNameHash));
    }
  }
  return true;
}

// A responder may name the issuer by any of several hash algorithms, so the issuer name is hashed
// with each one in turn and compared with the stored keys.
bool DssUpdate::hasOcspResponse(const Certificate& cert) const {
  const std::string serial = toHex(cert.getSerialBytes());
  for (const HashId hash : {HashId::Sha1, HashId::Sha256, HashId::Md5, HashId::Sha384, HashId::Sha512}) {
    const auto digest = _qvHash::doHash(cert.getIssuerDer(), hash);
    if (digest && m_known.count("ocsp." + serial + "." + ContentCoding::encodeBase64(*digest))) return true;
  }
  return false;
}

void DssUpdate::addCert(const Certificate& cert) {
  arrayFor("/Certs", m_certs).items.push_back(pdfReference(addStream(cert.getDer())));
}

// True means that nothing is left to do: the certificate names no OCSP address, a reply is already
// stored, or a Good one was fetched and added. Any other status, or no answer at all, gives false
// and stores nothing.
bool DssUpdate::checkAddOcsp(const Certificate& cert, LogBase& log) {
  LogContextExitor context{log, "checkAddOcsp"};
  log.logData("certSerial", cert.getSerialNumber());
  const auto url = cert.getOcspUrl(m_quiet);
  if (!url || url->empty()) {
    log.logInfo("No OCSP URL for this certificate.");
    return true;
  }
  log.logData("OCSP_url", maskedUrl(*url));
  // The cheap lookup by serial comes first; the five hashes are computed only when it matches.
  if (m_known.count("ocsp.serial." + toHex(cert.getSerialBytes()))) {
    if (hasOcspResponse(cert)) {
      log.logInfo("This cert has an OCSP response stored in the DSS");
      return true;
    }
    log.logInfo("No OCSP response for this cert in DSS (2)");
  } else {
    log.logInfo("No OCSP response for this cert in DSS (1)");
  }
  // An OCSP request identifies a certificate by way of its issuer, so no request can be made
  // without the issuer's certificate.
  const Ref<Certificate> issuer = findIssuerCertificate(cert, m_request.repository, log);
  if (!issuer) return log.fail("Failed to find issuer cert.");
  const auto answer = doOcspCheck(*m_request.http, cert, *issuer, *url, m_request.monitor, log);
  if (!answer || answer->der.empty()) return log.fail("pdfParseError", "code", 26473);
  switch (answer->status) {
    case OcspResponse::CertStatus::Good:
      log.logInfo("OCSP reply indicates certificate status is Good.");
      arrayFor("/OCSPs", m_ocsps).items.push_back(pdfReference(addStream(answer->der.view())));
      return true;
    case OcspResponse::CertStatus::Revoked:
      log.logInfo("OCSP reply indicates certificate status is Revoked.");
      return false;
    default: log.logInfo("OCSP reply indicates certificate status is Unknown."); return false;
  }
}

// Adds the certificates that the store lacks and, if LTV is asked for, their OCSP replies. A
// failed check is noted and the loop goes on, so failures ends up naming each certificate
// concerned. The certificate itself stays added.
bool DssUpdate::addChain(const CertList& chain, std::string& failures, LogBase& log) {
  bool ok = true;
  for (const Ref<Certificate>& cert : chain) {
    const std::string key = keyOf(*cert);
    if (key.empty() || m_known.count(key)) continue;
    addCert(*cert);
    if (m_request.ltv && !checkAddOcsp(*cert, log)) {
      failures += "OCSP check for cert (" + cert->getSubjectDN() + ")\r\n";
      ok = false;
    }
    // Chains often share an intermediate or root; recording the key here keeps it from being
    // stored again for the next signer.
    m_known.insert(key);
  }
  return ok;
}

// Failures along the way are gathered instead of ending the run. What was collected still goes to
// the pending set and the catalog, so a false result does not mean that they are untouched.
bool DssUpdate::run(const std::vector<PdfSignatureCheck>& signatures, PdfObject& catalog, LogBase& log) {
  // The store: in its own object, held in the catalog, or new.
  const PdfObject* held = catalog.get("/DSS");
  std::shared_ptr<const PdfIndirect> holder;
  const PdfObject* existing = m_pdf.resolve(held, holder, log);
  if (existing && existing->isDict()) {
    m_dss = *existing;
    m_dss.kind = PdfKind::Dictionary;
    // Keeps the store's own object number, so that a rewrite replaces it and the catalog needs no
    // change.
    if (held->kind == PdfKind::Reference) m_dssNumber = held->refNumber;
  } else {
    m_dss = pdfParseText("<<>>", log);
    m_dssIsNew = true;
    // A number is reserved now, but the object is stored only at the end, once the dictionary is
    // complete.
    m_dssNumber = m_pending.next++;
  }

  // Made only when there is no /VRI yet, and for the first signature. Its key is a slash and the
  // SHA-1 of the signature contents as 40 hex digits; the entry itself is an empty dictionary.
  if (!m_dss.get("/VRI") && !signatures.empty()) {
    PdfObject vri = pdfParseText("<<>>", log);
    const uint32_t entry = m_pending.add(pdfParseText("<<>>", log));
    pdfSetEntry(vri, "/" + toHex(sha1(asBytes(signatures.front().contents))), pdfReference(entry));
    pdfSetEntry(m_dss, "/VRI", pdfReference(m_pending.add(std::move(vri))));
    m_dssChanged = true;
  }
  if (!readExisting(log)) return false;

  std::string failures;
  bool failed = false;
  // Certificates stored by an earlier update are checked here because addChain skips them as
  // known.
  if (m_request.ltv && !m_existingCerts.empty()) {
    LogContextExitor context{log, "certsAlreadyInDss"};
    for (const Ref<Certificate>& cert : m_existingCerts) {
      if (checkAddOcsp(*cert, log)) continue;
      failed = true;
      failures += "OCSP check for cert (" + cert->getSubjectDN() + ")\r\n";
    }
  }
  const bool verifyChains = !log.hasOption("NO_VERIFY_CERT_SIGNATURES");
  for (const PdfSignatureCheck& signature : signatures) {
    for (const VerifiedSigner& signer : signature.signers) {
      if (!signer.cert) continue;
      const auto chain = m_request.repository.buildCertChain(signer.cert, {.includeRoot = true}, log);
      if (!chain || chain->certs.empty()) {
        logParseError(log, 51212);
        continue;
      }
      if (verifyChains) {
        bool expired = false;
        // One expired certificate is enough to fail the chain; the links are then not verified,
        // and the message is the same.
        for (const Ref<Certificate>& cert : chain->certs) expired = expired || cert->isExpired();
        if (expired || !verifyLinks(chain->certs, log)) {
          log.logError("One or more certificate signatures in the chain could not be verified.");
          failures +=
              "Certificate signature verification failed (" + chain->certs.front()->getSubjectDN() + ")\r\n";
          failed = true;
        }
      }
      // An option that makes the check stricter: the chain must reach a root, and its last
      // certificate must be in the trusted list.
      if (log.hasOption("REQUIRE_EXPLICITLY_TRUSTED_ROOTS") &&
          !(chain->reachedRoot && TrustedRoots::isTrustedRoot(*chain->certs.back()))) {
        log.logError("Certificate chain root is not trusted.");
        failures += "Certificate chain root not trusted (" + chain->certs.front()->getSubjectDN() + ")\r\n";
        failed = true;
      }
      if (!addChain(chain->certs, failures, log)) failed = true;
    }
    // The timestamp certificates come as a ready list, so no chain is built for them.
    if (!addChain(signature.timestampCerts, failures, log)) failed = true;
  }

  // Stored under the number that arrayFor settled on: the old one, which replaces the array, or a
  // fresh one.
  if (m_certs) m_pending.objects[m_certsNumber] = std::move(*m_certs);
  if (m_ocsps) m_pending.objects[m_ocspsNumber] = std::move(*m_ocsps);
  if (m_dssIsNew || m_dssChanged) {
    // A nonzero number means that the store has its own object, and the catalog is touched only
    // when that object is new. With 0, the dictionary lives in the catalog and is put back there.
    if (m_dssNumber) {
      if (m_dssIsNew) pdfSetEntry(catalog, "/DSS", pdfReference(m_dssNumber));
      m_pending.objects[m_dssNumber] = std::move(m_dss);
    } else {
      pdfSetEntry(catalog, "/DSS", std::move(m_dss));
    }
  }
  if (failed) {
    while (!failures.empty() && (failures.back() == '\n' || failures.back() == '\r')) failures.pop_back();
    log.logError(failures);
  }
  return !failed;
}

}  // namespace

// LTV needs OCSP requests, so it is refused at once without an HTTP object, before anything is
// changed. With no signatures there is nothing to add, and the call succeeds.
bool addUpdateDss(PdfDocument& pdf, const std::vector<PdfSignatureCheck>& signatures,
                  PdfPendingObjects& pending, PdfObject& catalog, const PdfDssRequest& request,
                  LogBase& log) {
  LogContextExitor context{log, "addUpdateDss"};
  if (request.ltv && !request.http) return log.fail("pdfParseError", "code", 51198);
  if (signatures.empty()) return true;
  DssUpdate update{pdf, pending, request};
  return update.run(signatures, catalog, log);
}

// Builds the JSON text piece by piece, in the order /VRI, /Certs, /OCSPs, /CRLs, leaving out those
// that the store lacks. A file without a store gives "{}", while an unreadable /Root is a failure.
std::optional<std::string> getDssJson(PdfDocument& pdf, bool withCertDer, LogBase& log) {
  LogContextExitor context{log, "getDssJson"};
  std::shared_ptr<const PdfIndirect> rootHolder, dssHolder;
  const PdfObject* root = pdf.resolve(pdf.trailer().get("/Root"), rootHolder, log);
  if (!root || !root->isDict()) return log.fail("pdfParseError", "code", 14500);
  const PdfObject* dss = pdf.resolve(root->get("/DSS"), dssHolder, log);
  if (!dss || !dss->isDict()) return std::string{"{}"};

  std::string out = "{";
  // The text starts as a lone brace, so a length above 1 means that a member came before and a
  // comma is due.
  const auto member = [&](std::string_view name) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += name;
    out += "\":";
  };
  // Writes null for a value that cannot be resolved or rendered, so the member just opened still
  // gets a value.
  const auto rendered = [&](const PdfObject* value) {
    std::shared_ptr<const PdfIndirect> holder;
    const PdfObject* resolved = pdf.resolve(value, holder, log);
    std::string json;
    if (!resolved || !pdfToJson(*resolved, true, json, log)) json = "null";
    out += json;
  };
  if (const PdfObject* vri = dss->get("/VRI")) {
    member("/VRI");
    rendered(vri);
  }
  if (const PdfObject* certs = dss->get("/Certs")) {
    member("/Certs");
    out += '[';
    bool first = true;
    for (const std::string& der : streamsOf(pdf, certs, log)) {
      const auto cert = Certificate::createFromDer(asBytes(der), log);
      if (!cert) {
        logParseError(log, 18336);
        // Leaves the loop but not the function: the bracket is still closed, and the certificates
        // rendered so far are kept.
        break;
      }
      if (!first) out += ',';
      first = false;
      std::string members;
      // Fills in members without the enclosing braces, which lets the encoded certificate be added
      // to the same object. The comma before "der" is left out when members is empty.
      cert->cert_appendDescriptiveJson(members);
      out += '{' + members;
      if (withCertDer)
        out += std::string{members.empty() ? "" : ","} + "\"der\":\"" +
               ContentCoding::encodeBase64(asBytes(der)) + '"';
      out += "}\n";
    }
    out += ']';
  }
  if (const PdfObject* ocsps = dss->get("/OCSPs")) {
    member("/OCSPs");
    out += '[';
    bool first = true;
    for (const std::string& der : streamsOf(pdf, ocsps, log)) {
      // The outcome of the parse is ignored: whatever the object holds then is written, so a reply
      // that cannot be read still takes its place in the array.
      const auto json = makeRef<ClsJsonObject>();
      (void)parseOcspReply(asBytes(der), *json, log);
      if (!first) out += ',';
      first = false;
      out += json->emit(log).value_or("{}");
    }
    out += ']';
  }
  if (const PdfObject* crls = dss->get("/CRLs")) {
    member("/CRLs");
    rendered(crls);
  }
  return out + "}";
}

}  // namespace quorvan
