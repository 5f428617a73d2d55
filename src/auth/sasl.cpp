#include "auth/sasl.h"

#include "auth/digest_directives.h"
#include "core/ascii.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "crypto/hash/hmac.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

// RFC 2831, section 2.1.2.1: a name or password is hashed in Latin-1 whenever it fits.
DataBuffer latin1IfPossible(std::string_view text) {
  LogNull log;
  DataBuffer bytes = DataBuffer::secure();
  // A U+FEFF that begins the text is a character, which Latin-1 lacks.
  if (!EncodingConvert{}.EncConvertText(codepage::kLatin1, text, bytes, log)) {
    bytes.clear();
    bytes.appendStr(text);
  }
  return bytes;
}

bool isAnswerable(const DigestChallenge& challenge, LogBase& log) {
  if (log.isVerbose()) {
    for (const auto& [name, value] : challenge.directives) {
      log.logData("name", name);
      log.logData("value", value);
    }
  }

  const std::string_view algorithm = challenge["algorithm"];
  if (!algorithm.empty() && !equalsIgnoreCase(algorithm, "md5-sess")) {
    return log.fail("Unsupported algorithm for DIGEST-MD5.", "algorithm", algorithm);
  }
  if (!challenge.allowsPlainAuth()) return log.fail("auth-int not supported.", "qop", challenge["qop"]);
  if (challenge["nonce"].empty()) return log.fail("The DIGEST-MD5 challenge has no nonce.");
  return true;
}

}  // namespace

std::string cramMd5Response(std::string_view userName, std::string_view password, ByteView challenge) {
  return std::string{userName} + ' ' + toHexLower(Hmac::hmacMd5(asBytes(password), challenge));
}

std::optional<std::string> digestMd5_calc(const DigestMd5Login& login, std::string_view challengeText,
                                          LogBase& log, std::string* expectedRspAuth) {
  const LogContextExitor context{log, "digestMd5_calc"};
  const DigestChallenge challenge = DigestChallenge::parseAll(challengeText).front();
  if (!isAnswerable(challenge, log)) return std::nullopt;

  const std::optional<std::string> clientNonce = makeClientNonce(login.clientNonce, "base64", log);
  if (!clientNonce) return std::nullopt;

  const std::string_view realm = challenge["realm"];
  const std::string_view nonce = challenge["nonce"];
  const std::string uri = std::string{login.service}.append("/").append(login.host);
  const DataBuffer userName = latin1IfPossible(login.userName);
  const Digest secret = md5OfJoined({userName.text(), realm, latin1IfPossible(login.password).text()});
  const Digest ha1 = md5OfJoined({asText(secret), nonce, *clientNonce});

  const bool speaksUtf8 = equalsIgnoreCase(challenge["charset"], "utf-8");
  DirectiveWriter out{","};
  if (speaksUtf8) out.bare("charset", "utf-8");
  out.quoted("username", speaksUtf8 ? login.userName : userName.text());
  if (!realm.empty()) out.quoted("realm", realm);
  out.quoted("nonce", nonce).bare("nc", kFirstNonceCount).quoted("cnonce", *clientNonce);
  out.quoted("digest-uri", uri);
  out.bare("response", digestCalcResponse(ha1, nonce, *clientNonce, "AUTHENTICATE", uri));
  if (!challenge["qop"].empty()) out.bare("qop", kQopAuth);
  // The server's proof has no method in its A2.
  if (expectedRspAuth) *expectedRspAuth = digestCalcResponse(ha1, nonce, *clientNonce, "", uri);
  return out.finish(log);
}

}  // namespace quorvan
