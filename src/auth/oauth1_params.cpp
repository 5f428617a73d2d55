#include "auth/oauth1_params.h"

#include <algorithm>
#include <tuple>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/percent_encoding.h"
#include "core/url_object.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hmac.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/random/quorvan_rand.h"
#include "files/time/sys_time.h"
#include "pki/keys/public_key.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

using Pairs = std::vector<StringPair>;

constexpr int maxNonceBytes = 2048;

enum class Signer { Hmac, Rsa };

struct SignatureMethod {
  std::string_view name;
  Signer signer;
  HashId hash;
};

constexpr SignatureMethod signatureMethods[] = {
    {"HMAC-SHA1", Signer::Hmac, HashId::Sha1}, {"HMAC-SHA256", Signer::Hmac, HashId::Sha256},
    {"RSA-SHA1", Signer::Rsa, HashId::Sha1},   {"RSA-SHA256", Signer::Rsa, HashId::Sha256},
    {"RSA-SHA2", Signer::Rsa, HashId::Sha256},
};

// The request's and the protocol's parameters, encoded and in the order of section 3.4.1.3.2.
Pairs collectParams(const OAuth1Params& inputs, bool includeRealm) {
  Pairs pairs;
  const auto add = [&](std::string_view name, std::string_view value) {
    pairs.push_back({percentEncodeUnreserved(name), percentEncodeUnreserved(value)});
  };
  const auto addIfSet = [&](std::string_view name, std::string_view value) {
    if (!value.empty()) add(name, value);
  };

  for (const auto& [name, value] : inputs.params) {
    if (!name.empty()) add(name, value);
  }

  addIfSet("oauth_consumer_key", inputs.consumerKey);
  addIfSet("oauth_nonce", inputs.nonce);
  addIfSet("oauth_timestamp", inputs.timestamp);
  addIfSet("oauth_signature_method", inputs.signatureMethod);
  addIfSet("oauth_verifier", inputs.verifier);
  addIfSet("oauth_token", inputs.token);
  addIfSet("oauth_version", inputs.version);
  if (includeRealm) addIfSet("realm", inputs.realm);
  if (inputs.verifier.isEmpty()) addIfSet("oauth_callback", inputs.callback);

  std::ranges::sort(pairs, {}, [](const StringPair& pair) { return std::tie(pair.key, pair.value); });
  return pairs;
}

std::string toQuery(const Pairs& pairs, bool withRealm) {
  std::string query;
  for (const auto& [name, value] : pairs) {
    if (!withRealm && equalsIgnoreCase(name, "realm")) continue;
    if (!query.empty()) query += '&';
    query.append(name).append(1, '=').append(value);
  }
  return query;
}

std::string toHeader(const Pairs& pairs, const std::string& encodedSignature) {
  std::string header;
  for (const auto& [name, value] : pairs) {
    if (name.starts_with("oauth_") || name == "realm")
      header.append(name).append("=\"").append(value).append("\", ");
  }
  return header + "oauth_signature=\"" + encodedSignature + '"';
}

std::optional<std::string> signWithRsa(ByteView text, ByteView keyDer, HashId hash, LogBase& log) {
  if (keyDer.empty()) return log.fail("No RSA key has been provided for OAUTH RSA-SHA*.");

  _qvPublicKey key;
  if (!key.loadAnyDer(keyDer, log) || !key.isRsa()) {
    return log.fail("Failed to parse RSA key for OAUTH RSA-SHA*.");
  }

  const Digest digest = Hasher{hash}.update(text).finish();
  const auto signature =
      Rsa2::padAndSignHash(digest, RsaSignaturePadding::pkcs1(hash), *key.getRsaKey(), log);
  if (!signature) return log.fail("Failed to create the RSA signature for OAUTH.");
  return ContentCoding::encodeBase64(*signature);
}

// The signature of the base string, in Base64.
std::optional<std::string> sign(const OAuth1Params& inputs, OAuth1Signature& result, LogBase& log) {
  const std::string_view name = inputs.signatureMethod;
  if (name == "PLAINTEXT") return log.fail("Unrecognized OAUTH PLAINTEXT method not yet implemented");

  const auto* method = std::ranges::find(signatureMethods, name, &SignatureMethod::name);
  if (method == std::end(signatureMethods)) {
    return log.fail("Unrecognized OAUTH signature method", "signatureMethod", name);
  }

  const ByteView text = result.baseString.bytes();
  if (method->signer == Signer::Rsa) return signWithRsa(text, inputs.rsaKey, method->hash, log);

  result.hmacKey.setFromUtf8(percentEncodeUnreserved(inputs.consumerSecret));
  result.hmacKey.appendUtf8("&");
  result.hmacKey.appendUtf8(percentEncodeUnreserved(inputs.tokenSecret));
  return ContentCoding::encodeBase64(Hmac{method->hash, result.hmacKey.bytes()}.update(text).finish());
}

}  // namespace

void OAuth1Params::addParam(std::string_view name, std::string_view value) {
  params.push_back({std::string{name}, std::string{value}});
}

bool OAuth1Params::genNonce(int numBytes, LogBase& log) {
  if (numBytes < 1) return log.fail("A nonce needs at least one byte.", "numBytes", numBytes);

  DataBuffer bytes;
  const auto count = static_cast<size_t>(std::min(numBytes, maxNonceBytes));
  if (!QuorvanRand::appendRandomBytes(count, bytes, log)) return false;
  nonce = toHex(bytes);
  return true;
}

void OAuth1Params::genTimestamp() {
  timestamp = std::to_string(QuorvanSysTime::getCurrentGmt().toUnixTime64());
}

bool OAuth1Params::oauth1_generate(LogBase& log) {
  const LogContextExitor context{log, "oauth1_generate"};
  result = {};

  // The URL that is signed is the one that the request sends: without the blanks and the byte-order mark
  // around it, and none at all where it holds CR, LF or NUL.
  const std::optional<std::string_view> given = givenUrl(url.getUtf8(), log);
  if (!given) return false;
  const std::string written{*given};

  const bool includeRealm = containsSubstring(log.getOptions(), "INCLUDE_REALM");
  const Pairs pairs = collectParams(*this, includeRealm);
  result.normalizedParams = toQuery(pairs, includeRealm);

  const std::string encodedUrl = percentEncodeUnreserved(written);
  const std::string encodedParams = percentEncodeUnreserved(result.normalizedParams);
  result.baseString = httpMethod.getUtf8() + '&' + encodedUrl + '&' + encodedParams;
  if (log.isVerbose()) {
    log.logData("baseStringURI_encoded", encodedUrl);
    log.logData("normalizedParams", result.normalizedParams);
    log.logData("normalizedParams_encoded", encodedParams);
    log.logData("signatureBaseString", result.baseString);
  }

  const auto signature = sign(*this, result, log);
  if (!signature) return false;

  result.signature = *signature;
  result.encodedSignature = percentEncodeUnreserved(*signature);
  result.authorizationHeader = toHeader(pairs, result.encodedSignature.getUtf8());
  result.generatedUrl = written + '?' + toQuery(pairs, true);
  return true;
}

}  // namespace quorvan
