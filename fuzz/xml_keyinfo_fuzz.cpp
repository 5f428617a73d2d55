// Loads a document as a signature and verifies it: the element index, the reference transforms, KeyInfo
// keys and certificates, all from hostile text, with each Reference's URI read as the verifier reads it.
#include "basics/cls_string_array.h"
#include "core/log_base.h"
#include "pki/keys/cls_public_key.h"
#include "xmldsig/cls_xml_dsig.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClsXmlDSig dsig;
  if (!dsig.LoadSignature(XString{asText({data, size})})) return 0;
  for (int i = 0; i < dsig.get_NumSignatures() && i < 4; ++i) {
    dsig.put_Selector(i);
    for (int r = 0; r < dsig.get_NumReferences() && r < 8; ++r) {
      std::ignore = dsig.ReferenceUri(r);
      std::ignore = dsig.IsReferenceExternal(r);
      std::ignore = dsig.VerifyReferenceDigest(r);
    }
    std::ignore = dsig.VerifySignature(true);
    std::ignore = dsig.GetPublicKey();
    ClsStringArray certs;
    std::ignore = dsig.GetCerts(certs);
    std::ignore = dsig.GetKeyInfo();
  }
  return 0;
}
