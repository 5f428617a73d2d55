/*
 * Exposes the verification of XML signatures to scripts by binding the members of ClsXmlDSig, with
 * their documentation, to the class name XmlDSig. The members share state, so they have an order
 * of use: a load fills the document and selects its first signature, Selector may move to another,
 * external data and a key or certificate vault are supplied, and then VerifySignature or
 * VerifyReferenceDigest gives the answer. RefFailReason afterwards explains the last reference
 * check. The two canonicalisation methods stand apart from this sequence, as they take their XML
 * as an argument.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "docmodel/xml/cls_xml.h"
#include "js/frame/module.h"
#include "pki/keys/cls_public_key.h"
#include "pki/x509/cls_xml_cert_vault.h"
#include "xmldsig/cls_xml_dsig.h"

namespace quorvan::js {

// The kind of registration tells how a result relates to LastMethodSuccess. Members bound with
// test return an answer and leave LastMethodSuccess true even when that answer is false, whereas
// for those bound with status it follows the result. VerifySignature is bound with status although
// its result is also an answer, so a signature that does not match sets LastMethodSuccess to
// false, while a differing digest in VerifyReferenceDigest does not. Changing one kind into the
// other would alter what scripts see. A failureReleases call belongs to the method before it and
// names the member that drops state when that method fails.
void defineXmlDSig(Module& module) {
  using C = ClsXmlDSig;
  // Selector is clamped, not refused: with three signatures loaded, setting 7 selects index 2 and
  // setting -1 selects index 0. A RefFailReason of 0 is no proof that a signature verified,
  // because VerifySignature checks the key first and, when no key fits, returns false with 0
  // before it digests a reference. The setters of external data take indexes 0 to 100, so 101
  // returns false with LastMethodSuccess still true, and a script must look at the result itself.
  // A failed SetPublicKey or SetHmacKey does not fall back to the keys of KeyInfo; nothing
  // verifies until a key is set.
  module.plainClass<C>("XmlDSig")
      .doc(
          "Verifies the XML signatures of a document: its references' digests and the signature over "
          "SignedInfo, with RSA (PKCS #1 v1.5 and PSS), ECDSA, DSA or HMAC. Also gives canonical XML on "
          "request. It judges no trust: without `SetPublicKey` any key that KeyInfo holds may verify.")
      .logProperties()
      .topic("Loading")
      .status("LoadSignature", &C::LoadSignature, {"xml"})
      .failureReleases(&C::unload)
      .doc(
          "Loads a document that holds one or more signatures, and selects the first; false when it is not "
          "well-formed, when its DOCTYPE names an external subset, which is never fetched, when its DTD "
          "refers to a parameter entity, and when its document element refers to an entity whose text is not "
          "known here: an external one, which is never fetched, or one that no internal declaration gives. A "
          "document without signatures loads, with `NumSignatures` 0.")
      .status("LoadSignatureBd", &C::LoadSignatureBd, {"data"})
      .failureReleases(&C::unload)
      .doc(
          "As `LoadSignature`, with the document's bytes, whose BOM or XML declaration names their "
          "encoding; false too when the declaration names an encoding that is not known, or one of another "
          "width or byte order than the BOM or the zero bytes of UTF-16 and UTF-32 show (UTF-8 declared over "
          "UTF-16 is read as UTF-16), and when the bytes are not text in their encoding, as "
          "`Xml.LoadXmlFile` "
          "says.")
      .status("LoadSignatureSb", &C::LoadSignatureSb, {"builder"})
      .failureReleases(&C::unload)
      .doc("As `LoadSignature`, with the text of `builder`.")
      .property("NumSignatures", &C::get_NumSignatures)
      .doc("The number of signatures in the loaded document, the shallowest first, then in document order.")
      .property("Selector", &C::get_Selector, &C::put_Selector)
      .doc(
          "The index of the signature that the other members work on, from 0; a value out of range is "
          "taken to the nearest end.")
      .topic("References")
      .property("NumReferences", &C::get_NumReferences)
      .doc("The number of Reference elements in the selected signature's SignedInfo; 0 without one.")
      .text("ReferenceUri", &C::ReferenceUri, {"index"})
      .doc(
          "The value of the URI attribute of Reference `index` (from 0) as the verifier reads it: its "
          "character and entity references resolved (\"a&amp;b\" reads \"a&b\"), the default that the "
          "document's DTD gives when the Reference has none, blanks collapsed as its declared type asks; "
          "empty when it has none; null when there is no such Reference.")
      .test("IsReferenceExternal", &C::IsReferenceExternal, {"index"})
      .doc(
          "Whether Reference `index` points outside the document: its URI is not empty and not \"#...\"; "
          "false when the selected signature has no such Reference. The result is the answer: "
          "`LastMethodSuccess` stays true whatever it is.")
      .test("SetRefDataBd", &C::SetRefDataBd, {"index", "data"})
      .doc(
          "Gives the bytes that external Reference `index` (0 to 100) of the selected signature covers; "
          "false for another index, with `LastMethodSuccess` true, as it always is after this call.")
      .test("SetRefDataFile", &C::SetRefDataFile, {"index", "path"})
      .doc(
          "Names the file whose content external Reference `index` (0 to 100) covers; false for another "
          "index, with `LastMethodSuccess` true, as it always is after this call. The file is read when the "
          "digest is checked, and only where a regular file stands: a pipe, a socket or a device fails it.")
      .test("SetRefDataSb", &C::SetRefDataSb, {"index", "builder", "charset"})
      .doc(
          "Gives the text that external Reference `index` (0 to 100) covers, encoded in `charset` (empty "
          "for windows-1252); false for another index, and when the charset cannot carry the text (which "
          "`LastErrorText` names, the Reference keeping what it had), with `LastMethodSuccess` true, as it "
          "always is after this call.")
      .property("ExternalRefDirs", &C::get_ExternalRefDirs, &C::put_ExternalRefDirs)
      .doc(
          "Directories, separated by ';', in which the file that an external Reference names is looked "
          "for when no data was given. A name that climbs out of them is not found, and only a regular file "
          "is read there: a pipe, a socket or a device fails the Reference.")
      .property("IgnoreExternalRefs", &C::get_IgnoreExternalRefs, &C::put_IgnoreExternalRefs)
      .doc(
          "When true, `VerifySignature` passes over an external Reference that has no data instead of "
          "failing. False by default.")
      .property("RefFailReason", &C::get_RefFailReason)
      .doc(
          "Why the last reference check failed: 0 it matched, 1 the digest differs, 2 an external "
          "Reference has no data, 3 there is no such Reference, 4 the signature to take out was not found, "
          "5 the data could not be canonicalised (also when no element, or more than one, has the "
          "referenced id as the canonical form writes it: references expanded, DTD defaults added, blanks "
          "normalised by the attribute's declared type), 99 anything else.")
      .test("VerifyReferenceDigest", &C::VerifyReferenceDigest, {"index"})
      .doc(
          "Whether the digest of Reference `index` matches the data it covers; `RefFailReason` says why "
          "not. The result is the answer: `LastMethodSuccess` stays true whatever it is, for a digest that "
          "differs as when none can be computed (no signature, no such reference, data that cannot be "
          "read); `RefFailReason` tells them apart.")
      .topic("Keys and verifying")
      .status("SetPublicKey", &C::SetPublicKey, {"key"})
      .failureReleases(&C::releaseKeys)
      .doc(
          "Makes `key` the only key that may verify the signature, in place of one set before, an HMAC key "
          "included; false, with none set, when it is empty. After a failed or refused set no signature "
          "verifies, by a KeyInfo key neither, until a key is set.")
      .status("SetHmacKey", &C::SetHmacKey, {"key", "encoding"})
      .failureReleases(&C::releaseKeys)
      .doc(
          "Sets the key of HMAC signatures, after which no other kind of signature verifies; the key set "
          "before, of either kind, is wiped first. False, with no key left, when "
          "it is empty or does not decode; then no signature verifies until a key is set.\n"
          "@param encoding How `key` is written: \"ascii\", \"hex\", \"base64\"...")
      .object("GetPublicKey", &C::GetPublicKey)
      .doc(
          "After a successful `VerifySignature`, the key that verified; before, the first key that the "
          "selected signature's KeyInfo holds. Null when there is none.")
      .status("GetCerts", &C::GetCerts, {"certs"})
      .doc(
          "Appends, in Base64, the certificates of the selected signature's KeyInfo, after a successful "
          "`VerifySignature` the one whose key verified first; false when there are none.")
      .status("UseCertVault", &C::UseCertVault, {"vault"})
      .doc(
          "Lets the certificates of `vault` be found when KeyInfo names a certificate by issuer and serial "
          "number, subject name or SKI instead of holding it.")
      .object("GetKeyInfo", &C::GetKeyInfo)
      .doc("The selected signature's KeyInfo element; null when it has none.")
      .status("VerifySignature", &C::VerifySignature, {"verifyReferenceDigests"})
      .doc(
          "Whether the selected signature verifies: the signature over SignedInfo, with the key of "
          "`SetPublicKey` or `SetHmacKey` if one was set, else with a key or certificate of KeyInfo, and "
          "then each reference's digest when `verifyReferenceDigests` is true. A signature that no such key "
          "made is false before any reference is digested, with `RefFailReason` 0. The result is the answer, "
          "and `LastMethodSuccess` is the result: false when the signature or a digest does not match, as "
          "when it cannot be checked (none loaded, no key, a digest that cannot be computed).")
      .topic("Canonical XML")
      .text("CanonicalizeXml", &C::CanonicalizeXml, {"xml", "version", "withComments"})
      .doc(
          "The canonical form of the whole document `xml`; null when it is not well-formed, names an "
          "external DTD subset, refers to an entity its DTD does not declare or to a parameter entity, or "
          "expands entities deeper than 64 levels or by more than 64 MiB. "
          "An entity whose replacement holds markup stands for that markup.\n"
          "@param version \"EXCL_C14N\" (in any case) for Exclusive XML Canonicalization; anything else, "
          "such as \"C14N\", for Canonical XML 1.0.\n"
          "@param withComments Whether comments are kept.")
      .text("CanonicalizeFragment", &C::CanonicalizeFragment,
            {"xml", "fragmentId", "version", "prefixList", "withComments"})
      .doc(
          "The canonical form of the element of `xml` whose Id (in any case, with any prefix) or "
          "AssertionID attribute equals `fragmentId`, with its content, as it stands in the document: the "
          "namespaces in scope and, for Canonical XML 1.0, the inherited xml: attributes are carried onto "
          "it. The element is found as a signature's Reference finds it: by the id as the canonical form "
          "writes it, its references and entities resolved, a default of the DTD included and blanks "
          "collapsed as its declared type asks. "
          "An empty `fragmentId` means the whole document. Null when no element carries the id, when two "
          "do, or when the document is not well-formed.\n"
          "@param version \"EXCL_C14N\" (in any case) for Exclusive XML Canonicalization; anything else for "
          "Canonical XML 1.0.\n"
          "@param prefixList The InclusiveNamespaces PrefixList of exclusive canonicalisation, prefixes "
          "separated by spaces, \"#default\" for the default namespace; ignored for Canonical XML 1.0.\n"
          "@param withComments Whether comments are kept.");
}

}  // namespace quorvan::js
