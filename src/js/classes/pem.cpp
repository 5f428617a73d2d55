/*
 * Publishes ClsPem to scripts as the class "Pem", a store that keeps private keys, public keys,
 * certificates, requests and revocation lists in separate numbered lists. Loads and the Add
 * entries fill the lists, the Num and Get entries read them, and the writing entries turn them
 * into PEM text, a Pfx or a JavaKeyStore. AppendMode has to be set before a load, because it
 * decides whether the items already held survive that load. The two format properties are likewise
 * read when PEM is written, not when a key is loaded, so they can be changed between two calls of
 * ToPem.
 */
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/keystores/cls_pem.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"

namespace quorvan::js {

// The names in braces are the argument names that scripts see, in calling order, and the docs
// refer to them in backquotes or after @param, so a renamed argument needs its doc changed as
// well. The order differs between related entries: AddItem takes itemType, encoding and then the
// data, while GetEncodedItem has itemSubType between itemType and encoding and ends with the
// index. A property given one accessor, such as NumCerts, can only be read; AppendMode,
// PrivateKeyFormat and PublicKeyFormat pass a put_ member too and can be set.
void definePem(Module& module) {
  using C = ClsPem;
  // The four loads name startLoad for failureReleases, not a plain unload: with AppendMode the
  // items held must outlast a failed load, and LoadPem keeps the good blocks beside a bad one.
  // These four are also the entries marked withAsync. Indexes run within one kind: a text with one
  // key and certificates A and B gives key 0 and certificates 0 and 1, and after RemoveCert(0)
  // NumCerts is 1 and B is certificate 0. That order matters for noCaCerts, which goes by
  // position: of three certificates, the first is written, so the end-entity certificate should be
  // loaded first.
  module.eventClass<C>("Pem")
      .doc(
          "The private and public keys, certificates, requests (CSRs) and revocation lists of PEM text or a "
          "PKCS #7 bundle, each kind in the order read, and PEM, PFX or JKS made of them. Items are counted "
          "from 0 within their kind.")
      .logProperties()
      .heartbeatMs()
      .loadTaskCaller()
      .topic("Loading")
      .property("AppendMode", &C::get_AppendMode, &C::put_AppendMode)
      .doc("Whether loading adds to the items held instead of replacing them; false by default.")
      .status("LoadPem", &C::LoadPem, {"pemContent", "password"}, withAsync)
      .failureReleases(&C::startLoad)
      .doc(
          "Loads every block of a PEM text; `password` opens encrypted private keys. Blocks of other kinds "
          "are "
          "passed over. False when a block is bad or a key does not open, though the other blocks are kept.")
      .status("LoadPemFile", &C::LoadPemFile, {"path", "password"}, withAsync)
      .failureReleases(&C::startLoad)
      .doc(
          "The same with the PEM file at `path`. Without `AppendMode` the items held go first, so a file "
          "that "
          "cannot be read leaves none.")
      .status("LoadP7b", &C::LoadP7b, {"p7bData"}, withAsync)
      .failureReleases(&C::startLoad)
      .doc("Loads the certificates of a PKCS #7 bundle in DER (.p7b); false when it is not one.")
      .status("LoadP7bFile", &C::LoadP7bFile, {"path"}, withAsync)
      .failureReleases(&C::startLoad)
      .doc(
          "The same with a .p7b file. Without `AppendMode` the items held go first, so a file that cannot be "
          "read leaves none.")
      .status("AddItem", &C::AddItem, {"itemType", "encoding", "itemData"})
      .doc(
          "Adds one item from its DER in `encoding`, such as \"base64\"; false when it does not decode or "
          "parse.\n"
          "@param itemType \"privateKey\", \"publicKey\", \"cert\", \"csr\" or \"crl\".")
      .status("AddCert", &C::AddCert, {"cert", "includeChain"})
      .doc("Adds `cert`, and with `includeChain` its issuers as far as known; false without a certificate.")
      .status("AddPrivateKey", &C::AddPrivateKey, {"key"})
      .doc("Adds `key`; false when it holds none.")
      .status("AddPrivateKey2", &C::AddPrivateKey2, {"key", "chain"})
      .doc("Adds `key` and the certificates of `chain`; false when `key` holds none.")
      .status("AddPublicKey", &C::AddPublicKey, {"key"})
      .doc("Adds `key`; false when it holds none.")
      .status("Clear", &C::Clear)
      .doc("Removes every item.")
      .topic("Items")
      .property("NumPrivateKeys", &C::get_NumPrivateKeys)
      .doc("The number of private keys.")
      .property("NumPublicKeys", &C::get_NumPublicKeys)
      .doc("The number of public keys.")
      .property("NumCerts", &C::get_NumCerts)
      .doc("The number of certificates.")
      .property("NumCsrs", &C::get_NumCsrs)
      .doc("The number of certificate requests.")
      .property("NumCrls", &C::get_NumCrls)
      .doc("The number of revocation lists.")
      .object("GetPrivateKey", &C::GetPrivateKey, {"index"})
      .doc("Private key `index`; null when there is none.")
      .object("GetPublicKey", &C::GetPublicKey, {"index"})
      .doc("Public key `index`; null when there is none.")
      .object("GetCert", &C::GetCert, {"index"})
      .doc("Certificate `index`; null when there is none.")
      .text("GetEncodedItem", &C::GetEncodedItem, {"itemType", "itemSubType", "encoding", "index"})
      .doc(
          "The DER of item `index` of a kind, in `encoding` such as \"base64\" or \"hex\"; null when there "
          "is none.\n"
          "@param itemType \"privateKey\", \"publicKey\", \"cert\", \"csr\" or \"crl\".\n"
          "@param itemSubType For keys, \"pkcs1\" or \"pkcs8\"; otherwise not looked at.")
      .status("RemoveCert", &C::RemoveCert, {"index"})
      .doc("Removes certificate `index`; false when there is none.")
      .status("RemovePrivateKey", &C::RemovePrivateKey, {"index"})
      .doc("Removes private key `index`; false when there is none.")
      .topic("Writing")
      .property("PrivateKeyFormat", &C::get_PrivateKeyFormat, &C::put_PrivateKeyFormat)
      .doc("How `ToPem` writes private keys: \"pkcs8\" (the default), or \"pkcs1\" for the traditional form.")
      .property("PublicKeyFormat", &C::get_PublicKeyFormat, &C::put_PublicKeyFormat)
      .doc(
          "How `ToPem` writes public keys: \"pkcs8\" (the default, \"PUBLIC KEY\"), or \"pkcs1\" for \"RSA "
          "PUBLIC KEY\".")
      .text("ToPem", &C::ToPem)
      .doc(
          "Every item as PEM, unencrypted: public keys, private keys, requests, revocation lists, "
          "certificates; null on failure.")
      .text("ToPemEx", &C::ToPemEx,
            {"extendedAttrs", "noKeys", "noCerts", "noCaCerts", "encryptAlg", "password"})
      .doc(
          "The items as PEM, with choices; null on failure.\n"
          "@param extendedAttrs Writes \"Bag Attributes\", subject and issuer lines before each block, as "
          "OpenSSL does.\n"
          "@param noCaCerts Writes only the first of several certificates.\n"
          "@param encryptAlg Empty for unencrypted keys; else the cipher, \"aes128\", \"aes-128\", "
          "\"aes128-cbc\", \"aes-128-cbc\", the same for 192 and 256, \"3des\", \"des3\", \"3des-cbc\" or "
          "\"des-ede3-cbc\", in any case: "
          "encrypted PKCS #8, or with `PrivateKeyFormat` \"pkcs1\" RSA and DSA keys in OpenSSL's "
          "traditional form under that cipher (\"DEK-Info: AES-256-CBC\"...). Any other name fails the "
          "call with a line that lists them.\n"
          "@param password The password of encrypted keys.")
      .object("ToPfx", &C::ToPfx)
      .doc("A `Pfx` of the keys with their chains and of the certificates; null on failure.")
      .object("ToJks", &C::ToJks, {"alias", "password"})
      .doc(
          "A `JavaKeyStore` of the private keys with their chains, the first under `alias`, each under "
          "`password`; without keys, of the certificates. Null when a key's certificate is missing.");
}

}  // namespace quorvan::js
