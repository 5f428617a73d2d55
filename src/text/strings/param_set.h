#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/string_pair.h"

namespace quorvan {

// Named parameters in the order in which they were added. Names are compared exactly.
class _qvParamSet {
public:
  const std::vector<StringPair>& params() const { return m_params; }
  size_t getNumParams() const { return m_params.size(); }

  // Without `allowDuplicates`, earlier parameters of that name are removed.
  void addParam(std::string_view name, std::string_view value, bool allowDuplicates = false);
  std::optional<std::string_view> getParam(std::string_view name) const {
    return findValueByKey(m_params, name);
  }
  void removeParam(std::string_view name, bool all);
  void clearAllParams() { m_params.clear(); }
  void sortParams(bool ascending);

  // Adds the decoded parameters that have a name.
  void parseQueryString(std::string_view query, bool lowercaseNames);

  // Replaces each name in the text by its value, one parameter after another.
  void substituteParams(std::string& text) const;

private:
  std::vector<StringPair> m_params;
};

// Every field of a query, decoded. One without '=' is a name with an empty value.
std::vector<StringPair> decodeQueryFields(std::string_view query);

}  // namespace quorvan
