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
  return !name.empty() && (isAlpha(name.front()) || name.front() == '_') &&
         name.find(':') == std::string_view::npos;
}

bool isQualifiedName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return isLocalName(name);
  return isLocalName(name.substr(0, colon)) && isLocalName(name.substr(colon + 1));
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
  if (name == "xmlns") return !reserved;
  if (prefixOf(name) != "xmlns") return true;
  const std::string_view declared = name.substr(name.find(':') + 1);
  if (declared == "xml") return value == kXmlNamespace;
  return declared != "xmlns" && !value.empty() && !reserved;
}

std::string_view prefixOf(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

std::string namespaceOfPrefix(std::string_view prefix) {
  const auto known = std::ranges::find(kKnownPrefixes, prefix, &KnownPrefix::prefix);
  if (known != std::end(kKnownPrefixes)) return std::string{known->uri};
  return std::string{kOwnNamespaceStart} + std::string{prefix};
}

}  // namespace quorvan::htmlns
