/*
 * Keeps name and value pairs in one vector, whose order decides which duplicate goes first and
 * which substitution runs first; a query is split, decoded and then appended without replacing
 * pairs of the same name.
 */
#include "text/strings/param_set.h"

#include <algorithm>

#include "core/split.h"
#include "core/string_ops.h"
#include "text/codecs/url_encode.h"

namespace quorvan {

void _qvParamSet::addParam(std::string_view name, std::string_view value, bool allowDuplicates) {
  // Copied before the removal, as the views may point into a pair that it erases.
  StringPair added{std::string{name}, std::string{value}};
  if (!allowDuplicates) removeParam(added.key, true);
  m_params.push_back(std::move(added));
}

void _qvParamSet::removeParam(std::string_view name, bool all) {
  // Owns its copy of the name, which may view a key that erasing moves or destroys.
  const auto hasName = [wanted = std::string{name}](const StringPair& param) { return param.key == wanted; };
  if (all) {
    std::erase_if(m_params, hasName);
  } else if (const auto first = std::ranges::find_if(m_params, hasName); first != m_params.end()) {
    m_params.erase(first);
  }
}

void _qvParamSet::sortParams(bool ascending) {
  std::ranges::stable_sort(m_params, [&](const StringPair& a, const StringPair& b) {
    // Swapping the operands keeps equal names in their order when descending too.
    return ascending ? a.key < b.key : b.key < a.key;
  });
}

void _qvParamSet::parseQueryString(std::string_view query, bool lowercaseNames) {
  for (StringPair& field : decodeQueryFields(query)) {
    if (lowercaseNames) toLowerCase(field.key);
    if (!field.key.empty()) m_params.push_back(std::move(field));
  }
}

void _qvParamSet::substituteParams(std::string& text) const {
  // A later name also matches in values already put in: with a=b, then b=c, "a" becomes "c".
  for (const auto& [name, value] : m_params) replaceAllOccurrences(text, name, value);
}

std::vector<StringPair> decodeQueryFields(std::string_view query) {
  std::vector<StringPair> fields;
  for (const std::string_view field : split(query, '&', quotesAndEscapes)) {
    const auto [name, value] = separateAt(field, "=").value_or(TextHalves{field, {}});
    // Decoded only after splitting, so "a=1%262" gives "a" and "1&2".
    fields.push_back({_qvUrlEncode::urlDecode(name), _qvUrlEncode::urlDecode(value)});
  }
  return fields;
}

}  // namespace quorvan
