/*
 * Keeps a JSON object of header parameters or claims as a value that can be copied, edited and
 * written out as JSON or Base64url. The ways in yield a header only for a JSON object, and the
 * other methods rely on that when they dereference `asObject()` without a check. Lookup across
 * several headers is a free function that takes them in order of precedence.
 */
#include "pki/jose/jose_header.h"

#include "core/ascii.h"
#include "docmodel/json/cls_json_object.h"
#include "docmodel/json/json_emitter.h"
#include "docmodel/json/json_parser.h"
#include "pki/jose/jose_common.h"

namespace quorvan::jose {

// Taking the argument by value lets one operator serve for both copying and moving. The copy is
// complete before the old value goes, so assigning a header to itself does no harm.
Header& Header::operator=(Header other) {
  m_value = std::move(other.m_value);
  return *this;
}

std::optional<Header> Header::of(const ClsJsonObject& object, LogBase& log) {
  std::optional<JsonValue> copy = object.snapshot(log);
  if (!copy || !copy->asObject()) return std::nullopt;
  Header header;
  header.m_value = std::move(*copy);
  return header;
}

std::optional<Header> Header::parse(std::string_view json, LogBase& log) {
  // The parser would take any other text for an empty object.
  if (!trimmedLeft(json).starts_with('{')) return log.fail("The text is not a JSON object.");

  // Borrowed storage is not asked for here, because the header can outlive the text: `decode`
  // passes a buffer that dies when it returns.
  std::optional<JsonValue> value = parseJsonObject(json, log);
  if (!value) return std::nullopt;

  Header header;
  header.m_value = std::move(*value);
  return header;
}

std::optional<Header> Header::decode(std::string_view base64Url, LogBase& log) {
  const std::optional<DataBuffer> json = decodeBase64Url(base64Url, log);
  return json ? parse(json->text(), log) : std::nullopt;
}

std::optional<Header> Header::memberOf(const JsonObject& owner, std::string_view name) {
  const JsonValue* const member = owner.find(name);
  if (!member || !member->asObject()) return std::nullopt;
  return Header{*member->asObject()};
}

void Header::set(std::string_view name, std::string_view value) {
  m_value.asObject()->set(name, JsonValue::string(value));
}

// JSON text can repeat a name, so this deletes until no member of that name is left. The index is
// looked up afresh each time, since a deletion moves the members behind it.
void Header::remove(std::string_view name) {
  while (const std::optional<size_t> index = members().indexOf(name)) m_value.asObject()->deleteAt(*index);
}

void Header::overrideWith(const Header& other) {
  const JsonObject& source = other.members();
  for (size_t i = 0; i < source.size(); ++i) {
    // Members that only this header has stay: {"alg":"A","kid":"1"} overridden with {"kid":"2"}
    // keeps its alg and gets the new kid. The value is cloned because `other` keeps its own.
    m_value.asObject()->set(source.nameAt(i).text(), source.valueAt(i)->clone());
  }
}

std::string Header::json() const {
  return emitJson(members());
}

std::string Header::encoded() const {
  return encodeBase64Url(asBytes(json()));
}

Ref<ClsJsonObject> Header::toJsonObject(LogBase& log) const {
  const auto object = makeRef<ClsJsonObject>();
  return object->loadJson(json(), log) ? object : nullptr;
}

std::optional<std::string> findParameter(std::string_view name,
                                         std::initializer_list<const Header*> headers) {
  for (const Header* header : headers) {
    // An empty string still counts as found and ends the search. Callers that want to treat it as
    // absent must do so themselves, as `JweHeaders::ofRecipient` does.
    if (auto value = header ? header->get(name) : std::nullopt) return value;
  }
  return std::nullopt;
}

}  // namespace quorvan::jose
