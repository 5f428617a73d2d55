// Names of the page's tree as a namespace-aware XML reader takes them (Namespaces in XML 1.0).
#pragma once

#include <string>
#include <string_view>

namespace quorvan::htmlns {

// An XML name that is also a qualified name: at most one ':', with a name on each side of it. The prefix
// "xmlns" is reserved for declarations and names no element.
bool isElementName(std::string_view name);
bool isAttributeName(std::string_view name);

// Whether an attribute that declares a namespace is one the reader accepts: its value is a URI reference, a
// prefix may not be undeclared, "xmlns" may not be declared, "xml" only to its own namespace, and neither
// reserved namespace to another.
bool isAcceptedDeclaration(std::string_view name, std::string_view value);

// The part before the ':', or nothing. "xmlns" is the prefix of a declaration, which is declared by none.
std::string_view prefixOf(std::string_view name);

// The namespace that the root declares for a prefix: the usual one of SVG, MathML, XLink, XML and the Office
// programs, else a name of our own made from the prefix.
std::string namespaceOfPrefix(std::string_view prefix);

}  // namespace quorvan::htmlns
