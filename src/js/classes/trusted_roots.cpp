#include "js/frame/module.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_trusted_roots.h"

namespace quorvan::js {

void defineTrustedRoots(Module& module) {
  using C = ClsTrustedRoots;
  module.eventClass<C>("TrustedRoots")
      .doc(
          "A collection of root certificates that the process can be told to trust, and the two "
          "process-wide switches of certificate checks.")
      .logProperties()
      .loadTaskCaller()
      .topic("Collecting roots")
      .status("AddCert", &C::AddCert, {"cert"})
      .doc(
          "Adds a copy of the certificate of `cert`, without its private key; false when `cert` is empty or "
          "has no subject. A root already there is not added twice.")
      .status("LoadCaCertsPem", &C::LoadCaCertsPem, {"path"}, withAsync)
      .doc(
          "Adds every \"BEGIN CERTIFICATE\" block of the PEM bundle at `path`, such as a cacert.pem; false "
          "when the file cannot be read or a block does not parse, after adding those before it.")
      .status("AddJavaKeyStore", &C::AddJavaKeyStore, {"keyStore"}, withAsync)
      .doc("Adds the trusted certificate entries of `keyStore`; false when it has none.")
      .property("NumCerts", &C::get_NumCerts)
      .doc("The number of roots in the collection.")
      .object("GetCert", &C::GetCert, {"index"})
      .doc("A copy of root `index`, counted from 0; null for an index out of range.")
      .topic("Trusting them")
      .status("Activate", &C::Activate)
      .doc(
          "Makes the collection, as it is now, the roots that the whole process trusts, in place of any "
          "activated before. It copies the collection: roots added afterwards take effect at the next "
          "`Activate`, and the call that adds them logs so. Until the first `Activate`, checks that look "
          "only "
          "at signatures accept any self-signed root; activating an empty collection ends that for good.")
      .status("Deactivate", &C::Deactivate)
      .doc("Empties the collection, and the process's activated roots with it.")
      .property("TrustSystemCaRoots", &C::get_TrustSystemCaRoots, &C::put_TrustSystemCaRoots)
      .doc(
          "Whether the roots of the system's CA bundle, such as /etc/ssl/certs/ca-certificates.crt, are "
          "trusted beside the activated ones; true by default. It holds for the whole process.")
      .property("RejectSelfSignedCerts", &C::get_RejectSelfSignedCerts, &C::put_RejectSelfSignedCerts)
      .doc(
          "Whether a TLS peer whose certificate is self-signed, with no chain above it, is rejected even "
          "when trusted; false by default. It holds for the whole process.");
}

}  // namespace quorvan::js
