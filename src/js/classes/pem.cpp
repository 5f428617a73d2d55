#include "js/frame/module.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/keystores/cls_pem.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/cls_cert.h"
#include "pki/x509/cls_cert_chain.h"

namespace quorvan::js {

void definePem(Module& module) {
  using C = ClsPem;
  module.eventClass<C>("Pem")
      .logProperties()
      .heartbeatMs()
      .property("AppendMode", &C::get_AppendMode, &C::put_AppendMode)
      .property("NumCerts", &C::get_NumCerts)
      .property("NumCrls", &C::get_NumCrls)
      .property("NumCsrs", &C::get_NumCsrs)
      .property("NumPrivateKeys", &C::get_NumPrivateKeys)
      .property("NumPublicKeys", &C::get_NumPublicKeys)
      .property("PrivateKeyFormat", &C::get_PrivateKeyFormat, &C::put_PrivateKeyFormat)
      .property("PublicKeyFormat", &C::get_PublicKeyFormat, &C::put_PublicKeyFormat)
      .loadTaskCaller()
      .status("AddCert", &C::AddCert, {"cert", "includeChain"})
      .status("AddItem", &C::AddItem, {"itemType", "encoding", "itemData"})
      .status("AddPrivateKey", &C::AddPrivateKey, {"key"})
      .status("AddPrivateKey2", &C::AddPrivateKey2, {"key", "chain"})
      .status("AddPublicKey", &C::AddPublicKey, {"key"})
      .status("Clear", &C::Clear)
      .object("GetCert", &C::GetCert, {"index"})
      .text("GetEncodedItem", &C::GetEncodedItem, {"itemType", "itemSubType", "encoding", "index"})
      .object("GetPrivateKey", &C::GetPrivateKey, {"index"})
      .object("GetPublicKey", &C::GetPublicKey, {"index"})
      .status("LoadP7b", &C::LoadP7b, {"p7bData"}, withAsync)
      .status("LoadP7bFile", &C::LoadP7bFile, {"path"}, withAsync)
      .status("LoadPem", &C::LoadPem, {"pemContent", "password"}, withAsync)
      .status("LoadPemFile", &C::LoadPemFile, {"path", "password"}, withAsync)
      .status("RemoveCert", &C::RemoveCert, {"index"})
      .status("RemovePrivateKey", &C::RemovePrivateKey, {"index"})
      .object("ToJks", &C::ToJks, {"alias", "password"})
      .text("ToPem", &C::ToPem)
      .text("ToPemEx", &C::ToPemEx,
            {"extendedAttrs", "noKeys", "noCerts", "noCaCerts", "encryptAlg", "password"})
      .object("ToPfx", &C::ToPfx);
}

}  // namespace quorvan::js
