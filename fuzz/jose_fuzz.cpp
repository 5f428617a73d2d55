// Every reader of JWS, JWE and JWT text, with the keys under which the seeds were made.

#include "pki/jose/cls_jwe.h"
#include "pki/jose/cls_jws.h"
#include "pki/jose/cls_jwt.h"
#include "pki/keys/cls_public_key.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = asText({data, size});
  constexpr std::string_view secret = "sixteen byte key";

  ClsPublicKey publicKey;
  publicKey.LoadEd25519("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

  ClsJwt jwt;
  jwt.VerifyJwt(text, secret);
  jwt.VerifyJwtPk(text, publicKey);
  jwt.IsTimeValid(text, 0);
  jwt.GetHeader(text);

  ClsJws jws;
  jws.SetMacKey(0, secret, "ascii");
  if (jws.LoadJws(text)) {
    jws.Validate(0);
    jws.CreateJws();
  }

  ClsJwe jwe;
  jwe.SetWrappingKey(0, secret, "ascii");
  jwe.SetPassword(0, secret);
  if (jwe.LoadJwe(text)) {
    jwe.FindRecipient("kid", "a", false);
    jwe.Decrypt(0, "utf-8");
    jwe.Encrypt("again", "utf-8");
  }
  return 0;
}
