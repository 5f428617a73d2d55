/*
 * Exposes ClsCert to scripts as the class `Cert`, through one chain of builder calls on the module
 * passed in. An entry opens with a call for its kind of result, such as status, text, object,
 * bytes or property, which pairs a script name with a C++ member; the failureReleases and doc
 * calls after it refine that entry until the next one opens. The bound members work on the state
 * of one object: a load fills it, the properties, checks and exports read it, and a failed load
 * clears it through the named release method. A script therefore loads first, then adds a vault or
 * key, then asks for issuers, trust or a PFX.
 */
#include "basics/cls_bin_data.h"
#include "basics/cls_date_time.h"
#include "js/frame/check_rules.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"

namespace quorvan::js {

// Registers members and touches no certificate itself. The body is a single expression in which
// each call acts on what the previous one returned, so a semicolon belongs only at the end, and a
// doc or failureReleases line must move together with its entry. The compiler checks that a member
// pointer exists but not that the string beside it fits: "IssuerO" paired with get_IssuerOU could
// compile and hand scripts the wrong field. Argument names go by position as well: ExportToPfxBd
// has `out` last while ExportToPfxFile has `path` first, so one list cannot be copied to the
// other.
void defineCert(Module& module) {
  using C = ClsCert;
  // The release method depends on what must survive a failure. Most loaders name unload;
  // SetFromEncoded names releaseCertificate, because certificates known earlier stay as possible
  // issuers; SetPrivateKeyPem names dropPrivateKey, so the certificate itself stays. CheckRevoked
  // and CheckSmartCardPin use signedCount because they can answer -1. SignatureVerified and
  // VerifySignature bind the same method, so a change to it shows in both. IntendedKeyUsage is a
  // bit mask: digitalSignature with keyEncipherment gives 0x80 + 0x20 = 0xA0, or 160. In the
  // SubjectDN text `\\0A` needs both backslashes, since `\0A` would put a NUL into the literal.
  module.plainClass<C>("Cert")
      .doc(
          "One X.509 certificate, perhaps with its private key: loading it, reading its fields, exporting "
          "it, "
          "and finding its issuers, chain and trust. Properties read empty, 0 or false while none is loaded.")
      .logProperties()
      .loadTaskResult()
      .topic("Loading")
      .status("LoadFromFile", &C::LoadFromFile, {"path"})
      .failureReleases(&C::unload)
      .doc(
          "Loads the certificate in the file at `path`: DER, PEM, base64, or a PKCS #7 bag whose other "
          "certificates become known issuers; false when none is found.")
      .status("LoadPem", &C::LoadPem, {"pem"})
      .failureReleases(&C::unload)
      .doc("Loads the first certificate of a PEM text; false when it has none.")
      .status("LoadFromBase64", &C::LoadFromBase64, {"encodedCert"})
      .failureReleases(&C::unload)
      .doc("Loads a certificate from its DER in base64, or from PEM; false when it does not parse.")
      .status("LoadFromBinary", &C::LoadFromBinary, {"data"})
      .failureReleases(&C::unload)
      .doc(
          "Loads a certificate from its DER, or any form that `LoadFromFile` reads; false when it does not "
          "parse.")
      .status("LoadFromBd", &C::LoadFromBd, {"data"})
      .failureReleases(&C::unload)
      .doc("The same with the bytes of `data`.")
      .status("SetFromEncoded", &C::SetFromEncoded, {"encodedCert"})
      .failureReleases(&C::releaseCertificate)
      .doc(
          "Loads a certificate from base64 or PEM, and keeps the certificates known before as possible "
          "issuers; "
          "false when it does not parse.")
      .status("LoadPfxFile", &C::LoadPfxFile, {"path", "password"})
      .failureReleases(&C::unload)
      .doc(
          "Loads the certificate that has a private key from a PFX file, with that key; the other "
          "certificates "
          "become known issuers. False for a wrong password or a PFX without a matching key.")
      .status("LoadPfxData", &C::LoadPfxData, {"data", "password"})
      .failureReleases(&C::unload)
      .doc("The same with a PFX in memory.")
      .status("LoadPfxBd", &C::LoadPfxBd, {"data", "password"})
      .failureReleases(&C::unload)
      .doc("The same with the bytes of `data`.")
      .status("LoadFromSmartcard", &C::LoadFromSmartcard, {"preferredCsp"})
      .doc(
          "Always false: smart cards are not supported. The certificate held stays, as it does whenever no "
          "card's certificate is read, refused for a NUL too.")
      .status("UseCertVault", &C::UseCertVault, {"vault"})
      .doc(
          "Adds the certificates and keys of `vault` to those searched for issuers and keys. Each load but "
          "`SetFromEncoded` forgets them, so call it after loading.")
      .topic("Finding in the stores")
      .status("LoadByCommonName", &C::LoadByCommonName, {"commonName"})
      .failureReleases(&C::unload)
      .doc(
          "Loads the certificate of the stores (docs/certificates.md) whose subject CN is `commonName`, one "
          "with a key first; false when none matches.")
      .status("LoadByEmailAddress", &C::LoadByEmailAddress, {"emailAddress"})
      .failureReleases(&C::unload)
      .doc("Loads the certificate of the stores for `emailAddress`; false when none matches.")
      .status("LoadByIssuerAndSerialNumber", &C::LoadByIssuerAndSerialNumber, {"issuerCN", "serialNumber"})
      .failureReleases(&C::unload)
      .doc(
          "Loads the certificate of the stores with that issuer and serial number; false when none matches.\n"
          "@param issuerCN The issuer's CN or whole DN.\n"
          "@param serialNumber In hex.")
      .status("LoadBySubjectOid", &C::LoadBySubjectOid, {"oid", "value"})
      .failureReleases(&C::unload)
      .doc(
          "Loads the certificate of the stores whose subject has `value` under the attribute `oid`; false "
          "when none matches.")
      .status("LoadByThumbprint", &C::LoadByThumbprint, {"hash", "encoding"})
      .failureReleases(&C::unload)
      .doc(
          "Loads the certificate of the stores whose SHA-1 or MD5 thumbprint is `hash`; false, with no "
          "certificate, when none matches; false, changing nothing, when `hash` is not 20 or 16 bytes.\n"
          "@param encoding The encoding of `hash`, such as \"hex\" or \"base64\".")
      .topic("Subject")
      .property("SubjectDN", &C::get_SubjectDN)
      .doc(
          "The subject's distinguished name, such as \"C=US, O=\"Example, Inc.\", "
          "CN=example.com\": its RDNs in the certificate's order joined by \", \" and the "
          "attributes of a multi-valued RDN by \" + \". A value is written in double quotes where "
          "it holds , + \" \\ ; < > or a control character, or begins with '#', or begins or ends "
          "with a blank; inside the quotes \" and \\ have a backslash before them, and a control "
          "character is a backslash and two hexadecimal digits (\\0A). The members that read a "
          "name as text take this form and RFC 4514's; XML signatures write RFC 4514's.")
      .property("SubjectCN", &C::get_SubjectCN)
      .doc(
          "The subject's common name; empty when it has none, null with `LastMethodSuccess` false (and "
          "logged) when its value is not text of its string type, which `SubjectDN` shows as '#' and the "
          "hexadecimal of its DER. The other parts of the subject and the issuer read in the same way.")
      .property("SubjectO", &C::get_SubjectO)
      .doc("The subject's organization.")
      .property("SubjectOU", &C::get_SubjectOU)
      .doc("The subject's organizational unit.")
      .property("SubjectL", &C::get_SubjectL)
      .doc("The subject's locality.")
      .property("SubjectS", &C::get_SubjectS)
      .doc("The subject's state or province.")
      .property("SubjectC", &C::get_SubjectC)
      .doc("The subject's country code.")
      .property("SubjectE", &C::get_SubjectE)
      .doc("The subject's email address attribute.")
      .property("Rfc822Name", &C::get_Rfc822Name)
      .doc("The email addresses among the subject alternative names, separated by commas.")
      .property("SubjectAlternativeName", &C::get_SubjectAlternativeName)
      .doc(
          "The subject alternative names as XML: `rfc822Name`, `dnsName`, `uniformResourceIdentifier` and "
          "other names; IP addresses are not listed. Empty without the extension.")
      .text("GetSubjectPart", &C::GetSubjectPart, {"partNameOrOid"})
      .doc(
          "The value of one attribute of the subject, named as \"CN\", \"O\", \"serialNumber\"... or by its "
          "OID; "
          "null without a certificate.")
      .topic("Issuer")
      .property("IssuerDN", &C::get_IssuerDN)
      .doc("The issuer's distinguished name, in the quoted form of `SubjectDN`.")
      .property("IssuerCN", &C::get_IssuerCN)
      .doc("The issuer's common name, read as `SubjectCN` reads the subject's.")
      .property("IssuerO", &C::get_IssuerO)
      .doc("The issuer's organization.")
      .property("IssuerOU", &C::get_IssuerOU)
      .doc("The issuer's organizational unit.")
      .property("IssuerL", &C::get_IssuerL)
      .doc("The issuer's locality.")
      .property("IssuerS", &C::get_IssuerS)
      .doc("The issuer's state or province.")
      .property("IssuerC", &C::get_IssuerC)
      .doc("The issuer's country code.")
      .property("IssuerE", &C::get_IssuerE)
      .doc("The issuer's email address attribute.")
      .topic("Validity and use")
      .property("ValidFromStr", &C::get_ValidFromStr)
      .doc("The start of the validity in RFC 822 form, in GMT; the current time without a certificate.")
      .property("ValidToStr", &C::get_ValidToStr)
      .doc("The end of the validity in RFC 822 form, in GMT.")
      .object("GetValidFromDt", &C::GetValidFromDt)
      .doc("The start of the validity; the current time without a certificate.")
      .object("GetValidToDt", &C::GetValidToDt)
      .doc("The end of the validity; the current time without a certificate.")
      .property("Expired", &C::get_Expired)
      .doc("Whether now lies outside the validity: after its end, or before its start.")
      .property("IntendedKeyUsage", &C::get_IntendedKeyUsage)
      .doc(
          "The first byte of the key usage extension: 0x80 digitalSignature, 0x40 nonRepudiation, 0x20 "
          "keyEncipherment, 0x04 keyCertSign...; 0 without it.")
      .property("ExtendedKeyUsage", &C::get_ExtendedKeyUsage)
      .doc(
          "The purposes of the extended key usage that it knows, separated by commas: \"serverAuth\", "
          "\"clientAuth\", \"codeSigning\", \"emailProtection\", \"timeStamping\", \"OCSPSigning\".")
      .property("ForServerAuthentication", &C::get_ForServerAuthentication)
      .doc("Whether the extended key usage lists serverAuth.")
      .property("ForClientAuthentication", &C::get_ForClientAuthentication)
      .doc("Whether the extended key usage lists clientAuth.")
      .property("ForCodeSigning", &C::get_ForCodeSigning)
      .doc("Whether the extended key usage lists codeSigning.")
      .property("ForTimeStamping", &C::get_ForTimeStamping)
      .doc("Whether the extended key usage lists timeStamping.")
      .property("ForSecureEmail", &C::get_ForSecureEmail)
      .doc(
          "Whether it has an extended key usage that lists emailProtection, or one beside an email address "
          "in "
          "the subject.")
      .property("OcspUrl", &C::get_OcspUrl)
      .doc("The URL of the OCSP responder that the certificate names; empty when none.")
      .signedCount("CheckRevoked", &C::CheckRevoked)
      .doc(
          "Asks the OCSP responder that the certificate names: 0 good, 1 revoked, -1 when it cannot tell (no "
          "URL, no issuer, no answer, or one out of date or signed by neither the issuer nor its responder).")
      .property("Revoked", &C::get_Revoked)
      .doc("Always false: `CheckRevoked` asks.")
      .topic("Identifiers")
      .property("SerialNumber", &C::get_SerialNumber)
      .doc("The serial number in upper-case hex, keeping a leading 00 where the top bit is set.")
      .property("SerialDecimal", &C::get_SerialDecimal)
      .doc("The serial number in decimal.")
      .property("Sha1Thumbprint", &C::get_Sha1Thumbprint)
      .doc("The SHA-1 hash of the certificate's DER, in upper-case hex.")
      .property("SubjectKeyId", &C::get_SubjectKeyId)
      .doc("The subject key identifier in base64; empty without the extension.")
      .property("AuthorityKeyId", &C::get_AuthorityKeyId)
      .doc("The authority key identifier in base64; empty without the extension.")
      .property("CertVersion", &C::get_CertVersion)
      .doc("The version field as it is stored: 2 for an X.509 v3 certificate, 0 for v1.")
      .text("GetSpkiFingerprint", &C::GetSpkiFingerprint, {exact("hashAlg"), "encoding"})
      .doc(
          "The hash of the SubjectPublicKeyInfo, as HTTP public key pinning uses; null on failure.\n"
          "@param hashAlg Such as \"sha256\".\n"
          "@param encoding Such as \"base64\" or \"hex\".")
      .text("HashOf", &C::HashOf, {"part", exact("hashAlg"), "encoding"})
      .doc(
          "The hash of a part of the certificate, as OCSP requests use; null for an unknown part or hash, or "
          "an "
          "issuer that cannot be found.\n"
          "@param part \"SubjectDN\", \"IssuerDN\", \"SubjectPublicKey\" or \"IssuerPublicKey\".\n"
          "@param hashAlg Such as \"sha1\".\n"
          "@param encoding Such as \"hex\" or \"base64\".")
      .text("GetExtensionAsXml", &C::GetExtensionAsXml, {"oid"})
      .doc("The extension with the OID `oid`, such as \"2.5.29.17\", as XML; null when there is none.")
      .topic("Private key")
      .test("HasPrivateKey", &C::HasPrivateKey)
      .doc(
          "Whether the certificate's private key is at hand: attached, from a PFX or vault, or in a key "
          "container.")
      .status("SetPrivateKey", &C::SetPrivateKey, {"key"})
      .doc("Attaches `key` to the certificate; false when it is not the certificate's private key.")
      .status("SetPrivateKeyPem", &C::SetPrivateKeyPem, {"pem"})
      .failureReleases(&C::dropPrivateKey)
      .doc(
          "Attaches the private key in `pem`, without checking that it belongs to the certificate; false "
          "when it holds no private key, and the certificate then has none attached.")
      .object("ExportPrivateKey", &C::ExportPrivateKey)
      .doc("The private key; null when there is none, or its container says `Exportable: no`.")
      .text("GetPrivateKeyPem", &C::GetPrivateKeyPem)
      .doc(
          "The private key in unencrypted traditional PEM (\"BEGIN RSA PRIVATE KEY\"...); null when there is "
          "none.")
      .object("ExportPublicKey", &C::ExportPublicKey)
      .doc("The certificate's public key; null when it cannot be read.")
      .signedCount("CheckSmartCardPin", &C::CheckSmartCardPin)
      .doc("Always -1: smart cards are not supported.")
      .topic("Chain and trust")
      .property("SelfSigned", &C::get_SelfSigned)
      .doc("Whether the issuer's name equals the subject's; the signature is not checked.")
      .property("IsRoot", &C::get_IsRoot)
      .doc("The same as `SelfSigned`: only the two names are compared.")
      .property("SignatureVerified", &C::VerifySignature)
      .doc("The same as `VerifySignature()`.")
      .test("VerifySignature", &C::VerifySignature)
      .doc(
          "Whether each link of the chain up to a root verifies, ignoring dates. Until `TrustedRoots` are "
          "activated any self-signed root passes; the first answer is kept until another "
          "load." QUORVAN_ANSWER_RULE("no certificate loaded"))
      .property("TrustedRoot", &C::get_TrustedRoot)
      .doc(
          "Whether a path validates from the certificate to a trusted root (RFC 5280: signatures, dates, "
          "name "
          "constraints, critical extensions); the reason for false is in `LastErrorText`.")
      .object("FindIssuer", &C::FindIssuer)
      .doc(
          "The issuer's certificate, or this object when it is self-signed; null when the issuer is not "
          "known.")
      .object("GetCertChain", &C::GetCertChain)
      .doc("The chain from this certificate up as far as its issuers are known; null without a certificate.")
      .topic("Exporting")
      .text("GetEncoded", &C::GetEncoded)
      .doc("The certificate's DER in base64 on one line; null without a certificate.")
      .text("ExportCertPem", &C::ExportCertPem)
      .doc("The certificate in PEM; null without a certificate.")
      .status("ExportCertPemFile", &C::ExportCertPemFile, {"path"})
      .doc("Writes the certificate in PEM to the file at `path`; false on failure.")
      .bytes("ExportCertDer", &C::ExportCertDer)
      .doc("The certificate's DER; an empty Buffer without a certificate.")
      .status("ExportCertDerBd", &C::ExportCertDerBd, {"out"})
      .doc("Appends the certificate's DER to `out`; false without a certificate.")
      .status("ExportCertDerFile", &C::ExportCertDerFile, {"path"})
      .doc("Writes the certificate's DER to the file at `path`; false on failure.")
      .status("SaveToFile", &C::SaveToFile, {"path"})
      .doc("The same as `ExportCertDerFile`.")
      .text("ExportCertXml", &C::ExportCertXml)
      .doc("The certificate's fields as XML; null without a certificate.")
      .text("X509PKIPathv1", &C::X509PKIPathv1)
      .doc(
          "The certificate as a PkiPath of one (a DER sequence), in base64, as WS-Security uses; null "
          "without one.")
      .bytes("ExportToPfxData", &C::ExportToPfxData, {"password", "includeCertChain"})
      .doc(
          "A PFX of the certificate and its private key under `password`, with its known chain if "
          "`includeCertChain`; an empty Buffer when there is no exportable key.")
      .status("ExportToPfxBd", &C::ExportToPfxBd, {"password", "includeCertChain", "out"})
      .doc("Puts that PFX into `out`, replacing its bytes; false on failure.")
      .status("ExportToPfxFile", &C::ExportToPfxFile, {"path", "password", "includeCertChain"})
      .doc("Writes that PFX to the file at `path`, readable by its owner only; false on failure.")
      .status("PemFileToDerFile", &C::PemFileToDerFile, {"pemPath", "derPath"})
      .doc(
          "Writes the DER of the first PEM block of the file `pemPath` to `derPath`; false when it has "
          "none.");
}

}  // namespace quorvan::js
