/*
 * Publishes ClsPdf to scripts as the class "Pdf", by naming each script-side entry and handing
 * over the address of the ClsPdf member that does the work. The entries follow a document's path:
 * a load fills the object, the page and signature entries read it, and SignPdf writes a new file
 * from it. Signing certificates, the HTTP object and the JPEG are state that earlier calls leave
 * in the object for SignPdf, so a certificate must be set before signing. In the same way
 * GetSignerCert depends on what the last VerifySignature of that index found. No PDF is parsed or
 * signed in this code.
 */
#include "basics/cls_bin_data.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "net/http/cls_http.h"
#include "pdf/cls_pdf.h"
#include "pki/keys/cls_private_key.h"
#include "pki/x509/cls_cert.h"

namespace quorvan::js {

// The body is a single chained statement, so position carries meaning. A doc describes the class
// or entry just before it, and failureReleases belongs to the status entry above it; a new entry
// therefore goes after the previous entry's doc, not between an entry and its modifiers. Renaming
// a ClsPdf member stops this from compiling, but the quoted names are free text: changing one
// changes what scripts must call. Adjacent string literals join with nothing between them, which
// is why a doc line that continues ends with a space inside its quotes.
void definePdf(Module& module) {
  using C = ClsPdf;
  // Both loads name unload, so a failed load cannot leave the former document behind.
  // SetSigningCert and SetSigningCert2 name dropSigningCerts, or a refused certificate would leave
  // the previous one in place and the next SignPdf would sign with it. AddSigningCert names no
  // release, since it extends a set that is already there, and neither does VerifySignature, whose
  // json is filled on failure too. Signatures count from 0 but pages from 1: with NumSignatures 2
  // the valid indexes are 0 and 1, while with NumPages 2 the "page" option may be 1 or 2.
  module.eventClass<C>("Pdf")
      .doc(
          "A PDF file: its pages and its signatures, each verified over the bytes that its /ByteRange names. "
          "Files with cross-reference tables or streams, object streams, incremental updates, and RC4, "
          "AES-128 or AES-256 encryption with an empty user password are read; damaged files are not "
          "repaired. Whether a signer deserves trust, or its certificate is in date or revoked, is not "
          "judged.")
      .logProperties()
      .uncommonOptions()
      .topic("Loading")
      .status("LoadFile", &C::LoadFile, {"path"})
      .failureReleases(&C::unload)
      .doc(
          "Drops the document loaded before, then loads the PDF file at `path` and finds its signature "
          "fields; "
          "false, with no document loaded, when it cannot be read or is no PDF that can be loaded, with the "
          "reason in `LastErrorText`.")
      .status("LoadBd", &C::LoadBd, {"data"})
      .failureReleases(&C::unload)
      .doc(
          "Loads the PDF held in `data`, which stays as it is; false, with no document loaded, as for "
          "`LoadFile`.")
      .property("NumPages", &C::get_NumPages)
      .doc(
          "The number of pages of the loaded document. Of a page tree that loops or repeats a node, the "
          "pages that it reaches count, each once, and `LastErrorText` says so; 0 when no document is "
          "loaded or its page tree cannot be read.")
      .topic("Signatures")
      .property("NumSignatures", &C::get_NumSignatures)
      .doc("The number of signed signature fields of the loaded document, in the order of the form's fields.")
      .status("VerifySignature", &C::VerifySignature, {"index", "json"})
      .doc(
          "Verifies signature `index`, from 0: the /ByteRange must cover the whole revision that it signs "
          "except this signature's own /Contents, and the signature must verify over those bytes. `json` "
          "receives \"validated\", \"signatureDictionary\" and the verifier's report, also on failure. A "
          "later change of the document is noted in `LastErrorText` and leaves the verdict on the revision "
          "signed. Trust, expiry and revocation are not judged. The result is the answer, and "
          "`LastMethodSuccess` is the result: false when the signature does not verify, as when it cannot "
          "be checked (no such signature, contents that do not parse).\n"
          "@param json emptied, then filled with the result")
      .status("GetSignerCert", &C::GetSignerCert, {"index", "cert"})
      .doc(
          "Loads into `cert` the certificate of the first signer of signature `index`, from 0, as its last "
          "`VerifySignature` found it, so that the caller can judge whether the signer deserves trust. False "
          "when the index is out of range, or the signature has not been verified or did not verify.\n"
          "@param cert receives the signer's certificate")
      .status("GetDss", &C::GetDss, {"json"})
      .doc(
          "Fills `json` with the document security store: \"/VRI\", \"/Certs\" (each certificate described, "
          "with its \"der\" in Base64 unless `UncommonOptions` has \"NoDssCertDer\"), \"/OCSPs\" (each reply "
          "described) and \"/CRLs\", as far as the store has them; an empty object when the document has "
          "none. False when the catalog cannot be read.\n"
          "@param json emptied, then filled")
      .topic("Signing")
      .status("SetSigningCert", &C::SetSigningCert, {"cert"})
      .failureReleases(&C::dropSigningCerts)
      .doc(
          "Makes `cert` the one signing certificate; its private key is the one attached to it or kept for "
          "it by the system. False when `cert` holds no certificate. A failure, or an argument of another "
          "class, leaves no signing certificate.")
      .status("SetSigningCert2", &C::SetSigningCert2, {"cert", "key"})
      .failureReleases(&C::dropSigningCerts)
      .doc(
          "Attaches `key` to `cert` and makes it the one signing certificate; false as for "
          "`SetSigningCert`. A failure, or an argument of another class, leaves no signing certificate.")
      .status("AddSigningCert", &C::AddSigningCert, {"cert"})
      .doc(
          "Adds `cert` after the signing certificate: it travels with the signature, as a member of the "
          "chain. False when `cert` holds no certificate.")
      .none("SetHttpObj", &C::SetHttpObj, {"http"})
      .doc(
          "Sends time-stamp requests through `http`, and OCSP and CRL requests with its connection settings "
          "but none of its credentials, since their URLs come from certificates.")
      .status("SetSignatureJpeg", &C::SetSignatureJpeg, {"jpeg"})
      .doc(
          "Keeps a copy of `jpeg` for the appearance of visible signatures whose \"appearance.image\" is not "
          "the name of a built-in image; its metadata are left out when it is embedded. Always true.")
      .status("SignPdf", &C::SignPdf, {"options", "path"}, withAsync)
      .doc(
          "Signs the loaded document and writes the signed file to `path`. The signature is visible unless "
          "\"invisibleSignature\" is true: a box of text lines (the signer's common name and the signing "
          "time "
          "for an empty \"appearance.text\" array) beside a JPEG or one of sixteen built-in images. The "
          "first signature of a document rewrites the whole file and certifies it (DocMDP, /P 2 unless "
          "\"docMDP.accessPermissions\" says otherwise); later ones are appended, after every earlier "
          "signature verified, and leave those valid; they also bring the document security store (/DSS) up "
          "to date with the certificates of the earlier signers' chains. The CMS is RSASSA-PSS with SHA-256 "
          "unless "
          "\"signingAlgorithm\" holds \"pkcs\", or ECDSA for an EC key. An encrypted document stays "
          "encrypted. False, with no file written, when there is no signing certificate, an earlier "
          "signature is invalid or its certificate expired, the page does not exist, an image is asked "
          "for and none can be drawn, or with \"ltvOcsp\" a signing certificate is revoked or its OCSP "
          "responder gives no good answer that can be believed. \"ltvOcsp\" puts the OCSP replies and CRLs "
          "of "
          "the signing certificates into the signature.\n"
          "@param options \"page\" (from 1), \"reason\", \"location\", \"contactInfo\", "
          "\"legalAttestation\", \"sigTextLabel\", \"signingAlgorithm\", \"hashAlgorithm\", "
          "\"embedCertChain\", \"includeRootCert\", \"docMDP.add\", \"docMDP.accessPermissions\", "
          "\"annotReadOnly\", \"annotLockedContents\", \"lockAfterSigning\", \"lockSigAfterSigning\", "
          "\"invisibleSignature\", \"ltvOcsp\", \"appearance.fillUnsignedSignatureField\" (sign the first "
          "empty "
          "signature field, on its page, instead of adding one), \"appearance.x\" (points, or left, right, "
          "middle, after), \"appearance.y\" (points, or top, bottom, under, after), \"appearance.margin_x\", "
          "\"appearance.margin_y\", \"appearance.width\" and \"appearance.height\" (points, or auto), "
          "\"appearance.fontScale\", \"appearance.text\" (an array of lines with keywords such as cert_cn, "
          "cert_dn, cert_email, current_dt and current_timestamp_gmt), \"appearance.image\", "
          "\"appearance.imagePlacement\" (left, right, center), \"appearance.imageOpacity\" (percent); the "
          "rest are the signed attributes of the CMS");
}

}  // namespace quorvan::js
