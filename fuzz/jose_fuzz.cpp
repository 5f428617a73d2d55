// Every reader of JWS, JWE and JWT text, with the keys under which the seeds were made. Input with line
// breaks is also read as the decoded parts of a compact token, one a line, for mutations seldom survive
// Base64.

#include "core/split.h"
#include "pki/jose/cls_jwe.h"
#include "pki/jose/cls_jws.h"
#include "pki/jose/cls_jwt.h"
#include "pki/keys/cls_public_key.h"
#include "text/codecs/content_coding.h"

using namespace quorvan;

namespace {

void readToken(std::string_view text) {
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = asText({data, size});
  readToken(text);
  if (text.find('\n') == text.npos) return 0;

  std::vector<std::string> parts;
  for (const std::string_view part : split(text, '\n'))
    parts.push_back(ContentCoding::encodeBase64UrlUnpadded(asBytes(part)));
  const std::string compact = join(parts, ".");
  readToken(compact);
  return 0;
}
