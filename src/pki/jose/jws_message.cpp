/*
 * Loads a JWS from its compact or JSON serialisation without verifying anything. The result has
 * two sides: the decoded payload and headers for use, and the encoded texts that a verifier needs,
 * because a signature covers those and not the decoded bytes. A signature's place in the list is
 * also the index of its headers in the slots.
 */
#include "pki/jose/jws_message.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/split.h"
#include "docmodel/json/json_parser.h"
#include "pki/jose/signature_algorithms.h"

namespace quorvan::jose {
namespace {

bool loadPayload(std::string encoded, LoadedJws& jws, LogBase& log) {
  std::optional<DataBuffer> payload = decodeBase64Url(encoded, log);
  if (!payload) return false;

  jws.content.payload = std::move(*payload);
  // The encoded text is moved away only after it has been decoded, and it is kept in its original
  // spelling because the signature was made over it.
  jws.signatures.encodedPayload = std::move(encoded);
  return true;
}

bool addSignature(const std::optional<std::string>& encodedHeader, std::string_view encodedValue,
                  LoadedJws& jws, LogBase& log) {
  // The index is taken before the signature is appended, so it names the entry being added, and
  // the protected header goes into the slot of that number.
  const auto index = static_cast<uint32_t>(jws.signatures.list.size());
  std::optional<DataBuffer> value = decodeBase64Url(encodedValue, log);
  if (!value) return false;

  jws.signatures.list.push_back({encodedHeader.value_or(""), std::move(*value)});
  // An absent protected header is allowed and leaves its slot empty. One that is present but does
  // not decode reaches `set` as an empty optional, which makes the whole load fail.
  return !encodedHeader || jws.content.protectedHeaders.set(index, Header::decode(*encodedHeader, log), log);
}

bool loadCompactJws(std::string_view text, LoadedJws& jws, LogBase& log) {
  LogContextExitor context{log, "loadCompactJws"};
  // Two dots mean exactly three parts, so the indexes below are in range.
  if (std::count(text.begin(), text.end(), '.') != 2) return log.fail("Invalid compact JWS serialization");

  const TextPieces parts = split(text, '.');
  return loadPayload(std::string{parts[1]}, jws, log) &&
         addSignature(std::string{parts[0]}, parts[2], jws, log);
}

bool loadSignatureObject(const JsonObject* object, LoadedJws& jws, LogBase& log) {
  // An array element that is not an object arrives as null and is reported like an object without
  // a signature.
  const std::optional<std::string> signature = object ? object->textOf("signature") : std::nullopt;
  if (!signature) return log.fail("The JWS has no signature member.");

  if (std::optional<Header> header = Header::memberOf(*object, "header")) {
    // This must come before `addSignature`, which lengthens the list. Until then its size is the
    // index of this signature.
    jws.content.unprotectedHeaders.getOrCreate(jws.signatures.list.size()) = std::move(*header);
  }
  return addSignature(object->textOf("protected"), *signature, jws, log);
}

bool loadJwsJson(std::string_view text, LoadedJws& jws, LogBase& log) {
  LogContextExitor context{log, "loadJwsJson"};
  // The tree may refer to `text`, since the strings and headers kept in `jws` are copies.
  const std::optional<JsonValue> json = parseJsonObject(text, log, JsonValue::Storage::Borrowed);
  if (!json) return false;

  const JsonObject& root = *json->asObject();
  std::optional<std::string> payload = root.textOf("payload");
  if (!payload) return log.fail("The JWS has no payload member.");
  if (!loadPayload(std::move(*payload), jws, log)) return false;

  const JsonValue* const signatures = root.find("signatures");
  // In the flattened form the root object holds the only signature beside the payload.
  if (!signatures) return loadSignatureObject(&root, jws, log);
  if (!signatures->asArray()) return true;

  const std::span<const JsonValue> elements = signatures->asArray()->elements();
  // `getOrCreate` accepts any index, so the count is limited before the first element is loaded.
  // Up to 1001 signatures pass.
  if (elements.size() > maxIndex + 1) return log.fail("The JWS has too many signatures.");
  return std::all_of(elements.begin(), elements.end(), [&](const JsonValue& element) {
    return loadSignatureObject(element.asObject(), jws, log);
  });
}

}  // namespace

std::optional<std::string> JwsContent::algOf(uint32_t index, LogBase& log) const {
  // Either pointer is null when its slot is empty, and the search passes over it. The protected
  // header comes first, so an unprotected alg cannot replace one that is signed.
  const auto alg = findParameter("alg", {protectedHeaders.at(index), unprotectedHeaders.at(index)});
  if (!alg) return log.fail("No alg header parameter found for signature.", "index", index);

  log.logData("alg", *alg);
  return normalizedAlg(*alg);
}

std::optional<LoadedJws> parseJws(std::string_view text, LogBase& log) {
  text = trimmed(text);
  LoadedJws jws;
  if (!(text.starts_with('{') ? loadJwsJson(text, jws, log) : loadCompactJws(text, jws, log)))
    return std::nullopt;
  return jws;
}

}  // namespace quorvan::jose
