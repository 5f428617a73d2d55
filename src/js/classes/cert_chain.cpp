#include "docmodel/json/cls_json_object.h"
#include "js/frame/module.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"
#include "pki/x509/cls_trusted_roots.h"

namespace quorvan::js {

void defineCertChain(Module& module) {
  using C = ClsCertChain;
  module.plainClass<C>("CertChain")
      .logProperties()
      .property("NumCerts", &C::get_NumCerts)
      .property("NumExpiredCerts", &C::get_NumExpiredCerts)
      .property("ReachesRoot", &C::get_ReachesRoot)
      .object("GetCert", &C::GetCert, {"index"})
      .test("IsRootTrusted", &C::IsRootTrusted, {"trustedRoots"})
      .status("LoadX5C", &C::LoadX5C, {"jwk"})
      .test("VerifyCertSignatures", &C::VerifyCertSignatures);
}

}  // namespace quorvan::js
