#pragma once

#include <initializer_list>
#include <vector>

#include "core/ascii.h"
#include "core/split.h"
#include "core/string_pair.h"

namespace quorvan {

// The header fields of an HTTP message, in order. Names match in either case, and values are sent as they
// stand: HTTP has neither folding nor encoded words.
class HttpFields {
public:
  using Names = std::initializer_list<std::string_view>;

  // Reads lines of "name: value" up to the first empty one. Folded lines are joined, and text that is not
  // UTF-8 is taken for ANSI.
  static HttpFields parse(std::string_view text);

  size_t size() const { return m_fields.size(); }
  auto begin() const { return m_fields.begin(); }
  auto end() const { return m_fields.end(); }
  const std::vector<StringPair>& pairs() const { return m_fields; }

  // Nothing for an index out of range.
  std::optional<std::string> nameAt(int index) const;
  std::optional<std::string> valueAt(int index) const;

  // The value of the first field of that name. `get` makes do with an empty one.
  std::optional<std::string_view> find(std::string_view name) const;
  std::string_view get(std::string_view name) const { return find(name).value_or(""); }
  bool has(std::string_view name) const { return find(name).has_value(); }
  TextPieces findAll(std::string_view name) const;

  // A parameter after a ';', without its quotes.
  std::optional<std::string_view> getSubField(std::string_view name, std::string_view parameter) const;

  // Whether the comma-separated values of the fields of that name include `token`.
  bool hasToken(std::string_view name, std::string_view token) const;

  // Replaces the first value, or appends. A blank value removes the fields instead, unless it is allowed.
  void set(std::string_view name, std::string_view value, bool allowEmpty = false);
  void remove(std::string_view name);
  // Appends another field, also of a name that is there already.
  void add(std::string_view name, std::string_view value);

  // Removes the fields by which a caller proves who it is.
  void removeCredentials();

  // Render the fields of some names in that order, and all fields but those of some names.
  void appendEachOf(std::string& out, Names names) const;
  void appendAllBut(std::string& out, Names names) const;
  std::string toText() const;

private:
  std::vector<StringPair> m_fields;
};

// Renders one field. Neither part can break the line.
void appendField(std::string& out, std::string_view name, std::string_view value);
std::string withoutLineBreaks(std::string_view text);

// "text/html" for "text/html; charset=utf-8".
std::string_view mediaTypeOf(std::string_view contentType);
std::optional<std::string_view> getFieldParameter(std::string_view value, std::string_view parameter);

// "Basic " and the encoded pair.
std::string basicCredentials(std::string_view login, std::string_view password);

// For the error log: without passwords, cookies, tokens and signatures.
std::string maskedHeader(std::string_view header);
std::string maskedUrl(std::string_view url);

}  // namespace quorvan
