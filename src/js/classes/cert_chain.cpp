/*
 * Exposes ClsCertChain to scripts as `CertChain`, an ordered list that is filled by appending and
 * then read by index or checked as a whole. The order carries the meaning: the signature check
 * pairs each certificate with the one after it, and the root questions look at the last one. A
 * script should therefore finish loading before it trusts an answer from the checks, because a
 * further append changes which certificate is last.
 */
#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_trusted_roots.h"

namespace quorvan::js {

// The two checks are bound with test rather than status because false is a valid answer there, not
// a failed call; LoadX5C is a status, where false means that the loading failed. The properties
// are given a getter alone, so scripts change the chain through LoadX5C and not by assignment.
void defineCertChain(Module& module) {
  using C = ClsCertChain;
  // With three certificates, index 0 is the end entity, 1 its issuer and 2 the root:
  // VerifyCertSignatures checks 0 against 1, 1 against 2, then 2 as a self-signed root, and
  // GetCert(3) gives null. LoadX5C has no failureReleases, which matches its partial result: if
  // the second of three entries does not parse, it returns false but NumCerts has grown by one.
  module.plainClass<C>("CertChain")
      .doc(
          "Certificates in order from an end entity, at index 0, towards its root, as `Cert.GetCertChain` "
          "or a JWK's \"x5c\" gives them.")
      .logProperties()
      .topic("The certificates")
      .property("NumCerts", &C::get_NumCerts)
      .doc("The number of certificates in the chain.")
      .object("GetCert", &C::GetCert, {"index"})
      .doc("Certificate `index`, counted from the end entity at 0; null for an index out of range.")
      .property("NumExpiredCerts", &C::get_NumExpiredCerts)
      .doc("How many of the certificates have expired, by the current time.")
      .property("ReachesRoot", &C::get_ReachesRoot)
      .doc(
          "Whether the last certificate names itself as its issuer, as a root does; its signature is not "
          "checked. False for an empty chain.")
      .status("LoadX5C", &C::LoadX5C, {"jwk"})
      .doc(
          "Appends the certificates of the \"x5c\" array of `jwk`, each base64 DER; false when one does not "
          "parse, after appending those before it.")
      .topic("Checking")
      .test("VerifyCertSignatures", &C::VerifyCertSignatures)
      .doc(
          "Whether each certificate is signed by the next, which must be a CA allowed to sign certificates "
          "within its path length, and the last is a self-signed root that is trusted: by the activated "
          "`TrustedRoots`, the system's CA bundle while `TrustSystemCaRoots`, or any while no roots were "
          "ever activated. False for an empty chain. The result is the answer: `LastMethodSuccess` stays "
          "true when it is false, for an empty chain too.")
      .test("IsRootTrusted", &C::IsRootTrusted, {"trustedRoots"})
      .doc(
          "Whether the last certificate has the name and key of a root in the collection `trustedRoots`, "
          "activated or not; no signature is checked. False for an empty chain.");
}

}  // namespace quorvan::js
