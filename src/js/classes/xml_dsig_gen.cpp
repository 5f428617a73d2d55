/*
 * Exposes the creation of XML signatures to scripts by binding the members of ClsXmlDSigGen, with
 * their documentation, to the class name XmlDSigGen. An object first gathers settings: where the
 * signature goes, how SignedInfo and KeyInfo are written, which references and objects it holds,
 * and the key. CreateXmlDSig or CreateXmlDSigSb then applies all of this to a document given at
 * that moment. Much is therefore resolved only when signing, such as referenced ids, external
 * files and digest names, and a mistake in a setting can surface there instead of at the call that
 * made it.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/x509/cls_cert.h"
#include "xmldsig/cls_xml_dsig_gen.h"

namespace quorvan::js {

// The failureReleases calls make a failed key setter leave no earlier key behind, so that a script
// which ignores the false result cannot go on to sign with the old one. They cover an argument of
// the wrong class too, which is why SetX509Cert with such an argument drops the keys whatever
// usePrivateKey is. It names its own release member because the certificate has to go as well,
// while the other two setters release keys alone. The digestMethod argument is wrapped in exact in
// all the methods that take it, and a new reference method should follow them.
void defineXmlDSigGen(Module& module) {
  using C = ClsXmlDSigGen;
  // Bad values are met at different moments. SigLocationMod turns 5 into 0 silently, SigningAlg
  // throws at once and keeps its value, and an unknown digest name is accepted until signing
  // fails. Likewise AddSameDocRef can succeed for an id that the document lacks, and CreateXmlDSig
  // then returns null. For a SigLocation of "soap:Envelope|soap:Header", mode 0 puts the signature
  // inside the Header as its last child, 1 right after the Header and 2 right before it. A private
  // key takes precedence over an HMAC key, which signs only when no private key is set.
  module.plainClass<C>("XmlDSigGen")
      .doc(
          "Signs XML: adds references, objects and a key, then writes a Signature element into the document "
          "where `SigLocation` says, leaving the rest of the document byte for byte as it was.")
      .logProperties()
      .topic("Where the signature goes")
      .property("SigLocation", &C::get_SigLocation, &C::put_SigLocation)
      .doc(
          "The element that receives the signature, as the qualified names from the root down joined by "
          "'|', such as \"soap:Envelope|soap:Header\". The last element with that path is taken. Ignored "
          "when the document is empty: the signature is then the whole document.")
      .property("SigLocationMod", &C::get_SigLocationMod, &C::put_SigLocationMod)
      .doc(
          "0 (the default): the signature becomes the last child of the location element; 1: its next "
          "sibling; 2: its previous sibling. Other values store 0.")
      .property("SigNamespacePrefix", &C::get_SigNamespacePrefix, &C::put_SigNamespacePrefix)
      .doc("The prefix of the signature's elements, \"ds\" by default; empty for a default namespace.")
      .property("SigNamespaceUri", &C::get_SigNamespaceUri, &C::put_SigNamespaceUri)
      .doc("The namespace of the signature's elements, that of XML signatures by default.")
      .status("AddSignatureNamespace", &C::AddSignatureNamespace, {"prefix", "uri"})
      .doc(
          "Declares a namespace on the Signature element; the namespace of XML signatures sets "
          "`SigNamespacePrefix` instead.")
      .property("SigId", &C::get_SigId, &C::put_SigId)
      .doc("The Id attribute of the Signature element; none when empty.")
      .property("SigValueId", &C::get_SigValueId, &C::put_SigValueId)
      .doc("The Id attribute of SignatureValue; none when empty.")
      .property("Behaviors", &C::get_Behaviors, &C::put_Behaviors)
      .doc(
          "Keywords that change the output: \"SignExistingSignatures\" keeps signatures already in the "
          "document inside same-document digests (otherwise an XPath transform leaves them out), "
          "\"ForceAddEnvelopedSignatureTransform\", \"NoEnvelopedSignatureTransform\", "
          "\"TransformSignatureXPath\" and \"TransformSubtractSignature\" (an XPath or XPath Filter 2.0 "
          "transform that leaves out every signature, in place of the enveloped-signature transform), "
          "\"EmptyTypeAttrs\", \"AttributeSortingBug\" (attributes ordered by qualified name, as some "
          "verifiers expect); for XAdES objects \"KeepSigningTime\", \"LocalSigningTime\", "
          "\"FullLocalSigningTime\" (with milliseconds), \"SigningTimeAdjust-\" followed by seconds, and "
          "\"IssuerSerialHex\".")
      .topic("SignedInfo")
      .property("SignedInfoCanonAlg", &C::get_SignedInfoCanonAlg, &C::put_SignedInfoCanonAlg)
      .doc(
          "How SignedInfo is canonicalised: \"EXCL_C14N\" (the default), \"C14N\" or \"C14N_11\", each "
          "with \"_WithComments\" if wanted.")
      .property("SignedInfoPrefixList", &C::get_SignedInfoPrefixList, &C::put_SignedInfoPrefixList)
      .doc("The InclusiveNamespaces PrefixList of SignedInfo's exclusive canonicalisation; none when empty.")
      .property("SignedInfoDigestMethod", &C::get_SignedInfoDigestMethod, &C::put_SignedInfoDigestMethod)
      .doc(
          "The hash that is signed: \"sha256\" (the default, also when empty), \"sha1\", \"sha224\", "
          "\"sha384\", \"sha512\", \"md5\" or \"ripemd160\", named as `Crypt2.HashAlgorithm` names "
          "them. Any other name, and a hash that has no identifier for the key, fails the signing.")
      .property("SignedInfoId", &C::get_SignedInfoId, &C::put_SignedInfoId)
      .doc("The Id attribute of SignedInfo; none when empty.")
      .property("SigningAlg", &C::get_SigningAlg, &C::put_SigningAlg)
      .doc(
          "For RSA keys, kept as given, \"PKCS1-v1_5\" by default: "
          "\"PKCS1-V1_5\" or \"RSASSA-PKCS1-V1_5\" for PKCS #1 v1.5, \"RSASSA-PSS\" or \"PSS\" for PSS, in "
          "any case and "
          "with blanks around, the empty text for the default; any other name throws a RangeError that lists "
          "them and keeps the value. PSS is with MGF1.")
      .property("IncNamespacePrefix", &C::get_IncNamespacePrefix, &C::put_IncNamespacePrefix)
      .doc("The prefix of InclusiveNamespaces elements, \"ec\" by default.")
      .property("IncNamespaceUri", &C::get_IncNamespaceUri, &C::put_IncNamespaceUri)
      .doc("The namespace of InclusiveNamespaces elements, that of exclusive canonicalisation by default.")
      .topic("KeyInfo")
      .property("KeyInfoType", &C::get_KeyInfoType, &C::put_KeyInfoType)
      .doc(
          "What KeyInfo holds: \"KeyValue\" (the default), \"X509Data\", \"X509Data+KeyValue\", "
          "\"KeyName\", \"Custom\" (the text of `CustomKeyInfoXml`) or \"None\".")
      .property("X509Type", &C::get_X509Type, &C::put_X509Type)
      .doc(
          "What X509Data holds: \"Certificate\" (the default), \"IssuerSerial\", \"SubjectName\" or "
          "\"SKI\", several joined by '+'.")
      .property("CustomKeyInfoXml", &C::get_CustomKeyInfoXml, &C::put_CustomKeyInfoXml)
      .doc("The content of KeyInfo when `KeyInfoType` is \"Custom\", written as it stands.")
      .property("KeyInfoKeyName", &C::get_KeyInfoKeyName, &C::put_KeyInfoKeyName)
      .doc("A KeyName for KeyInfo; none when empty.")
      .property("KeyInfoId", &C::get_KeyInfoId, &C::put_KeyInfoId)
      .doc(
          "The Id attribute of KeyInfo, which `AddSameDocRef` (or `AddObjectRef`) may name to sign the "
          "KeyInfo, whether this is set before the reference is added or after; the id in force when "
          "signing counts.")
      .topic("References and objects")
      .status("AddSameDocRef", &C::AddSameDocRef,
              {"id", exact("digestMethod"), "canonMethod", "prefixList", "refType"})
      .doc(
          "Adds a Reference to the element of the document with Id `id`, or to the whole document when "
          "`id` is empty (\"_OMIT_\": the whole document, with no URI attribute). The element is found "
          "in the document as expanded, as the verifier finds it, so one that an internal entity brings is "
          "signed too. An `id` equal to `KeyInfoId` when signing references the KeyInfo instead. The "
          "signature fails when no element, or more than one, carries the id, or when only an element of "
          "the signature's own Object does, or one inside its KeyInfo, which the log says. `id` is written "
          "into the URI with its references kept and looked up as the verifier reads it, so \"o&amp;2\", "
          "\"o&#38;2\" and \"o&2\" all name the element with `Id=\"o&amp;2\"`. An `id` that refers to an "
          "entity XML does not define (`&name;`) is refused, false with nothing added.\n"
          "@param digestMethod The hash of the reference, named as `SignedInfoDigestMethod`; \"sha256\" when "
          "empty. Any other name fails the signing.\n"
          "@param canonMethod \"C14N\", \"C14N_11\" or \"EXCL_C14N\"; empty for none.\n"
          "@param prefixList The InclusiveNamespaces PrefixList of exclusive canonicalisation.\n"
          "@param refType The Type attribute; none when empty.")
      .status("AddObjectRef", &C::AddObjectRef,
              {"id", exact("digestMethod"), "canonMethod", "prefixList", "refType"})
      .doc(
          "Adds a Reference to the element with Id `id` inside one of the signature's objects. The signature "
          "fails when `id` is that of SignedInfo, one of its references, SignatureValue or an element that "
          "holds them (`SignedInfoId`, `SetRefIdAttr`, `SigValueId`, `SigId`), which cannot be digested "
          "before they are written. `id` is read as in `AddSameDocRef`, its references resolved. An `id` "
          "that "
          "refers to an entity XML does not define (`&name;`) is refused, false with nothing added.")
      .status("AddObject", &C::AddObject, {"id", "content", "mimeType", "encoding"})
      .doc(
          "Adds an Object element to the signature with `content` as its inner XML; a leading XML "
          "declaration is dropped. Empty attributes are not written. In a XAdES QualifyingProperties, "
          "signing fills in SigningTime and, for the certificate of `SetX509Cert`, the CertDigest and "
          "IssuerSerial or IssuerSerialV2 of the first Cert of SigningCertificate and SigningCertificateV2.")
      .status("AddEnvelopedRef", &C::AddEnvelopedRef,
              {"id", "content", exact("digestMethod"), "canonMethod", "refType"})
      .doc(
          "Adds an Object with Id `id` holding the builder's text, and a Reference to it; `id` is written "
          "with its references kept and read as in `AddSameDocRef`, so the Reference names the Object."
          " An `id` that refers to an entity XML does not define (`&name;`) is refused, false with nothing "
          "added. Nor is the Object then.")
      .status("AddExternalFileRef", &C::AddExternalFileRef,
              {"uri", "localFilePath", exact("digestMethod"), "refType"})
      .doc(
          "Adds a Reference with URI `uri` to the bytes of the file at `localFilePath`, read when signing "
          "and only where a regular file stands (a pipe, a socket or a device fails the signing)."
          " An external `uri` names data outside the document: one that is empty or starts with \"#\" (white "
          "space aside) is refused, false with nothing added; `AddSameDocRef` and `AddObjectRef` sign what "
          "the document holds."
          " A `uri` is written with its references kept: one that refers to an entity XML does not define "
          "(`&name;` beside `&amp;`, `&lt;`, `&gt;`, `&quot;`, `&apos;` and character references) is "
          "refused, false with nothing added; a \"&\" of the URI itself is given as \"&amp;\".")
      .status("AddExternalTextRef", &C::AddExternalTextRef,
              {"uri", "content", "charset", "includeBom", exact("digestMethod"), "refType"})
      .doc(
          "Adds a Reference with URI `uri` to the builder's text encoded in `charset` (utf-8 when empty); "
          "false, with nothing added, when `charset` cannot carry the text."
          " An external `uri` names data outside the document: one that is empty or starts with \"#\" (white "
          "space aside) is refused, false with nothing added; `AddSameDocRef` and `AddObjectRef` sign what "
          "the document holds."
          " A `uri` is written with its references kept: one that refers to an entity XML does not define "
          "(`&name;` beside `&amp;`, `&lt;`, `&gt;`, `&quot;`, `&apos;` and character references) is "
          "refused, false with nothing added; a \"&\" of the URI itself is given as \"&amp;\".")
      .status("AddExternalBinaryRef", &C::AddExternalBinaryRef,
              {"uri", "data", exact("digestMethod"), "refType"})
      .doc(
          "Adds a Reference with URI `uri` to the bytes of `data`."
          " An external `uri` names data outside the document: one that is empty or starts with \"#\" (white "
          "space aside) is refused, false with nothing added; `AddSameDocRef` and `AddObjectRef` sign what "
          "the document holds."
          " A `uri` is written with its references kept: one that refers to an entity XML does not define "
          "(`&name;` beside `&amp;`, `&lt;`, `&gt;`, `&quot;`, `&apos;` and character references) is "
          "refused, false with nothing added; a \"&\" of the URI itself is given as \"&amp;\".")
      .status("AddExternalXmlRef", &C::AddExternalXmlRef,
              {"uri", "content", exact("digestMethod"), "canonMethod", "refType"})
      .doc(
          "Adds a Reference with URI `uri` to an XML text, canonicalised whole by `canonMethod` when given."
          " An external `uri` names data outside the document: one that is empty or starts with \"#\" (white "
          "space aside) is refused, false with nothing added; `AddSameDocRef` and `AddObjectRef` sign what "
          "the document holds."
          " A `uri` is written with its references kept: one that refers to an entity XML does not define "
          "(`&name;` beside `&amp;`, `&lt;`, `&gt;`, `&quot;`, `&apos;` and character references) is "
          "refused, false with nothing added; a \"&\" of the URI itself is given as \"&amp;\".")
      .status("SetRefIdAttr", &C::SetRefIdAttr, {"uri", "id"})
      .doc("Gives the Reference added with this URI or id the Id attribute `id`; false when there is none.")
      .topic("Keys")
      .status("SetPrivateKey", &C::SetPrivateKey, {"key"})
      .failureReleases(&C::releaseKeys)
      .doc(
          "Signs with `key`: RSA, ECDSA or DSA, in place of a key set before; false, with no private "
          "key left and no HMAC key either, when it is not a private key.")
      .status("SetX509Cert", &C::SetX509Cert, {"cert", "usePrivateKey"})
      .failureReleases(&C::releaseCertificateAndKeys)
      .doc(
          "Sets the certificate that X509Data describes, and signs with its private key when "
          "`usePrivateKey` is true; false when it has none. A failure leaves no certificate set; with "
          "`usePrivateKey` true it leaves no private key and no HMAC key either, as a failed "
          "`SetPrivateKey` does, and so does an argument of another class, whatever `usePrivateKey` is. "
          "With `usePrivateKey` false, a failure keeps the key set before.")
      .status("SetHmacKey", &C::SetHmacKey, {"key", "encoding"})
      .failureReleases(&C::releaseKeys)
      .doc(
          "Signs with HMAC under this key when no private key is set; the key set before is wiped first. "
          "False, with no HMAC key left and no private key either, when it is empty or does not "
          "decode.\n"
          "@param encoding How `key` is written: \"ascii\", \"hex\", \"base64\"...")
      .topic("Signing")
      .text("CreateXmlDSig", &C::CreateXmlDSig, {"xml"})
      .doc(
          "The signed document; null when `xml` is not well-formed, names an external DTD subset, refers to "
          "a parameter entity or to an entity whose text is not known here (as `XmlDSig.LoadSignature` "
          "refuses it), the location is not found, no element or more than one carries a referenced id (as "
          "the canonical form writes it), or no key is set.")
      .status("CreateXmlDSigSb", &C::CreateXmlDSigSb, {"builder"})
      .doc("As `CreateXmlDSig`, replacing the builder's text by the signed document; unchanged on failure.")
      .text("ConstructSignedInfo", &C::ConstructSignedInfo, {"builder"})
      .doc(
          "The canonical SignedInfo that signing the builder's text would sign; null on failure. It is made "
          "without the KeyInfo, so a reference to the KeyInfo (`KeyInfoId`) or to an element inside it "
          "(`CustomKeyInfoXml`) gives null, with a log line saying so; the signing methods sign such a "
          "reference.");
}

}  // namespace quorvan::js
