/*
 * Reads and writes a JWE in its compact and JSON serialisations. Parsing picks the form by the
 * first character, then fills the headers and the body part by part and gives up at the first part
 * that fails. The protected header is kept twice, decoded for lookups and in its encoded spelling
 * for the tag. A recipient's position in the list of encrypted keys is also its index in the slots
 * of recipient headers, and reading and writing both depend on that match.
 */
#include "pki/jose/jwe_message.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/split.h"
#include "core/utf8.h"
#include "docmodel/json/json_parser.h"
#include "platform/huge_pages.h"
#include "text/codecs/content_coding.h"

namespace quorvan::jose {
namespace {

const Header* orNull(const std::optional<Header>& header) {
  return header ? &*header : nullptr;
}

bool decodeInto(DataBuffer& field, std::string_view encoded, LogBase& log) {
  std::optional<DataBuffer> bytes = decodeBase64Url(encoded, log);
  if (bytes) field = std::move(*bytes);
  return bytes.has_value();
}

bool loadProtectedHeader(std::string_view encoded, JweMessage& jwe, LogBase& log) {
  if (log.isVerbose()) log.logData("protectedSharedHeader64", encoded);
  // The encoded text is kept because the tag covers it as it stands. Writing the parsed header out
  // again could change its spacing or escapes, and the tag would no longer match.
  jwe.body.encodedProtectedHeader = encoded;
  jwe.headers.sharedProtected = Header::decode(encoded, log);
  return jwe.headers.sharedProtected.has_value();
}

bool loadCompactJwe(std::string_view text, JweMessage& jwe, LogBase& log) {
  // Exactly four dots guarantee the five parts indexed below. Parts may be empty: with direct
  // encryption the second one is, and the text has two dots in a row.
  if (std::count(text.begin(), text.end(), '.') != 4) return log.fail("Invalid JWE compact serialization.");

  const TextPieces parts = split(text, '.');
  SealedContent& content = jwe.body.content;
  return loadProtectedHeader(parts[0], jwe, log) &&
         decodeInto(jwe.body.encryptedKeys.emplace_back(), parts[1], log) &&
         decodeInto(content.iv, parts[2], log) && decodeInto(content.ciphertext, parts[3], log) &&
         decodeInto(content.tag, parts[4], log);
}

// Only a missing member is refused here. An empty one decodes to an empty buffer, and a wrong IV
// or tag size is left for the content cipher to find.
bool loadRequired(const JsonObject& object, std::string_view name, DataBuffer& field, LogBase& log) {
  const std::optional<std::string> encoded = object.textOf(name);
  if (!encoded) return log.fail("A JWE parameter is missing.", "paramName", name);
  return decodeInto(field, *encoded, log);
}

// Direct encryption has no encrypted key.
bool loadRecipient(const JsonObject* recipient, JweMessage& jwe, LogBase& log) {
  if (!recipient) return log.fail("A recipient is not a JSON object.");

  std::vector<DataBuffer>& keys = jwe.body.encryptedKeys;
  if (std::optional<Header> header = Header::memberOf(*recipient, "header")) {
    // The number of keys so far is the index this recipient is about to get, so the header must be
    // stored before the key is appended. A recipient without a header leaves a gap in the slots.
    jwe.headers.recipients.getOrCreate(keys.size()) = std::move(*header);
  }
  // An absent key is stored as an empty buffer rather than skipped, so that the keys of later
  // recipients keep their indexes.
  return decodeInto(keys.emplace_back(), recipient->textOf("encrypted_key").value_or(""), log);
}

bool loadRecipients(const JsonObject& root, JweMessage& jwe, LogBase& log) {
  const JsonValue* const recipients = root.find("recipients");
  // Without a "recipients" array this is the flattened form, where the root object itself carries
  // the members of the single recipient.
  if (!recipients) return loadRecipient(&root, jwe, log);
  if (!recipients->asArray()) return log.fail("The recipients are not a JSON array.");

  const std::span<const JsonValue> elements = recipients->asArray()->elements();
  // The slots are filled through `getOrCreate`, which does not check the index, so the limit is
  // enforced here before any recipient is loaded. It admits 1001 elements, numbered 0 to 1000.
  if (elements.size() > maxIndex + 1) return log.fail("The JWE has too many recipients.");
  return std::all_of(elements.begin(), elements.end(),
                     [&](const JsonValue& element) { return loadRecipient(element.asObject(), jwe, log); });
}

bool loadJsonJwe(std::string_view text, JweMessage& jwe, LogBase& log) {
  // The parsed tree may refer to `text`, because everything that goes into `jwe` is decoded or
  // cloned out of it before this function returns.
  const std::optional<JsonValue> json = parseJsonObject(text, log, JsonValue::Storage::Borrowed);
  if (!json) return false;

  const JsonObject& root = *json->asObject();
  const std::optional<std::string> encodedHeader = root.textOf("protected");
  if (encodedHeader && !loadProtectedHeader(*encodedHeader, jwe, log)) return false;

  jwe.headers.sharedUnprotected = Header::memberOf(root, "unprotected");
  SealedContent& content = jwe.body.content;
  // The recipients and the "aad" member are read leniently, but the last three members must be
  // present.
  return loadRecipients(root, jwe, log) &&
         decodeInto(jwe.headers.aad, root.textOf("aad").value_or(""), log) &&
         loadRequired(root, "iv", content.iv, log) &&
         loadRequired(root, "ciphertext", content.ciphertext, log) &&
         loadRequired(root, "tag", content.tag, log);
}

// The content can be tens of megabytes, so each part is encoded into its place in one block.
void appendCompact(const JweBody& body, std::string& out) {
  // At least one encrypted key must exist, if only an empty one. The compact form has room for a
  // single recipient, so just the first key is written.
  const ByteView parts[] = {body.encryptedKeys.front(), body.content.iv, body.content.ciphertext,
                            body.content.tag};
  size_t size = out.size() + body.encodedProtectedHeader.size();
  // Each part costs a dot and its unpadded Base64 length: a 12-byte IV takes 1 + 16 characters and
  // a 16-byte tag 1 + 22. The sum includes what `out` already holds, so the appends below do not
  // have to move the block.
  for (const ByteView part : parts) size += 1 + ContentCoding::base64UnpaddedSize(part.size());

  platform::reserveForFilling(out, size);
  out += body.encodedProtectedHeader;
  for (const ByteView part : parts) {
    out += '.';
    ContentCoding::appendBase64UrlUnpadded(part, out);
  }
}

void writeRecipient(const JweMessage& jwe, uint32_t index, ObjectWriter& out) {
  if (const Header* const header = jwe.headers.recipients.at(index)) out.json("header", header->json());
  out.encoded("encrypted_key", encodeBase64Url(jwe.body.encryptedKeys[index]));
}

std::string recipientsArray(const JweMessage& jwe) {
  std::vector<std::string> recipients;
  for (uint32_t index = 0; index < jwe.body.encryptedKeys.size(); ++index) {
    ObjectWriter recipient;
    writeRecipient(jwe, index, recipient);
    recipients.push_back(recipient.finish());
  }
  return '[' + join(recipients, ",") + ']';
}

}  // namespace

std::optional<std::string> JweHeaders::shared(std::string_view name) const {
  const auto value = findParameter(name, {orNull(sharedProtected), orNull(sharedUnprotected)});
  // `trimmed` gives a view into `value`, so the result must be copied into a string of its own
  // before `value` goes.
  return value ? std::optional<std::string>{trimmed(*value)} : std::nullopt;
}

std::optional<std::string> JweHeaders::ofRecipient(uint32_t index, std::string_view name) const {
  // A recipient's own parameter that is blank counts as absent: with "alg": " " in its header, the
  // shared alg is used.
  const std::string own{trimmed(findParameter(name, {recipients.at(index)}).value_or(""))};
  return own.empty() ? shared(name) : own;
}

std::optional<JweMessage> JweMessage::parse(std::string_view text, LogBase& log) {
  // The byte-order mark of a file that held the JWE is no part of it.
  text = trimmed(withoutUtf8Bom(text));
  JweMessage jwe;
  if (!(text.starts_with('{') ? loadJsonJwe(text, jwe, log) : loadCompactJwe(text, jwe, log)))
    return std::nullopt;
  return jwe;
}

void JweMessage::write(JweForm form, std::string& text) const {
  // The compact form carries no header but the protected one. Unprotected headers, recipient
  // headers and the additional data are not written.
  if (form == JweForm::Compact) return appendCompact(body, text);

  ObjectWriter out;
  // The stored encoding is written, not a new one, so it must be the text that went into the tag.
  // Whoever changes `sharedProtected` has to renew `encodedProtectedHeader` before encrypting.
  if (headers.sharedProtected) out.encoded("protected", body.encodedProtectedHeader);
  if (headers.sharedUnprotected) out.json("unprotected", headers.sharedUnprotected->json());
  if (form == JweForm::Flattened) {
    writeRecipient(*this, 0, out);
  } else {
    out.json("recipients", recipientsArray(*this));
  }
  // Empty additional data is left out. A reader then gets an empty buffer again, and
  // `authenticatedData` gives the same result on both sides.
  if (!headers.aad.empty()) out.encoded("aad", encodeBase64Url(headers.aad));
  out.encoded("iv", encodeBase64Url(body.content.iv));
  out.encoded("ciphertext", encodeBase64Url(body.content.ciphertext));
  out.encoded("tag", encodeBase64Url(body.content.tag));
  text += out.finish();
}

// Both encryption and decryption must feed the cipher this same text. With the encoded header
// "abc" and the additional data "hi" it is "abc.aGk"; without additional data it is just "abc",
// with no dot.
std::string authenticatedData(const JweHeaders& headers, const JweBody& body) {
  return body.encodedProtectedHeader + (headers.aad.empty() ? "" : '.' + encodeBase64Url(headers.aad));
}

}  // namespace quorvan::jose
