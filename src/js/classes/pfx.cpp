/*
 * Publishes ClsPfx to scripts as the class "Pfx", which reads, builds, converts and saves PKCS #12
 * containers. Content comes in through a load, which replaces what was held, or through AddCert
 * and AddPrivateKey, which add to it; it goes out as PFX bytes, PEM text or a JavaKeyStore. The
 * three encryption properties are state shared by both directions: a load overwrites them with
 * what the file used, and the saving entries take their ciphers from them. UseCertVault widens the
 * search for issuers, so it has to come before the calls that need a chain completed from the
 * vault.
 */
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"

namespace quorvan::js {

// Settings for saving belong after the load and before ToFile, ToBinary or ToEncodedString, since
// loading resets AlgorithmId, Pbes2CryptAlg and Pbes2HmacAlg. With nothing loaded or set,
// certificates are saved under triple DES, but keys under PBES2 with aes256-cbc and
// hmacWithSha256. Setting AlgorithmId to "pbes2" moves the certificates to that scheme as well;
// setting it to the triple DES name, even though that is already its default value, moves the keys
// to triple DES. A refused name throws and leaves the property as it was, so a caller that catches
// the error still saves under the earlier choice.
void definePfx(Module& module) {
  using C = ClsPfx;
  // Each of the four loads names unload, because a load replaces the content and a failed one must
  // leave nothing. In the bag attribute entries forPrivateKey picks which numbering index refers
  // to: index 0 means the first key or the first certificate. GetSafeBagAttr gives a localKeyId in
  // decimal, so pass "decimal" when handing it to FindCertByLocalKeyId: the single byte 0x10 comes
  // back as "16", which read as hex would look for 0x16. Argument order changes with direction
  // too: LoadPfxFile takes path then password, ToFile takes password then path.
  module.plainClass<C>("Pfx")
      .doc(
          "A PKCS #12 (.pfx, .p12) container of private keys and certificates: reading one, building one, "
          "and converting it to PEM or JKS. The certificates it hands out find their issuers among its own.")
      .logProperties()
      .uncommonOptions()
      .topic("Loading")
      .status("LoadPfxFile", &C::LoadPfxFile, {"path", "password"})
      .failureReleases(&C::unload)
      .doc(
          "Replaces the content with the PFX file at `path`; false, leaving nothing, when it cannot be read, "
          "is damaged, or `password` is wrong.")
      .status("LoadPfxBytes", &C::LoadPfxBytes, {"pfxData", "password"})
      .failureReleases(&C::unload)
      .doc("The same with a PFX in memory.")
      .status("LoadPfxEncoded", &C::LoadPfxEncoded, {"encodedData", "encoding", "password"})
      .failureReleases(&C::unload)
      .doc("The same with a PFX in `encoding`, such as \"base64\".")
      .status("LoadPem", &C::LoadPem, {"pemContent", "password"})
      .failureReleases(&C::unload)
      .doc(
          "Replaces the content with the private keys of a PEM text and their chains, which it must hold; "
          "`password` opens encrypted keys. False, leaving nothing, when the text does not load or holds no "
          "key, or a key lacks its certificate.")
      .status("UseCertVault", &C::UseCertVault, {"vault"})
      .doc("Adds the certificates of `vault` to those searched for issuers, as `AddCert` does for its chain.")
      .object("LastJsonData", &C::LastJsonData)
      .doc("Details of the last call as JSON.")
      .topic("Contents")
      .property("NumPrivateKeys", &C::get_NumPrivateKeys)
      .doc("The number of private keys.")
      .property("NumCerts", &C::get_NumCerts)
      .doc("The number of certificates.")
      .object("GetPrivateKey", &C::GetPrivateKey, {"index"})
      .doc("Private key `index`, from 0; null when there is none.")
      .object("GetCert", &C::GetCert, {"index"})
      .doc("Certificate `index`, from 0, with its private key when the PFX has it; null when there is none.")
      .object("FindCertByLocalKeyId", &C::FindCertByLocalKeyId, {"localKeyId", "encoding"})
      .doc(
          "The certificate whose \"localKeyId\" bag attribute is `localKeyId`; null when none has it.\n"
          "@param encoding The encoding of `localKeyId`: \"hex\", \"base64\" or \"decimal\".")
      .text("GetSafeBagAttr", &C::GetSafeBagAttr, {"forPrivateKey", "index", "attrName"})
      .doc(
          "An attribute of the bag of private key or certificate `index`; null when it is not set.\n@param "
          "attrName \"friendlyName\" (also \"keyName\"), \"storageProvider\", or \"localKeyId\" in decimal.")
      .status("SetSafeBagAttr", &C::SetSafeBagAttr, {"forPrivateKey", "index", "name", "value", "encoding"})
      .doc(
          "Sets an attribute of the bag of private key or certificate `index`; false for an unknown "
          "name.\n@param name \"friendlyName\", \"storageProvider\", \"localKeyId\", or \"enhancedKeyUsage\" "
          "with OIDs separated by commas.\n@param encoding The encoding of a \"localKeyId\" value, such as "
          "\"hex\".")
      .topic("Adding")
      .status("AddCert", &C::AddCert, {"cert", "includeChain"})
      .doc(
          "Adds the certificate's private key with the certificate, and with `includeChain` its issuers as "
          "far as known; false when it has no private key.")
      .status("AddPrivateKey", &C::AddPrivateKey, {"key", "chain"})
      .doc(
          "Adds `key` with the certificates of `chain`, its own first; false when the key does not match the "
          "first.")
      .topic("Saving")
      .property("AlgorithmId", &C::get_AlgorithmId, &C::put_AlgorithmId)
      .doc(
          "How the certificates are encrypted when saved: \"pbeWithSHAAnd3_KeyTripleDES_CBC\" (also spelt "
          "\"pbeWithSHAAnd3-KeyTripleDES-CBC\") by default, or \"pbes2\" for `Pbes2CryptAlg` and "
          "`Pbes2HmacAlg`, in any case. The keys are shrouded under PBES2 with those two, unless a caller "
          "sets this, which then covers the keys too (triple DES for systems that read no PBES2). Any other "
          "name throws a RangeError that lists these, and the property keeps its value. Loading sets it to "
          "what the file's keys used, the OID of a scheme that is only read included; keys that were under "
          "another scheme are then saved under PBES2.")
      .property("Pbes2CryptAlg", &C::get_Pbes2CryptAlg, &C::put_Pbes2CryptAlg)
      .doc(
          "The cipher of PBES2: \"aes256-cbc\" by default, or another of \"aes128\", \"aes-128\", "
          "\"aes128-cbc\", \"aes-128-cbc\", the same for 192 and 256, \"3des\", \"des3\", \"3des-cbc\" or "
          "\"des-ede3-cbc\", in any case. Any other name "
          "throws a RangeError that lists them, and the property keeps its value. Loading sets it to the "
          "cipher of the file's keys; one that is only read, such as \"des-cbc\", saves as \"aes256-cbc\".")
      .property("Pbes2HmacAlg", &C::get_Pbes2HmacAlg, &C::put_Pbes2HmacAlg)
      .doc(
          "The PRF of PBES2's key derivation: \"hmacWithSha256\" by default, or \"hmacWithSha1\", "
          "\"hmacWithSha224\", \"hmacWithSha384\" or \"hmacWithSha512\", also spelt \"hmacSha512\" or "
          "\"sha512\", in any case, with or without \"-\" and \"_\" (\"HMAC-SHA-512\"), or the dotted OID "
          "of one of these. Any other name or OID throws a RangeError "
          "that lists them, and the property keeps its value. Loading sets it to the PRF of the file's keys; "
          "one that is only read, such as \"hmacWithMd5\", saves as \"hmacWithSha256\".")
      .status("ToFile", &C::ToFile, {"password", "path"})
      .doc("Writes the PFX under `password` to `path`, readable by its owner only; false on failure.")
      .bytes("ToBinary", &C::ToBinary, {"password"})
      .doc("The PFX under `password`; an empty Buffer on failure.")
      .text("ToEncodedString", &C::ToEncodedString, {"password", "encoding"})
      .doc("The PFX under `password` in `encoding`, such as \"base64\"; null on failure.")
      .text("ToPem", &C::ToPem)
      .doc("The private keys in unencrypted PKCS #8 PEM, then the certificates; null on failure.")
      .text("ToPemEx", &C::ToPemEx,
            {"extendedAttrs", "noKeys", "noCerts", "noCaCerts", "encryptAlg", "password"})
      .doc(
          "The keys and certificates as PEM, with choices; null on failure.\n"
          "@param extendedAttrs Writes \"Bag Attributes\", subject and issuer lines before each block, as "
          "OpenSSL does.\n"
          "@param noCaCerts Writes only the first of several certificates.\n"
          "@param encryptAlg Empty for unencrypted keys in PKCS #8; else the cipher of encrypted PKCS #8, "
          "\"aes128\", \"aes-128\", \"aes128-cbc\", \"aes-128-cbc\", the same for 192 and 256, \"3des\", "
          "\"des3\", \"3des-cbc\" or \"des-ede3-cbc\", in any case. Any other name fails the call with a "
          "line that lists them.\n"
          "@param password The password of encrypted keys.")
      .object("ToJavaKeyStore", &C::ToJavaKeyStore, {"alias", "password"})
      .doc(
          "A `JavaKeyStore` of the private keys with their chains, the first under `alias`, each under "
          "`password`; null when a chain does not reach a root.");
}

}  // namespace quorvan::js
