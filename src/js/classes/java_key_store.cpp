#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/keystores/cls_pem.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"

namespace quorvan::js {

void defineJavaKeyStore(Module& module) {
  using C = ClsJavaKeyStore;
  module.plainClass<C>("JavaKeyStore")
      .doc(
          "A Java keystore (JKS): trusted certificates, private keys with their chains, and secret keys, "
          "each "
          "key under a password of its own. Entries are counted from 0 within their kind.")
      .logProperties()
      .topic("Loading and saving")
      .property("VerifyKeyedDigest", &C::get_VerifyKeyedDigest, &C::put_VerifyKeyedDigest)
      .doc(
          "Whether loading checks the digest keyed with the store's password, which detects tampering; true "
          "by default.")
      .status("LoadFile", &C::LoadFile, {"password", "path"})
      .failureReleases(&C::unload)
      .doc(
          "Replaces the content with the keystore in the file at `path`; false when it cannot be read, is "
          "damaged, or its digest does not match `password`. The store is emptied first, so a file that "
          "cannot be read leaves it empty, and what was read before a failure stays.")
      .status("LoadBinary", &C::LoadBinary, {"password", "jksData"})
      .failureReleases(&C::unload)
      .doc("The same with a keystore in memory.")
      .status("LoadBd", &C::LoadBd, {"password", "jksData"})
      .failureReleases(&C::unload)
      .doc("The same with the bytes of `jksData`.")
      .status("LoadEncoded", &C::LoadEncoded, {"password", "jksEncoded", "encoding"})
      .failureReleases(&C::unload)
      .doc(
          "The same with a keystore in `encoding`, such as \"base64\"; text that does not decode leaves the "
          "store empty.")
      .status("ToFile", &C::ToFile, {"password", "path"})
      .doc(
          "Writes the keystore, its digest keyed with `password`, to `path`, readable by its owner only; "
          "false on failure.")
      .bytes("ToBinary", &C::ToBinary, {"password"})
      .doc("The keystore as bytes, its digest keyed with `password`; an empty Buffer on failure.")
      .text("ToEncodedString", &C::ToEncodedString, {"password", "encoding"})
      .doc("The keystore in `encoding`, such as \"base64\"; null on failure.")
      .status("LoadJwkSet", &C::LoadJwkSet, {"password", "jwkSet"})
      .failureReleases(&C::unload)
      .doc(
          "Replaces the content with the RSA, EC and \"oct\" keys of a JWK set, each under `password`; a "
          "private "
          "key needs its chain in `x5c`. False at the first key that fails.")
      .status("ToJwkSet", &C::ToJwkSet, {"password", "jwkSet"})
      .doc(
          "Appends to `jwkSet` a JWK set of the keys that `password` opens, with their aliases as `kid` and "
          "chains as `x5c`; false when it opens none of them.")
      .object("ToPem", &C::ToPem, {"password"})
      .doc(
          "A `Pem` of the keys that `password` opens, with their chains, and of the trusted certificates; "
          "null when it opens none.")
      .object("ToPfx", &C::ToPfx, {"password"})
      .doc("A `Pfx` of the same; null when `password` opens none of the keys.")
      .topic("Private keys")
      .property("NumPrivateKeys", &C::get_NumPrivateKeys)
      .doc("The number of private key entries.")
      .text("GetPrivateKeyAlias", &C::GetPrivateKeyAlias, {"index"})
      .doc("The alias of private key `index`; null when there is none.")
      .object("GetPrivateKey", &C::GetPrivateKey, {"password", "index"})
      .doc("Private key `index`, opened with `password`; null when there is none or the password is wrong.")
      .object("FindPrivateKey", &C::FindPrivateKey, {"password", "alias", "caseSensitive"})
      .doc(
          "The private key with `alias`, opened with `password`; null when there is none or the password is "
          "wrong.")
      .object("GetCertChain", &C::GetCertChain, {"index"})
      .doc("The certificate chain of private key `index`; null when there is none.")
      .object("FindCertChain", &C::FindCertChain, {"alias", "caseSensitive"})
      .doc("The certificate chain of the private key with `alias`; null when there is none.")
      .property("RequireCompleteChain", &C::get_RequireCompleteChain, &C::put_RequireCompleteChain)
      .doc(
          "Whether a private key is added only with a chain that reaches a self-signed root; true by "
          "default.")
      .status("AddPrivateKey", &C::AddPrivateKey, {"cert", "alias", "password"})
      .doc(
          "Adds the certificate's private key with its chain under `password`; an empty `alias` takes the "
          "subject's CN, email or friendly name. False without a key, or with an incomplete chain.")
      .status("AddPfx", &C::AddPfx, {"pfx", "alias", "password"})
      .doc(
          "Adds each private key of `pfx` with its chain under `password`, the first with `alias`, and each "
          "of "
          "their certificates as a trusted one; false at the first that fails.")
      .status("ChangePassword", &C::ChangePassword, {"index", "oldPassword", "newPassword"})
      .doc(
          "Puts private key `index` under `newPassword`; false when `oldPassword` does not open it or either "
          "is empty.")
      .topic("Trusted certificates")
      .property("NumTrustedCerts", &C::get_NumTrustedCerts)
      .doc("The number of trusted certificate entries.")
      .text("GetTrustedCertAlias", &C::GetTrustedCertAlias, {"index"})
      .doc("The alias of trusted certificate `index`; null when there is none.")
      .object("GetTrustedCert", &C::GetTrustedCert, {"index"})
      .doc("Trusted certificate `index`; null when there is none.")
      .object("FindTrustedCert", &C::FindTrustedCert, {"alias", "caseSensitive"})
      .doc("The trusted certificate with `alias`; null when there is none.")
      .status("AddTrustedCert", &C::AddTrustedCert, {"cert", "alias"})
      .doc("Adds `cert` as a trusted certificate; false when it holds none.")
      .topic("Secret keys")
      .property("NumSecretKeys", &C::get_NumSecretKeys)
      .doc("The number of secret key entries.")
      .text("GetSecretKeyAlias", &C::GetSecretKeyAlias, {"index"})
      .doc("The alias of secret key `index`; null when there is none.")
      .text("GetSecretKey", &C::GetSecretKey, {"password", "index", "encoding"})
      .doc(
          "Secret key `index`, opened with `password`, in `encoding` such as \"hex\"; null when there is "
          "none or the password is wrong.")
      .status("AddSecretKey", &C::AddSecretKey,
              {"encodedKeyBytes", "encoding", "algorithm", "alias", "password"})
      .doc(
          "Adds a secret key under `password`; false when the key does not decode or is under 4 bytes.\n"
          "@param encoding The encoding of `encodedKeyBytes`, such as \"hex\".\n"
          "@param algorithm The Java name of the key's algorithm, such as \"AES\".")
      .topic("Editing")
      .status("SetAlias", &C::SetAlias, {"entryType", "index", "alias"})
      .doc(
          "Renames entry `index`; false when there is none or `alias` is empty.\n"
          "@param entryType 1 for a trusted certificate, 2 for a private key.")
      .status("RemoveEntry", &C::RemoveEntry, {"entryType", "index"})
      .doc(
          "Removes entry `index`; false when there is none.\n@param entryType 1 for a trusted certificate, 2 "
          "for a private key.")
      .status("UseCertVault", &C::UseCertVault, {"vault"})
      .doc(
          "Adds the certificates of `vault` to those searched when a chain is completed for "
          "`AddPrivateKey`.");
}

}  // namespace quorvan::js
