#pragma once

#include <vector>

#include "pdf/pdf_document.h"
#include "pdf/pdf_signatures.h"
#include "pki/cms/cls_cades.h"
#include "pki/x509/system_certs.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsCert;
class ClsHttp;
class ClsJsonObject;
class ClsPrivateKey;
class ClsStringArray;
class ClsStringBuilder;
class _qvPdfCmap;

// The class Pdf: a loaded PDF file, its pages and signatures, and the verification of each signature.
class ClsPdf final : public ClsBase, public _clsCades, public SystemCertsHolder {
public:
  // Drops the document, its signature fields and what was found of them, as every load starts by doing.
  void unload();
  // What a failed SetSigningCert or SetSigningCert2 leaves, and a refused one too: no signing certificate.
  void dropSigningCerts();

  // The certificate that signs, and any that should travel with its signature.
  bool SetSigningCert(ClsCert& cert);
  bool SetSigningCert2(ClsCert& cert, ClsPrivateKey& key);
  bool AddSigningCert(ClsCert& cert);

  // The client for time-stamp, OCSP and CRL requests; without one each signing makes its own.
  void SetHttpObj(ClsHttp& http);

  // The JPEG that a visible signature shows when its appearance asks for an image that is not built in.
  bool SetSignatureJpeg(ClsBinData& jpeg);

  // Signs the loaded document as `options` say and writes the result to `path`.
  bool SignPdf(ClsJsonObject& options, const XString& path, ProgressEvent* events);

  bool LoadFile(const XString& path);
  // The caller's bytes stay as they are.
  bool LoadBd(ClsBinData& data);

  int get_NumPages();
  int get_NumSignatures() const { return static_cast<int>(m_fields.signedFields.size()); }

  // Fills `json` with "validated", "signatureDictionary" and what the CMS verifier reported.
  bool VerifySignature(int index, ClsJsonObject& json);

  // The signer of a signature that `VerifySignature` found valid.
  bool GetSignerCert(int index, ClsCert& cert);
  // The document security store: "/VRI", "/Certs" (each certificate described, with its "der" unless
  // `UncommonOptions` has "NoDssCertDer"), "/OCSPs" (each reply described) and "/CRLs"; empty without one.
  bool GetDss(ClsJsonObject& json);

  // The /Name and /Reason of a signature's dictionary.
  std::optional<XString> GetSignerName(int index);
  std::optional<XString> GetSigningReason(int index);

  // Objects of the loaded document by number and generation: as JSON (an array as the member "pdfArray"),
  // the name of their kind, and the decoded data of a stream. These have no JavaScript face.
  bool GetObjectJson(int number, int generation, ClsJsonObject& json);
  std::optional<XString> GetObjectType(int number, int generation);
  bool GetStreamData(int number, int generation, ClsBinData& data);

  // The text of page `pageNumber`, from 1, in paragraphs; lines within one are joined by line feeds. It stops
  // at content operators that it does not know, keeping what it found before them.
  bool ExtractPageTextSa(int pageNumber, ClsStringArray& paragraphs);

  // Reports on the cross-reference data: "CrossReferenceType" ("stream" or "standard"),
  // "CrossReferenceSections", "AllObjectsInfo" (with each object), a "/Type" name (a line feed for each
  // object of that type), "FindUnusedObjects"; any other name gives an empty text.
  std::optional<XString> GetPdfInfo(const XString& name);
  // The whole document as JSON: each object of each section, the sections and the trailers.
  bool ToJsonSb(ClsStringBuilder& builder);

  // The document written anew: the objects in use, without object streams, with a cross-reference stream,
  // or a table when `UncommonOptions` has "WriteStandardXref".
  bool WriteOptimized(const XString& path);
  bool WriteOptimizedBd(ClsBinData& data);

  // The passwords of an encrypted document; they count from the next load.
  XString get_UserPassword() const { return m_userPassword; }
  void put_UserPassword(const XString& password) { m_userPassword = password; }
  XString get_OwnerPassword() const { return m_ownerPassword; }
  void put_OwnerPassword(const XString& password) { m_ownerPassword = password; }

private:
  bool loadBytes(DataBuffer bytes, LogBase& log);
  bool addSigningCert(ClsCert& cert, LogBase& log);
  std::optional<XString> signatureText(int index, std::string_view key, LogBase& log);
  bool validIndex(int index, LogBase& log) const;
  std::shared_ptr<const PdfIndirect> fetchObject(int number, int generation, LogBase& log);
  std::optional<DataBuffer> optimized(LogBase& log);

  PdfDocument m_pdf;
  PdfSignatureFields m_fields;
  std::vector<std::vector<VerifiedSigner>> m_signers;
  std::optional<int> m_pageCount;
  CertList m_signingCerts;
  DataBuffer m_signatureJpeg;
  Ref<ClsHttp> m_http;
  // The CMaps of the fonts met so far, by font object.
  std::unordered_map<uint32_t, std::shared_ptr<_qvPdfCmap>> m_cmaps;
  XString m_userPassword = XString::secure();
  XString m_ownerPassword = XString::secure();
};

}  // namespace quorvan
