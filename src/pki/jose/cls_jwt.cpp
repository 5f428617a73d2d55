/*
 * Makes, verifies and reads JSON Web Tokens as text of three base64url parts joined by dots. The
 * Create methods get the signing input and alg from prepareToken, compute a MAC or key signature
 * and append it with signedWith. The Verify methods let parseToken take the text apart and check
 * the signature over what stood before the last dot. IsTimeValid and the getters decode one part
 * through getDecodedPart. The alg named in the token selects the algorithm, and the method called
 * limits which families are accepted. Tokens are not stored, so calls need no order.
 */
#include "pki/jose/cls_jwt.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/ascii.h"
#include "core/split.h"
#include "core/utf8.h"
#include "pki/jose/jose_common.h"
#include "pki/jose/jose_header.h"
#include "pki/jose/signature_algorithms.h"
#include "pki/keys/cls_private_key.h"
#include "pki/keys/cls_public_key.h"
#include "platform/clock.h"
#include "runtime/method_frame.h"

namespace quorvan {

using namespace jose;

namespace {

constexpr std::string_view notForKeys = "The alg in the JOSE header must be for ECC or RSA";

// The values are positions in the split token, so their order must follow header.claims.signature.
enum class Part : size_t { Header, Claims };

// A token before it is signed, or one that was taken apart.
struct Token {
  std::string signingInput;
  std::string alg;
  DataBuffer signature;

  // Moves signingInput out, so it can be called once per token, after the MAC or signature over
  // that input has been computed.
  std::string signedWith(ByteView made) { return std::move(signingInput) + '.' + encodeBase64Url(made); }
};

int64_t now() {
  // Whole seconds, the unit of exp and nbf; the fraction is dropped.
  return platform::unixTimeMicroseconds() / 1'000'000;
}

// Lets a caller pass just HS256 and get {"alg":"HS256","typ":"JWT"}. The match is exact, so hs256
// is not expanded and goes on to be parsed as JSON.
std::string expandAlgShorthand(std::string_view header) {
  constexpr std::string_view shorthands[] = {"HS256", "HS384", "HS512", "RS256", "RS384",
                                             "RS512", "ES256", "ES384", "ES512"};
  if (std::find(std::begin(shorthands), std::end(shorthands), header) == std::end(shorthands)) {
    return std::string{header};
  }
  return R"({"alg":")" + std::string{header} + R"(","typ":"JWT"})";
}

std::optional<Token> prepareToken(std::string_view givenHeader, std::string_view claims, bool compact,
                                  LogBase& log) {
  LogContextExitor context{log, "jsonToDb"};
  const std::string headerText = expandAlgShorthand(givenHeader);
  const std::optional<Header> header = Header::parse(headerText, log);
  if (!header) return std::nullopt;

  if (log.isVerbose()) log.logData("joseHeader", headerText);
  const std::optional<std::string> alg = header->get("alg");
  if (!alg) log.logError("Did not find alg.");

  // This normalised name serves the algorithm lookup; the header that gets signed keeps the
  // spelling it was given.
  Token token{.alg = normalizedAlg(alg.value_or("hs256"))};
  log.logData("jwtSignatureAlg", token.alg);
  log.logDataLong("claimsSize", std::ssize(claims));

  // Without compacting, both texts are signed byte for byte, spaces and line breaks included, and
  // the claims are not parsed. With it, header and claims are encoded from their parsed form, so
  // claims that do not parse make the call fail.
  if (!compact) {
    token.signingInput = encodeBase64Url(asBytes(headerText)) + '.' + encodeBase64Url(asBytes(claims));
  } else if (const std::optional<Header> parsedClaims = Header::parse(claims, log)) {
    token.signingInput = header->encoded() + '.' + parsedClaims->encoded();
  } else {
    return std::nullopt;
  }
  return token;
}

// A token read from a file may begin with the file's byte-order mark, which is signed by none.
std::optional<std::string> getDecodedPart(std::string_view token, Part part, LogBase& log) {
  token = withoutUtf8Bom(token);
  // Two dots mean three parts, which keeps the index into the split below in range. An empty
  // signature part still counts: "a.b." passes.
  if (std::count(token.begin(), token.end(), '.') != 2) {
    return log.fail("Failed to split JWT.  The number of parts was incorrect.  (Expected 3 parts)");
  }
  const std::optional<DataBuffer> bytes = decodeBase64Url(split(token, '.')[static_cast<size_t>(part)], log);
  if (!bytes) return std::nullopt;
  return std::string{bytes->text()};
}

std::optional<Token> parseToken(std::string_view text, LogBase& log) {
  text = withoutUtf8Bom(text);
  const size_t lastDot = text.rfind('.');
  std::optional<DataBuffer> signature;
  // The claims are decoded only to test them and the result is dropped. This goes first because it
  // also proves that there are two dots, so lastDot is valid by the time it is used.
  if (getDecodedPart(text, Part::Claims, log)) signature = decodeBase64Url(text.substr(lastDot + 1), log);
  if (!signature) return log.fail("Failed to parse JWT");

  const std::optional<std::string> headerText = getDecodedPart(text, Part::Header, log);
  if (!headerText) return log.fail("Failed to parse JWT for JOSE header");

  const std::optional<Header> header = Header::parse(*headerText, log);
  std::string alg = header ? normalizedAlg(header->get("alg").value_or("")) : "";
  // A header that does not parse and one without an alg both arrive here as an empty name.
  if (alg.empty()) return log.fail("Failed to get alg from JOSE header", "joseHeader", *headerText);
  // The signing input is the received text up to the last dot, for "a.b.c" the "a.b". It is not
  // encoded anew, since any difference in the JSON text would break the signature.
  return Token{std::string{text.substr(0, lastDot)}, std::move(alg), std::move(*signature)};
}

std::optional<Digest> macOf(const Token& token, std::string_view key, LogBase& log) {
  const SignatureAlgorithm* const algorithm = findSignatureAlgorithm(token.alg);
  // The key comes from the caller as plain text, so a token whose header names RS256 or ES256 is
  // refused before the text could be used as a MAC key.
  if (!algorithm || algorithm->family != Family::Hmac) {
    return log.fail("The alg in the JOSE header must be for HMAC", "invalidAlg", token.alg);
  }
  return computeMac(*algorithm, asBytes(key), token.signingInput, log);
}

// RS256 to ES512: the algorithms with which a token is both made and verified.
bool isCommonKeyAlgorithm(const SignatureAlgorithm& algorithm) {
  // RSA entries with an empty name are left out, and any other family needs a curve.
  return algorithm.family == Family::Rsa ? !algorithm.name.empty() : !algorithm.curve.empty();
}

// A NumericDate may have a fraction, which is dropped, or an exponent, and some issuers quote it.
std::optional<double> parseNumericDate(std::string_view text) {
  text = trimmed(text);
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars stops at the first character it cannot use, so "12abc" is caught by the end test.
  // It also reads "inf" and "nan", which would upset the comparisons in IsTimeValid.
  // "1700000000.9" and "1.7e9" both give 1700000000.
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(seconds))
    return std::nullopt;
  return std::trunc(seconds);
}

// `absent` stands in for a claim that is not there.
std::optional<double> timeClaim(const Header& claims, std::string_view name, double absent, LogBase& log) {
  const std::optional<std::string> text = claims.get(name);
  // A missing claim is no error and gives `absent`; one that is present but not a number gives an
  // empty optional, which the caller treats as not valid.
  if (!text) return absent;

  if (log.isVerbose()) log.logData(name, *text);
  const std::optional<double> seconds = parseNumericDate(*text);
  if (!seconds) return log.fail("A time claim is not a number.", "claim", name);
  return seconds;
}

}  // namespace

std::optional<std::string> ClsJwt::CreateJwt(std::string_view header, std::string_view claims,
                                             std::string_view key) {
  MethodFrame call{*this, "CreateJwt"};
  std::optional<Token> token = prepareToken(header, claims, m_autoCompact, call.log());
  const std::optional<Digest> mac = token ? macOf(*token, key, call.log()) : std::nullopt;
  if (!mac) return call.fail();
  return call.finish(std::optional{token->signedWith(*mac)});
}

std::optional<std::string> ClsJwt::CreateJwtPk(std::string_view header, std::string_view claims,
                                               const ClsPrivateKey& key) {
  MethodFrame call{*this, "CreateJwtPk"};
  std::optional<Token> token = prepareToken(header, claims, m_autoCompact, call.log());
  if (!token) return call.fail();

  const SignatureAlgorithm* const algorithm = findSignatureAlgorithm(token->alg);
  // Unlike VerifyJwtPk, this refuses EdDSA and the RSA entries without a name, so some tokens can
  // be verified here but not made.
  if (!algorithm || !isCommonKeyAlgorithm(*algorithm)) {
    call.log().logData("invalidAlg", token->alg);
    return call.fail(notForKeys);
  }

  const std::optional<DataBuffer> signature =
      signWithKey(*algorithm, key.key(), token->signingInput, call.log());
  if (!signature) return call.fail();
  return call.finish(std::optional{token->signedWith(*signature)});
}

bool ClsJwt::VerifyJwt(std::string_view text, std::string_view key) {
  MethodFrame call{*this, "VerifyJwt"};
  const std::optional<Token> token = parseToken(text, call.log());
  const std::optional<Digest> mac = token ? macOf(*token, key, call.log()) : std::nullopt;
  if (!mac) return call.fail();
  // A token that cannot be read, or whose alg is not HMAC, has already left through call.fail. A
  // MAC that differs is an answer and is reported as a verdict below.
  if (mac->matches(token->signature)) return call.finish(true);

  call.log().logDataLong("signedStringSize", std::ssize(token->signingInput));
  call.log().logError("JWT signature verification failed.");
  return call.storedVerdict(false);
}

bool ClsJwt::VerifyJwtPk(std::string_view text, const ClsPublicKey& key) {
  MethodFrame call{*this, "VerifyJwtPk"};
  const std::optional<Token> token = parseToken(text, call.log());
  if (!token) return call.fail();

  const SignatureAlgorithm* const algorithm = findSignatureAlgorithm(token->alg);
  // HMAC stays excluded here, so a public key never serves as a MAC secret.
  if (!algorithm || !(isCommonKeyAlgorithm(*algorithm) || algorithm->family == Family::Rsa ||
                      algorithm->family == Family::EdDsa)) {
    call.log().logData("invalidAlg", token->alg);
    return call.fail(notForKeys);
  }
  return call.storedVerdict(
      answerOf(verifyWithKey(*algorithm, key.key(), token->signingInput, token->signature, call.log())));
}

bool ClsJwt::IsTimeValid(std::string_view token, int leeway) {
  MethodFrame call{*this, "IsTimeValid"};
  LogBase& log = call.log();
  const int64_t currentTime = now();
  if (log.isVerbose()) {
    log.logDataLong("currentTime", currentTime);
    log.logDataLong("leeway", leeway);
  }

  // A token that cannot be read is answered no, as one outside its time is: the call itself does not fail.
  const std::optional<std::string> json = getDecodedPart(token, Part::Claims, log);
  const std::optional<Header> claims = json ? Header::parse(*json, log) : std::nullopt;
  if (!claims) {
    log.logError("Failed to decode/parse claims JSON from JWT");
    return call.verdict(false);
  }

  // The infinities make an absent claim harmless: no time is later than HUGE_VAL or earlier than
  // its negative, so a token with neither claim passes both tests.
  const std::optional<double> expires = timeClaim(*claims, "exp", HUGE_VAL, log);
  const std::optional<double> notBefore = timeClaim(*claims, "nbf", -HUGE_VAL, log);
  if (!expires || !notBefore) return call.verdict(false);
  // The leeway extends the life of the token: at time 1000 with leeway 60, an exp of 950 still
  // passes because 940 is not above it, while 930 has expired. A negative leeway tightens both
  // tests.
  if (static_cast<double>(currentTime - leeway) > *expires) {
    log.logError("JWT is expired.");
    return call.verdict(false);
  }
  // Here the leeway is added: at time 1000 with leeway 60, an nbf of 1050 is accepted and one of
  // 1070 is not.
  if (static_cast<double>(currentTime + leeway) < *notBefore) {
    log.logError("Current system time (with leeway) is before the nbf time.");
    return call.verdict(false);
  }
  return call.finish(true);
}

std::optional<std::string> ClsJwt::GetHeader(std::string_view token) {
  MethodFrame call{*this, "GetHeader"};
  // Returns the decoded text as it stands in the token, without checking that it is JSON.
  return call.finish(getDecodedPart(token, Part::Header, call.log()));
}

std::optional<std::string> ClsJwt::GetPayload(std::string_view token) {
  MethodFrame call{*this, "GetPayload"};
  return call.finish(getDecodedPart(token, Part::Claims, call.log()));
}

int64_t ClsJwt::GenNumericDate(int offset) {
  MethodFrame call{*this, "GenNumericDate"};
  // The offset is in seconds and may be negative: 3600 gives a time one hour ahead, fit for exp,
  // and -60 one a minute ago. The sum is made in 64 bits.
  return now() + offset;
}

}  // namespace quorvan
