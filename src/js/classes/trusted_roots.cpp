#include "js/frame/module.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_trusted_roots.h"

namespace quorvan::js {

void defineTrustedRoots(Module& module) {
  using C = ClsTrustedRoots;
  module.eventClass<C>("TrustedRoots")
      .logProperties()
      .loadTaskCaller()
      .property("NumCerts", &C::get_NumCerts)
      .property("RejectSelfSignedCerts", &C::get_RejectSelfSignedCerts, &C::put_RejectSelfSignedCerts)
      .property("TrustSystemCaRoots", &C::get_TrustSystemCaRoots, &C::put_TrustSystemCaRoots)
      .status("Activate", &C::Activate)
      .status("AddCert", &C::AddCert, {"cert"})
      .status("AddJavaKeyStore", &C::AddJavaKeyStore, {"keyStore"}, withAsync)
      .status("Deactivate", &C::Deactivate)
      .object("GetCert", &C::GetCert, {"index"})
      .status("LoadCaCertsPem", &C::LoadCaCertsPem, {"path"}, withAsync);
}

}  // namespace quorvan::js
