#include "net/http/http_fields.h"

#include <algorithm>
#include <span>

#include "core/ascii.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/utf8.h"
#include "text/codecs/content_coding.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

constexpr std::string_view mask = "****";
constexpr std::string_view credentialFields[] = {"Authorization", "Cookie", "x-amz-security-token"};
constexpr std::string_view otherSecretFields[] = {"Proxy-Authorization", "Set-Cookie", "Set-Cookie2"};
constexpr std::string_view secretParameterEndings[] = {"signature", "sig", "token", "secret", "password"};

bool isAmong(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::any_of(names, [&](std::string_view listed) { return equalsIgnoreCase(name, listed); });
}

void appendWithinLine(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
}

std::string asUtf8(std::string_view text) {
  if (std::optional<std::string> utf8 = utf8TextOf(asBytes(text))) return std::move(*utf8);

  XString converted;
  converted.setFromAnsi(text);
  return converted.getUtf8();
}

std::string maskedQuery(std::string_view target) {
  const auto halves = separateAt(target, "?");
  if (!halves) return std::string{target};

  std::vector<std::string> parameters = toStrings(split(halves->after, '&'));
  for (std::string& parameter : parameters) {
    const std::string name{getBefore(parameter, "=")};
    const auto endsName = [&](std::string_view ending) { return endsWithIgnoreCase(name, ending); };
    if (std::ranges::any_of(secretParameterEndings, endsName)) parameter = (name + '=').append(mask);
  }
  return std::string{halves->before} + '?' + join(parameters, "&");
}

}  // namespace

HttpFields HttpFields::parse(std::string_view text) {
  HttpFields fields;
  for (const std::string_view line : splitLines(trimmedLeft(text))) {
    if (line.empty()) break;

    if (isBlank(line.front()) && !fields.m_fields.empty()) {
      fields.m_fields.back().value += ' ' + asUtf8(trimmed(line));
    } else if (const auto field = separateAt(line, ":")) {
      fields.m_fields.push_back({asUtf8(trimmed(field->before)), asUtf8(trimmed(field->after))});
    }
  }
  return fields;
}

std::optional<std::string> HttpFields::nameAt(int index) const {
  if (static_cast<size_t>(index) >= size()) return std::nullopt;
  return m_fields[static_cast<size_t>(index)].key;
}

std::optional<std::string> HttpFields::valueAt(int index) const {
  if (static_cast<size_t>(index) >= size()) return std::nullopt;
  return m_fields[static_cast<size_t>(index)].value;
}

std::optional<std::string_view> HttpFields::find(std::string_view name) const {
  for (const StringPair& field : m_fields) {
    if (equalsIgnoreCase(field.key, name)) return field.value;
  }
  return std::nullopt;
}

TextPieces HttpFields::findAll(std::string_view name) const {
  TextPieces values;
  for (const StringPair& field : m_fields) {
    if (equalsIgnoreCase(field.key, name)) values.push_back(field.value);
  }
  return values;
}

std::optional<std::string_view> HttpFields::getSubField(std::string_view name,
                                                        std::string_view parameter) const {
  return getFieldParameter(get(name), parameter);
}

bool HttpFields::hasToken(std::string_view name, std::string_view token) const {
  return std::ranges::any_of(findAll(name), [&](std::string_view value) {
    return isAmong(token, splitAndTrim(value, ',', quotesAndEscapes));
  });
}

void HttpFields::set(std::string_view name, std::string_view value, bool allowEmpty) {
  // Blanks go; a line end stays, to fail the request that would send it.
  name = trimmed(name, blankChars);
  if (name.empty()) return;
  if (!allowEmpty && trimmed(value).empty()) return remove(name);

  for (StringPair& field : m_fields) {
    if (!equalsIgnoreCase(field.key, name)) continue;

    field.value = value;
    return;
  }
  m_fields.push_back({std::string{name}, std::string{value}});
}

void HttpFields::add(std::string_view name, std::string_view value) {
  name = trimmed(name);
  if (!name.empty()) m_fields.push_back({std::string{name}, std::string{value}});
}

void HttpFields::remove(std::string_view name) {
  std::erase_if(m_fields,
                [&](const StringPair& field) { return equalsIgnoreCase(field.key, trimmed(name)); });
}

void HttpFields::removeCredentials() {
  for (const std::string_view name : credentialFields) remove(name);
}

void HttpFields::appendEachOf(std::string& out, Names names) const {
  for (const std::string_view name : names) {
    for (const std::string_view value : findAll(name)) appendField(out, name, value);
  }
}

void HttpFields::appendAllBut(std::string& out, Names names) const {
  for (const StringPair& field : m_fields) {
    if (!isAmong(withoutLineBreaks(field.key), names)) appendField(out, field.key, field.value);
  }
}

std::string HttpFields::toText() const {
  std::string text;
  appendAllBut(text, {});
  return text;
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  appendWithinLine(out, name);
  out += ": ";
  appendWithinLine(out, value);
  out += "\r\n";
}

std::string withoutLineBreaks(std::string_view text) {
  std::string line;
  appendWithinLine(line, text);
  return line;
}

std::string_view mediaTypeOf(std::string_view contentType) {
  return trimmed(getBefore(contentType, ";"));
}

std::optional<std::string_view> getFieldParameter(std::string_view value, std::string_view parameter) {
  for (const std::string_view piece : split(value, ';', quotesAndEscapes)) {
    const NameValueView pair = splitNameValue(piece, true);
    if (containsChar(piece, '=') && equalsIgnoreCase(pair.name, parameter)) return pair.value;
  }
  return std::nullopt;
}

std::string basicCredentials(std::string_view login, std::string_view password) {
  StringBuffer pair = StringBuffer::secure();
  pair.append(login);
  pair.append(":");
  pair.append(password);
  return "Basic " + ContentCoding::encodeBase64(asBytes(pair));
}

std::string maskedHeader(std::string_view header) {
  std::vector<std::string> lines;
  bool inSecret = false;
  for (const std::string_view line : splitLines(trimmed(header))) {
    const bool isContinuation = !line.empty() && isBlank(line.front());
    if (inSecret && isContinuation) continue;

    const std::string_view name = trimmed(getBefore(line, ":"));
    inSecret = isAmong(name, credentialFields) || isAmong(name, otherSecretFields);
    if (inSecret) {
      lines.push_back((std::string{name} + ": ").append(mask));
    } else if (equalsIgnoreCase(name, "Location")) {
      lines.push_back("Location: " + maskedUrl(line.substr(line.find(':') + 1)));
    } else {
      // The request line's target may hold what reads as a login, as in "/user:pw@host/x".
      const bool isRequestLine = lines.empty() && name.find(' ') != std::string_view::npos;
      lines.push_back(maskedQuery(isRequestLine ? withPasswordsMasked(line) : std::string{line}));
    }
  }
  return join(lines, "\r\n");
}

std::string maskedUrl(std::string_view url) {
  // Such a URL is refused, and may not be cut where its login ends.
  if (containsAnyOf(url, lineEndChars)) return "(a URL that holds CR, LF or NUL)";
  // Nor is one with another control character cut where its parts would be, before its login is masked.
  if (whyNoUrl(url)) return "(a URL that holds a control character)";
  // The password of an authority's login, after a ':' or an escaped one ("http://u%3Apw@h"), after a drive
  // letter or a '\' among the slashes too, as the savers read it.
  const std::string authorityMasked = withAuthorityPasswordMasked(trimmed(url));
  url = authorityMasked;
  // A text that does not name a scheme itself is read as the authority and the rest of an http URL, so that
  // a login in it is dropped however it is written; what may still be a password, in a text the reader takes
  // for no authority, is masked.
  if (hasSchemeAndAuthority(url) || !urlScheme(url).empty())
    return maskedQuery(withPasswordsMasked(crackUrl(url).text));
  const std::string_view slashes = url.starts_with("//") ? "" : "//";
  const std::string prefix = "http:" + std::string{slashes};
  return maskedQuery(withPasswordsMasked(crackUrl(prefix + std::string{url}).text.substr(prefix.size())));
}

}  // namespace quorvan
