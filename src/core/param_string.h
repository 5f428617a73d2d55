#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

// A header value with its double-quoted parts set aside, so that it can be split without minding them. In
// the text, part number 0 reads "<[[0]]>". A line break also ends a part.
class ParamString {
public:
  ParamString(std::string_view text, bool honourBackslash);

  const std::string& getString() const { return m_text; }

  // Without its quotes.
  std::optional<std::string_view> getParam(size_t index) const;

  // Puts the parts back into a piece of the text.
  std::string restoreParams(std::string_view piece, bool withQuotes) const;

private:
  std::string m_text;
  std::vector<std::string> m_parts;
};

}  // namespace quorvan
