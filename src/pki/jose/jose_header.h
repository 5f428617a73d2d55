#pragma once

#include <initializer_list>

#include "core/log_base.h"
#include "docmodel/json/json_container.h"

namespace quorvan::jose {

// A set of header parameters or claims: a JSON object that copies like a value.
class Header {
public:
  Header() = default;
  explicit Header(const JsonObject& object) : m_value{object.clone()} {}
  Header(const Header& other) : Header{other.members()} {}
  Header(Header&&) = default;
  Header& operator=(Header other);

  // Nothing, with a log line, when `object` has been removed from its document.
  static std::optional<Header> of(const ClsJsonObject& object, LogBase& log);
  static std::optional<Header> parse(std::string_view json, LogBase& log);
  static std::optional<Header> decode(std::string_view base64Url, LogBase& log);

  // The object that is the member `name` of `owner`, if there is one.
  static std::optional<Header> memberOf(const JsonObject& owner, std::string_view name);

  const JsonObject& members() const { return *m_value.asObject(); }
  std::optional<std::string> get(std::string_view name) const { return members().textOf(name); }

  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  void overrideWith(const Header& other);

  std::string json() const;
  std::string encoded() const;
  Ref<ClsJsonObject> toJsonObject(LogBase& log) const;

private:
  JsonValue m_value = JsonValue::object();
};

// The parameter from the first of the headers that has it. A header may be null.
std::optional<std::string> findParameter(std::string_view name, std::initializer_list<const Header*> headers);

}  // namespace quorvan::jose
