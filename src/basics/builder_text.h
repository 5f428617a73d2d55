#pragma once

#include "core/xstring.h"

namespace quorvan {

// The text of a StringBuilder. Scripts build a text piece by piece, take it apart from the front and ask for
// its length in between; here none of the three costs more as the text grows.
class BuilderText {
public:
  std::string_view view() const { return m_text.view().substr(m_removed); }
  size_t getMemoryUsage() const { return m_text.getMemoryUsage(); }

  void append(std::string_view text) { m_text.appendVerbatim(text); }
  void removeHead(size_t count);

  // In UTF-16 units.
  size_t getNumChars() const;

  // For any other change. The reference must not be kept.
  XString& edit();

private:
  void dropRemovedHead();

  XString m_text;
  size_t m_removed = 0;

  // How much of `view()` has been counted, and the result.
  mutable size_t m_countedBytes = 0;
  mutable size_t m_countedUnits = 0;
};

}  // namespace quorvan
