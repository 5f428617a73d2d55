// PKCS#12, Java key stores, PEM files and OCSP responses. The checksums are switched off, so that mutations
// reach what lies behind them.

#include "docmodel/json/cls_json_object.h"
#include "pki/keystores/cls_java_key_store.h"
#include "pki/keystores/cls_pem.h"
#include "pki/keystores/cls_pfx.h"
#include "pki/x509/ocsp_response.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input{data, size};

  ClsPfx pfx;
  if (pfx.LoadPfxBytes(input, R"({"privKeys":"secret"})")) pfx.ToPemEx(true, false, false, false, "", "");

  ClsJavaKeyStore store;
  store.put_VerifyKeyedDigest(false);
  if (store.LoadBinary("", input)) {
    store.GetSecretKey("secret", 0, "hex");
    store.ToPem("secret");
    store.ToBinary("");
  }

  ClsPem pem;
  if (pem.LoadPem(asText(input), "secret", nullptr)) pem.ToPfx();
  pem.LoadP7b(input, nullptr);

  LogNull log;
  ClsJsonObject json;
  parseOcspReply(input, json, log);
  return 0;
}
