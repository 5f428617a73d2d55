#include "auth/http_digest.h"

#include "auth/digest_directives.h"
#include "core/ascii.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "core/url_object.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

bool isSessionForm(const DigestChallenge& challenge) {
  return equalsIgnoreCase(trimmed(challenge["algorithm"]), "md5-sess");
}

bool isAnswerable(const DigestChallenge& challenge, LogBase& log) {
  for (const char* name : {"realm", "nonce", "algorithm", "qop"}) log.logData(name, challenge[name]);

  const std::string_view algorithm = trimmed(challenge["algorithm"]);
  if (!algorithm.empty() && !equalsIgnoreCase(algorithm, "md5") && !isSessionForm(challenge)) {
    return log.fail("Unsupported algorithm for HTTP digest authentication.");
  }
  if (!challenge.allowsPlainAuth()) return log.fail("Unsupported qop for HTTP digest authentication.");
  return true;
}

// Without charset=UTF-8 the login goes in Windows-1252 (RFC 7616, 4). One that it cannot carry whole fails,
// since the rest of it would name another user.
std::optional<std::string> loginFor(const DigestRequest& request, const DigestChallenge& challenge,
                                    LogBase& log) {
  if (equalsIgnoreCase(trimmed(challenge["charset"]), "UTF-8")) return std::string{request.login};
  const std::optional<DataBuffer> login = wholeTextToBytes(request.login, codepage::kAnsi, log);
  if (!login) return log.fail("The login cannot be sent in the charset that the server's challenge implies.");
  return std::string{asText(*login)};
}

Digest digestCalcHA1(std::string_view login, const DigestRequest& request, const DigestChallenge& challenge,
                     std::string_view clientNonce) {
  const Digest ha1 = md5OfJoined({login, challenge["realm"], request.password});
  return isSessionForm(challenge) ? md5OfJoined({toHexLower(ha1), challenge["nonce"], clientNonce}) : ha1;
}

std::optional<std::string> answer(const DigestRequest& request, const DigestChallenge& challenge,
                                  LogBase& log) {
  const std::optional<std::string> login = loginFor(request, challenge, log);
  if (!login) return std::nullopt;
  const std::optional<std::string> clientNonce = makeClientNonce(request.clientNonce, "hex_lower", log);
  if (!clientNonce) return std::nullopt;

  const bool hasQop = !challenge["qop"].empty();
  const std::string response =
      digestCalcResponse(digestCalcHA1(*login, request, challenge, *clientNonce), challenge["nonce"],
                         hasQop ? *clientNonce : "", request.method, request.uri);

  DirectiveWriter out{", "};
  out.quoted("username", *login).quoted("realm", challenge["realm"]);
  out.quoted("nonce", challenge["nonce"]).quoted("uri", request.uri);
  if (!challenge["algorithm"].empty()) out.quoted("algorithm", trimmed(challenge["algorithm"]));
  if (hasQop) out.bare("qop", kQopAuth).bare("nc", kFirstNonceCount);
  if (hasQop || isSessionForm(challenge)) out.quoted("cnonce", *clientNonce);
  out.quoted("response", response);
  if (!challenge["opaque"].empty()) out.quoted("opaque", challenge["opaque"]);

  const std::optional<std::string> directives = out.finish(log);
  if (!directives) return std::nullopt;
  return "Digest " + *directives;
}

void logParams(const DigestRequest& request, LogBase& log) {
  const LogContextExitor context{log, "params"};
  log.logData("login", withLoginPasswordMasked(request.login));
  log.logData("httpMethod", request.method);
  log.logData("httpUri", request.uri);
}

}  // namespace

std::optional<std::string> calcDigestAuthHeader(const DigestRequest& request, std::string_view challenge,
                                                LogBase& log) {
  const LogContextExitor context{log, "calcDigestAuthHeader"};
  logParams(request, log);
  log.logData("WwwAuthenticate", challenge);

  constexpr std::string_view fieldName = "WWW-Authenticate:";
  challenge = trimmed(challenge);
  if (beginsWithIgnoreCase(challenge, fieldName)) challenge.remove_prefix(fieldName.size());

  for (const DigestChallenge& offer : DigestChallenge::parseAll(challenge)) {
    if (equalsIgnoreCase(offer.scheme, "Digest") && isAnswerable(offer, log))
      return answer(request, offer, log);
  }
  return log.fail("The server offers no Digest challenge that can be answered.");
}

}  // namespace quorvan
