#include "text/convert/charset.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/string_ops.h"

namespace quorvan {

bool _qvCharset::setByName(std::string_view specification) {
  const std::string_view name = takeBomPrefix(specification);
  if (name == "utf-8") {
    m_codePage = codepage::kUtf8;
    return true;
  }
  // Quotes and blanks round a name are no part of it, and its case does not matter, as for every name.
  std::string bare{trimmed(name)};
  removeAnyOf(bare, "\"'");
  if (equalsIgnoreCase(bare, "default") || equalsIgnoreCase(bare, "x-user-defined")) {
    clear();
    return true;
  }

  if (shortOnlyByApostrophes(name)) {
    m_codePage = codepage::kNone;
    return false;
  }
  m_codePage = equalsIgnoreCase(bare, "oem") ? codepage::kOem : CharsetNaming::charsetToCodePage(name);
  return m_codePage != codepage::kNone;
}

// A name that only its quotes would shorten to one of the short names that stand for the ANSI code page
// (a'b, ' as some labels read) names no charset known here.
bool _qvCharset::shortOnlyByApostrophes(std::string_view name) {
  return containsChar(name, '\'') && CharsetNaming::isUnlistedShortName(name);
}

bool _qvCharset::labelNamesNoCharset(std::string_view label) {
  // A label of nothing but blanks and backslashes (charset=\\) is blank to the readers that take a backslash
  // for a quoting mark, and names no charset to any other.
  const bool blankUnquoted = std::ranges::all_of(
      label, [](char c) { return c == '\\' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
  return blankUnquoted || shortOnlyByApostrophes(label);
}

bool _qvCharset::labelReadOnlyHere(std::string_view label) {
  return labelNamesNoCharset(label) || containsAnyOf(label, "\"'") ||
         CharsetNaming::isUnlistedShortName(label);
}

bool _qvCharset::setByNameForText(std::string_view specification) {
  if (!setByName(specification)) return false;
  if (m_codePage == codepage::kNone) m_codePage = codepage::kUtf8;
  return true;
}

void _qvCharset::setByCodePage(int codePage) {
  m_codePage = CharsetNaming::codePageToCharset(codePage).empty() ? codepage::kNone : codePage;
}

std::string_view _qvCharset::takeBomPrefix(std::string_view specification) {
  for (const std::string_view prefix : {"bom-", "bom:", "no-bom-", "no-bom:"}) {
    if (!specification.starts_with(prefix)) continue;
    m_bom = prefix.starts_with("no") ? Bom::Omit : Bom::Write;
    return specification.substr(prefix.size());
  }
  return specification;
}

}  // namespace quorvan
