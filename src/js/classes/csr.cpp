#include "basics/cls_bin_data.h"
#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/x509/cls_csr.h"

namespace quorvan::js {

void defineCsr(Module& module) {
  using C = ClsCsr;
  module.plainClass<C>("Csr")
      .logProperties()
      .property("CommonName", &C::get_CommonName, &C::put_CommonName)
      .property("Company", &C::get_Company, &C::put_Company)
      .property("CompanyDivision", &C::get_CompanyDivision, &C::put_CompanyDivision)
      .property("Country", &C::get_Country, &C::put_Country)
      .property("EmailAddress", &C::get_EmailAddress, &C::put_EmailAddress)
      .property("HashAlgorithm", &C::get_HashAlgorithm, &C::put_HashAlgorithm)
      .property("Locality", &C::get_Locality, &C::put_Locality)
      .property("MgfHashAlg", &C::get_MgfHashAlg, &C::put_MgfHashAlg)
      .property("PssPadding", &C::get_PssPadding, &C::put_PssPadding)
      .property("State", &C::get_State, &C::put_State)
      .status("AddSan", &C::AddSan, {"sanType", "value"})
      .status("GenCsrBd", &C::GenCsrBd, {"key", "out"})
      .text("GenCsrPem", &C::GenCsrPem, {"key"})
      .status("GetPublicKey", &C::GetPublicKey, {"out"})
      .text("GetSubjectField", &C::GetSubjectField, {"oid"})
      .status("LoadCsrPem", &C::LoadCsrPem, {"pem"})
      .status("SetSubjectField", &C::SetSubjectField, {"oid", "value", "asnType"})
      .status("VerifyCsr", &C::VerifyCsr);
}

}  // namespace quorvan::js
