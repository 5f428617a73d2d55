// Every key format. The blobs of SSH are also read bare, for mutations seldom survive Base64 and a MAC.

#include <cstdlib>

#include "pki/keys/ms_key_blob.h"
#include "pki/keys/openssh_key.h"
#include "pki/keys/putty_key.h"

using namespace quorvan;

namespace {

// A key that was accepted can be written in every form, and its own DER loads again.
void checkKey(const _qvPublicKey& key, LogBase& log) {
  key.toPrivKeyJwk(log);
  key.toXmlAuto(log);
  key.toPrivateKeyPem(PrivateKeyForm::Pkcs8, log);
  key.getFingerprint(log);
  key.exportKeyAttributes();
  writePuttyKey(key, "comment", std::nullopt, log);

  _qvPublicKey again;
  const std::optional<DataBuffer> der = key.toPubKeyDer(PublicKeyForm::Explicit, log);
  if (!der || !again.loadAnyDer(*der, log) || !key.matchesPubKey(again, log)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input{data, size};
  LogNull log;
  _qvPublicKey key;

  for (const KeyContent content : {KeyContent::Bytes, KeyContent::Text})
    if (key.loadAnyOptionalPw(KeyWanted::Private, content, input, "pw", log)) checkKey(key, log);
  if (key.loadAnyFormat(KeyWanted::Public, input, log)) checkKey(key, log);
  if (key.assign(readOpenSshKeyV1(input, "pw", log))) checkKey(key, log);
  if (key.assign(readMsKeyBlob(input, log))) checkKey(key, log);
  if (key.assign(puttyKeyBlobsToKey(input, input.subspan(size / 2), log))) checkKey(key, log);
  return 0;
}
