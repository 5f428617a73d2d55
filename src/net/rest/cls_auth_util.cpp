/*
 * Makes the signature, timestamp and correlation id for a Walmart marketplace request and returns
 * them as one JSON text. The URL is checked first, then the text is built, signed with the
 * caller's PEM key and encoded as Base64. A failure at any step returns no value.
 */
#include "net/rest/cls_auth_util.h"

#include "core/hex.h"
#include "core/json_escape.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "crypto/random/quorvan_rand.h"
#include "files/time/sys_time.h"
#include "pki/keys/cls_private_key.h"
#include "pki/pubkey/cls_rsa.h"
#include "runtime/method_frame.h"

namespace quorvan {

// The Walmart marketplace signature: RSA with SHA-256 over the consumer id, the URL, the method and the time.
std::optional<XString> ClsAuthUtil::WalmartSignature(const XString& requestUrl, const XString& consumerId,
                                                     const XString& privateKey,
                                                     const XString& requestMethod) {
  MethodFrame call{*this, "WalmartSignature"};
  LogBase& log = call.log();
  // The URL signed is the one the request sends, read as every URL is.
  const std::optional<std::string_view> url = givenUrl(requestUrl.view(), log);
  if (!url) return call.fail();
  // Whole seconds with three zeros added give milliseconds: 1700000000 becomes `1700000000000`.
  // The same string is signed and returned, since the signature would not match another time.
  const std::string timestamp = std::to_string(QuorvanSysTime::getCurrentGmt().toUnixTime64()) + "000";
  // Each of the four parts ends with a line feed, the last one included.
  const std::string toSign = std::string{trimmed(consumerId)} + '\n' + std::string{*url} + '\n' +
                             std::string{trimmed(requestMethod)} + '\n' + timestamp + '\n';

  auto key = makeRef<ClsPrivateKey>();
  if (!key->LoadPem(privateKey)) return call.fail("Invalid private key.");
  auto rsa = makeRef<ClsRsa>();
  if (!rsa->ImportPrivateKeyObj(*key)) return call.fail("Failed to import private key.");
  rsa->put_EncodingMode("base64");
  const auto signature = rsa->SignStringENC(toSign, "sha256");
  if (!signature) return call.fail("Failed to RSA sign the string.");

  DataBuffer id;
  // 8 random bytes make an id of 16 hex digits. It is not part of the signed text.
  if (!QuorvanRand::appendRandomBytes(8, id, log)) return call.fail();
  std::string json = "{ \"signature\": \"" + jsonEscape(*signature) + "\", \"timestamp\": \"" + timestamp +
                     "\", \"correlation_id\": \"" + toHex(id.view()) + "\" }";
  return call.finish(std::optional<XString>{json});
}

}  // namespace quorvan
