/*
 * Tests names and namespace declarations against the rules for namespaces in XML, and supplies a
 * URI for a prefix. Declarations rest on a small recognizer of URI references: isUriReference cuts
 * off fragment, query, scheme and authority in turn, and isComponent checks the characters of what
 * each cut yields. It only recognizes, and neither resolves nor normalizes a URI. The functions
 * share no changing state, so they can be called in any order.
 */
#include "webdocs/html/html_namespaces.h"

#include <algorithm>

#include "core/ascii.h"

namespace quorvan::htmlns {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
constexpr std::string_view kOwnNamespaceStart = "urn:quorvan:prefix:";

struct KnownPrefix {
  std::string_view prefix;
  std::string_view uri;
};

constexpr KnownPrefix kKnownPrefixes[] = {
    {"math", "http://www.w3.org/1998/Math/MathML"}, {"o", "urn:schemas-microsoft-com:office:office"},
    {"svg", "http://www.w3.org/2000/svg"},          {"v", "urn:schemas-microsoft-com:vml"},
    {"w", "urn:schemas-microsoft-com:office:word"}, {"x", "urn:schemas-microsoft-com:office:excel"},
    {"xlink", "http://www.w3.org/1999/xlink"},      {"xml", kXmlNamespace},
};

// The tree's names are XML names already; a name without a colon starts as a local name must.
bool isLocalName(std::string_view name) {
  // Only the first character and the absence of a colon are tested, so the caller must pass names
  // whose other characters are already valid.
  return !name.empty() && (isAlpha(name.front()) || name.front() == '_') &&
         name.find(':') == std::string_view::npos;
}

bool isQualifiedName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return isLocalName(name);
  // The split is at the first colon, so "a:b:c" fails on the second part "b:c", and ":a" and "a:"
  // fail on an empty part.
  return isLocalName(name.substr(0, colon)) && isLocalName(name.substr(colon + 1));
}

// RFC 3986, section 2: what a URI holds besides percent-encoded octets.
bool isUriChar(char c, std::string_view alsoAllowed) {
  constexpr std::string_view kUnreservedMarks = "-._~";
  constexpr std::string_view kSubDelims = "!$&'()*+,;=";
  return isAlnum(c) || kUnreservedMarks.find(c) != std::string_view::npos ||
         kSubDelims.find(c) != std::string_view::npos || alsoAllowed.find(c) != std::string_view::npos;
}

// Characters of one component, each a URI character of those allowed there or a '%' with two hex digits.
bool isComponent(std::string_view text, std::string_view alsoAllowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text: "%41" passes, while "%4" ends too early.
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
    } else if (!isUriChar(text[i], alsoAllowed)) {
      return false;
    }
  }
  return true;
}

// The authority of section 3.2: user information, a host that may be a bracketed IP literal, and a port.
bool isAuthority(std::string_view authority) {
  // The last '@' ends the user information; an earlier one, as in "a@b@c", is left in that part
  // and refused there.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (!isComponent(authority.substr(0, at), ":")) return false;
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    // The literal in brackets is checked for its characters only, not as an address. From
    // "[::1]:80" the part ":80" is left for the port test.
    if (close == std::string_view::npos || !isComponent(authority.substr(1, close - 1), ":")) return false;
    authority.remove_prefix(close + 1);
    return authority.empty() || (authority.front() == ':' && isComponent(authority.substr(1), ""));
  }
  return isComponent(authority, ":");
}

// A URI reference by the grammar of RFC 3986 section 4.1: a URI, or a relative reference whose first path
// segment holds no ':'. Namespace names are URI references (Namespaces in XML 1.0, section 2).
bool isUriReference(std::string_view text) {
  // The fragment must go first, because a '?' after '#' belongs to it: in "a#b?c" the fragment is
  // "b?c" and there is no query.
  if (const size_t hash = text.find('#'); hash != std::string_view::npos) {
    if (!isComponent(text.substr(hash + 1), ":@/?")) return false;
    text = text.substr(0, hash);
  }
  if (const size_t question = text.find('?'); question != std::string_view::npos) {
    if (!isComponent(text.substr(question + 1), ":@/?")) return false;
    text = text.substr(0, question);
  }
  const size_t colon = text.find(':');
  const size_t slash = text.find('/');
  // A colon counts as the end of a scheme only before the first slash. So "a/b:c" is a relative
  // path, while "1a:b" is refused, as a scheme starts with a letter.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    const std::string_view scheme = text.substr(0, colon);
    const bool schemeOk =
        !scheme.empty() && isAlpha(scheme.front()) &&
        std::ranges::all_of(scheme, [](char c) { return isAlnum(c) || c == '+' || c == '-' || c == '.'; });
    if (!schemeOk) return false;
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    // Without a slash, `find` gives npos, and the minimum turns that into the end of the text:
    // "//host" is all authority with an empty path.
    const size_t pathStart = std::min(text.find('/'), text.size());
    if (!isAuthority(text.substr(0, pathStart))) return false;
    text.remove_prefix(pathStart);
  }
  // An empty rest passes, so the empty string is a valid reference; `xmlns=""` depends on that.
  return isComponent(text, ":@/");
}

}  // namespace

bool isElementName(std::string_view name) {
  return isQualifiedName(name) && prefixOf(name) != "xmlns";
}

bool isAttributeName(std::string_view name) {
  return isQualifiedName(name);
}

bool isAcceptedDeclaration(std::string_view name, std::string_view value) {
  const bool reserved = value == kXmlNamespace || value == kXmlnsNamespace;
  // Attributes that declare no namespace are accepted whatever their value.
  if (name != "xmlns" && prefixOf(name) != "xmlns") return true;
  if (!isUriReference(value)) return false;
  // An empty value is accepted here, as it takes back the default namespace; for a prefix it is
  // refused below.
  if (name == "xmlns") return !reserved;
  const std::string_view declared = name.substr(name.find(':') + 1);
  if (declared == "xml") return value == kXmlNamespace;
  return declared != "xmlns" && !value.empty() && !reserved;
}

std::string_view prefixOf(std::string_view name) {
  const size_t colon = name.find(':');
  // The result is a view into `name` and must not outlive it. A name without a colon gives an
  // empty prefix, so plain "xmlns" has none.
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

std::string namespaceOfPrefix(std::string_view prefix) {
  const auto known = std::ranges::find(kKnownPrefixes, prefix, &KnownPrefix::prefix);
  if (known != std::end(kKnownPrefixes)) return std::string{known->uri};
  // The prefix itself ends the URI, so different prefixes get different namespaces: "foo" gives
  // "urn:quorvan:prefix:foo".
  return std::string{kOwnNamespaceStart} + std::string{prefix};
}

}  // namespace quorvan::htmlns
