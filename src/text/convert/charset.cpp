#include "text/convert/charset.h"

#include "core/ascii.h"

namespace quorvan {

bool _qvCharset::setByName(std::string_view specification) {
  const std::string_view name = takeBomPrefix(specification);
  if (name == "default" || name == "x-user-defined") {
    clear();
    return true;
  }

  m_codePage = equalsIgnoreCase(name, "oem") ? codepage::kOem : CharsetNaming::charsetToCodePage(name);
  return m_codePage != codepage::kNone;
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
