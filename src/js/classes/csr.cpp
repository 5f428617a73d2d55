/*
 * Registers the certificate request class with the script module, tying each script name to a
 * member function of ClsCsr and attaching its help text. The parsing, signing and checking happen
 * in ClsCsr; here the code fixes the names, the kind of each result and the argument names. A
 * request comes about in two ways: subject fields and alternative names are set and a Gen call
 * signs them, or LoadCsrPem reads a finished one. VerifyCsr and GetPublicKey then work on that
 * stored request, so they need one of these two steps first.
 */
#include "basics/cls_bin_data.h"
#include "js/frame/check_rules.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/x509/cls_csr.h"

namespace quorvan::js {

// Adds the class to the module passed in by reference and returns nothing, so the registration
// lives on in that module. The alias C keeps the member pointers short; a getter and setter pair
// makes a property that can be written, and a lone getter, as used for read-only values elsewhere,
// would make it read-only.
void defineCsr(Module& module) {
  using C = ClsCsr;
  module.plainClass<C>("Csr")
      .doc(
          "A certificate signing request (PKCS #10): its subject and alternative names, signed with an RSA "
          "or EC private key, or loaded from PEM to read and verify.")
      .logProperties()
      .topic("The subject")
      .property("CommonName", &C::get_CommonName, &C::put_CommonName)
      .doc(
          "The subject's CN, written as UTF8String; empty when absent. Setting empty or white space removes "
          "it.")
      .property("Company", &C::get_Company, &C::put_Company)
      .doc("The subject's O, as UTF8String; empty when absent, and removed by setting it empty.")
      .property("CompanyDivision", &C::get_CompanyDivision, &C::put_CompanyDivision)
      .doc("The subject's OU, as UTF8String; empty when absent, and removed by setting it empty.")
      .property("Locality", &C::get_Locality, &C::put_Locality)
      .doc("The subject's L, as UTF8String; empty when absent, and removed by setting it empty.")
      .property("State", &C::get_State, &C::put_State)
      .doc("The subject's ST, as UTF8String; empty when absent, and removed by setting it empty.")
      .property("Country", &C::get_Country, &C::put_Country)
      .doc(
          "The subject's C, such as \"DE\", as PrintableString; empty when absent. A value with a "
          "character that PrintableString lacks (other than A-Z a-z 0-9 space ' ( ) + , - . / : = ?) throws "
          "a "
          "`RangeError` and the property keeps its value.")
      .property("EmailAddress", &C::get_EmailAddress, &C::put_EmailAddress)
      .doc(
          "The subject's emailAddress, as IA5String; empty when absent. A value with a character outside "
          "ASCII throws a `RangeError` and the property keeps its value.")
      .status("SetSubjectField", &C::SetSubjectField, {"oid", "value", "asnType"})
      .doc(
          "Sets the subject attribute `oid`, such as \"2.5.4.5\", to `value`, or removes it when `value` is "
          "white space; false for an OID that is not dotted numbers, and for a value with a character "
          "outside ASCII under IA5String, or outside A-Z a-z 0-9 space ' ( ) + , - . / : = ? under "
          "PrintableString.\n"
          "@param asnType \"IA5String\", \"PrintableString\", or anything else for UTF8String.")
      .text("GetSubjectField", &C::GetSubjectField, {"oid"})
      .doc(
          "The value of the subject attribute `oid`; failing that, the names of the requested extension "
          "`oid`, such as \"2.5.29.17\", joined by commas; null when there is neither.")
      .status("AddSan", &C::AddSan, {"sanType", "value"})
      .doc(
          "Adds a subject alternative name, requested as an extension when the CSR is made. A value that "
          "does not fit its type fails there, not here.\n"
          "@param sanType \"dnsName\" (for any name it does not know), \"rfc822Name\", \"ipAddress\", "
          "\"uniformResourceIndicator\", \"directoryName\", \"registeredID\", \"otherName\"...")
      .topic("Signing")
      .property("HashAlgorithm", &C::get_HashAlgorithm, &C::put_HashAlgorithm)
      .doc(
          "The hash of the signature: \"SHA256\" (the default), \"SHA384\" or \"SHA512\"; \"SHA1\" too for "
          "RSA. Another hash, such as \"MD5\", means SHA-256; a name that is no hash's whole name, such as "
          "\"sha256foo\", makes `GenCsrPem` and `GenCsrBd` fail.")
      .property("PssPadding", &C::get_PssPadding, &C::put_PssPadding)
      .doc("Whether an RSA key signs with RSASSA-PSS rather than PKCS #1 v1.5; false by default.")
      .property("MgfHashAlg", &C::get_MgfHashAlg, &C::put_MgfHashAlg)
      .doc("The hash of PSS's mask function, named as `HashAlgorithm`; \"SHA256\" by default.")
      .text("GenCsrPem", &C::GenCsrPem, {"key"})
      .doc(
          "Signs the request with the RSA or EC private key `key` and gives it in PEM (\"BEGIN CERTIFICATE "
          "REQUEST\"); null for another kind of key, or a name that does not fit its type.")
      .status("GenCsrBd", &C::GenCsrBd, {"key", "out"})
      .doc("As `GenCsrPem`, with the request's DER in `out`, which is emptied first; false on failure.")
      .topic("Loading and verifying")
      .status("LoadCsrPem", &C::LoadCsrPem, {"pem"})
      .doc(
          "Loads the first \"CERTIFICATE REQUEST\" block of `pem`; false, with the request kept, when there "
          "is none or it does not parse. The names of `AddSan` are kept too.")
      .status("VerifyCsr", &C::VerifyCsr)
      .doc("Whether the request's signature verifies with its own public key." QUORVAN_STORED_RULE(
          "none loaded or made, or a field changed since"))
      .status("GetPublicKey", &C::GetPublicKey, {"out"})
      .doc("Puts the request's public key in `out`; false when no request was loaded or made.");
}

}  // namespace quorvan::js
