/*
 * Exposes ClsCertStore to scripts as `CertStore`, a collection that grows with each load and is
 * then walked by index or searched by one field. Loads report through a boolean, while lookups
 * hand back a certificate object or null. Since several loads share one collection, the "first"
 * match of a search depends on what was loaded before it, so the order of loads can change which
 * certificate a script gets.
 */
#include "js/frame/module.h"
#include "pki/stores/cls_cert_store.h"
#include "pki/x509/cls_cert.h"

namespace quorvan::js {

// No loader here names a failureReleases method, unlike those of `Cert`: a load adds to the
// collection, and releasing on failure would throw away what earlier loads put there. SmartCardPin
// is the one property with a setter beside its getter; NumCertificates has a getter alone, because
// the count follows from the loads.
void defineCertStore(Module& module) {
  using C = ClsCertStore;
  // Valid indexes run from 0 to NumCertificates - 1, so with three certificates GetCertificate(2)
  // is the last and GetCertificate(3) gives null. The two e-mail searches look in the same places
  // in opposite order and must not be merged: if certificate 0 has the address as an alternative
  // name and certificate 1 has it in its subject, FindCertBySubjectE returns 1 and
  // FindCertByRfc822Name returns 0. A SHA-1 digest is 20 bytes, so a thumbprint has 40 hex digits
  // once its spaces are left out.
  module.plainClass<C>("CertStore")
      .doc(
          "Certificates, with their private keys, loaded from PEM and PFX data to be listed and searched. "
          "Each load adds to what was loaded before.")
      .logProperties()
      .topic("Loading")
      .status("LoadPemStr", &C::LoadPemStr, {"pem"})
      .doc(
          "Adds the certificates of the PEM text `pem`, with the private keys found beside them; false when "
          "it holds no PEM block, or a certificate or key in it does not parse or is encrypted.")
      .status("LoadPemFile", &C::LoadPemFile, {"path"})
      .doc("As `LoadPemStr`, with the PEM file at `path`; false when it cannot be read.")
      .status("LoadPfxData", &C::LoadPfxData, {"data", "password"})
      .doc(
          "Adds the certificates and private keys of the PFX (PKCS #12) in `data`; false for a wrong "
          "`password` or data that does not parse.")
      .status("LoadPfxFile", &C::LoadPfxFile, {"path", "password"})
      .doc("As `LoadPfxData`, with the PFX file at `path`; false when it cannot be read.")
      .property("SmartCardPin", &C::get_SmartCardPin, &C::put_SmartCardPin)
      .doc("A smart card's PIN; empty by default. No smart card is opened from a script, so it is only kept.")
      .topic("Listing and searching")
      .property("NumCertificates", &C::get_NumCertificates)
      .doc("The number of certificates loaded.")
      .object("GetCertificate", &C::GetCertificate, {"index"})
      .doc("A copy of certificate `index`, counted from 0; null for an index out of range.")
      .object("FindCertBySubject", &C::FindCertBySubject, {"subject"})
      .doc(
          "The first certificate with `subject` as its subject's CN, else its e-mail address (in the "
          "subject or an alternative name), else its O, OU, L, ST or C; null when none has it.")
      .object("FindCertBySubjectCN", &C::FindCertBySubjectCN, {"commonName"})
      .doc("The first certificate whose subject's CN is `commonName`; null when none is.")
      .object("FindCertBySubjectO", &C::FindCertBySubjectO, {"organization"})
      .doc("The first certificate whose subject's O is `organization`; null when none is.")
      .object("FindCertBySubjectE", &C::FindCertBySubjectE, {"emailAddress"})
      .doc(
          "The first certificate whose subject's e-mail address is `emailAddress`, in any case, else the "
          "first that has it as an RFC 822 alternative name; null when none has.")
      .object("FindCertByRfc822Name", &C::FindCertByRfc822Name, {"emailAddress"})
      .doc(
          "The first certificate with `emailAddress` as an RFC 822 alternative name, else in its subject; "
          "null when none has.")
      .object("FindCertBySerial", &C::FindCertBySerial, {"serialNumber"})
      .doc(
          "The first certificate with the serial number `serialNumber`, in hex with or without leading "
          "zeros; null when none has.")
      .object("FindCertBySha1Thumbprint", &C::FindCertBySha1Thumbprint, {"thumbprint"})
      .doc(
          "The certificate whose DER has the SHA-1 digest `thumbprint`, in hex of either case, spaces "
          "allowed; null when none has.");
}

}  // namespace quorvan::js
