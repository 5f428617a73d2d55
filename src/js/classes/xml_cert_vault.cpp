/*
 * Registers the XmlCertVault class with a script module by pairing script names with member
 * pointers of ClsXmlCertVault and attaching the documentation text. No vault operation runs here;
 * a script's calls go to the bound members later. The topics follow the order of use: the master
 * password is set first, since it encrypts the keys as they are added, then certificates come in
 * singly, as chains or as PEM and PFX groups, and at last the document is written out or read
 * back. All of these members work on the one XML document that a vault object holds.
 */
#include "js/frame/module.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_xml_cert_vault.h"

namespace quorvan::js {

// The calls form one chain in which order carries meaning: a doc describes the entry just before
// it, and a topic heads the entries after it. A member inserted between an entry and its doc would
// take that doc for itself. The docs also refer to arguments by the names given in braces, so
// renaming one means changing both places.
void defineXmlCertVault(Module& module) {
  using C = ClsXmlCertVault;
  // A false result does not always mean that the vault is unchanged. If the second of three
  // certificates in a chain cannot be added, AddCertChain returns false with the first and third
  // stored. LoadXml has both outcomes: a root other than vault leaves the document alone, while
  // one unparsable certificate gives false after the others have replaced the old content. Keys
  // read back from saved XML can be decrypted only under the master password that encrypted them,
  // so a script that reloads a vault must set that same password.
  module.plainClass<C>("XmlCertVault")
      .doc(
          "Certificates and their private keys kept in one XML document, with the keys and PFX passwords "
          "encrypted under a master password. Other classes search it after their `UseCertVault`.")
      .logProperties()
      .topic("The master password")
      .property("MasterPassword", &C::get_MasterPassword, &C::put_MasterPassword)
      .doc(
          "The password that encrypts the keys and PFX passwords the vault stores, and decrypts them for "
          "`UseCertVault`. It starts as the environment variable QUORVAN_VAULT_PASSWORD, or a built-in "
          "default when that is unset; set it before adding keys.")
      .topic("Adding certificates")
      .status("AddCert", &C::AddCert, {"cert"})
      .doc(
          "Adds the certificate of `cert`, with its private key when it has one; false when `cert` is "
          "empty. A certificate already in the vault is not added twice.")
      .status("AddCertBinary", &C::AddCertBinary, {"data"})
      .doc("Adds a certificate in DER, PEM or base64; false when it does not parse.")
      .status("AddCertString", &C::AddCertString, {"text"})
      .doc("Adds a certificate in PEM or base64; false when it does not parse.")
      .status("AddCertEncoded", &C::AddCertEncoded, {"encodedCert", "encoding"})
      .doc(
          "Adds the certificate that `encodedCert` holds in `encoding`, such as \"base64\" or \"hex\"; "
          "false when it decodes to nothing or does not parse.")
      .status("AddCertFile", &C::AddCertFile, {"path"})
      .doc("Adds the certificate in the file at `path`; false when it cannot be read or does not parse.")
      .status("AddCertChain", &C::AddCertChain, {"chain"})
      .doc("Adds every certificate of `chain`; false when one could not be added, after adding the others.")
      .status("AddPemFile", &C::AddPemFile, {"pathOrPem", "password"})
      .doc(
          "Adds the certificates and private keys of a PEM text, or of the PEM file at that path, as one "
          "group; false when it is neither, or `password` does not open an encrypted key.\n"
          "@param password The password of encrypted keys; empty when there are none.")
      .status("AddPfx", &C::AddPfx, {"pfx"})
      .doc("Adds the certificates and private keys of `pfx` as one group; false when one cannot be stored.")
      .status("AddPfxBinary", &C::AddPfxBinary, {"data", "password"})
      .doc(
          "Adds the certificates and keys of a PFX (PKCS #12) in `data` as one group; false for a wrong "
          "`password` or data that does not parse.")
      .status("AddPfxEncoded", &C::AddPfxEncoded, {"encodedPfx", "encoding", "password"})
      .doc(
          "As `AddPfxBinary`, with a PFX that `encodedPfx` holds in `encoding`, such as \"base64\"; false "
          "when it "
          "decodes to nothing.")
      .status("AddPfxFile", &C::AddPfxFile, {"path", "password"})
      .doc("As `AddPfxBinary`, with the PFX file at `path`; false when it cannot be read.")
      .topic("Loading and saving")
      .text("GetXml", &C::GetXml)
      .doc("The vault as XML text, which `LoadXml` reads back.")
      .status("LoadXml", &C::LoadXml, {"xml"})
      .doc(
          "Replaces the vault's document with `xml`; false when its root is not `<vault>`, which changes "
          "nothing, or a certificate in it does not parse (the others are loaded). The certificates and "
          "keys of the documents loaded or added before stay findable by the objects that use the vault, "
          "after a load that fails as after one that succeeds, though `GetXml` no longer holds them: to "
          "forget them, use a new `XmlCertVault`.")
      .status("LoadXmlFile", &C::LoadXmlFile, {"path"})
      .doc(
          "As `LoadXml`, with the file at `path`, read as `Xml.LoadXmlFile` reads one: in the encoding that "
          "its byte-order mark, zero bytes or XML declaration give (UTF-8 under none), the declaration "
          "then naming UTF-8 in `GetXml`. False, changing nothing, when the file cannot be read, is not "
          "text in that encoding, or has a declaration that the XML readers refuse (a version other than "
          "1.x, an encoding that is not known or that the bytes cannot be in).")
      .status("SaveXml", &C::SaveXml, {"path"})
      .doc(
          "Writes `GetXml` to the file at `path`, readable by its owner only; false when it cannot be "
          "written.");
}

}  // namespace quorvan::js
