#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "text/convert/charset.h"

namespace quorvan {

class LogBase;

enum class Script {
  Latin1,
  Greek,
  Hebrew,
  Arabic,
  Japanese,
  Korean,
  Chinese,
  Thai,
  Cyrillic,
  CentralEuropean,
  Ascii,
  Vietnamese,
  Devanagari,
  Bengali,
  Gurmukhi,
  Gujarati,
  Oriya,
  Tamil,
  Telugu,
  Kannada,
  Malayalam,
  Sinhala,
  Lao,
  Tibetan,
  Myanmar,
  Georgian,
  Turkish,
  Baltic,
  Unknown,
  Neutral,  // Marks, symbols and punctuation that say nothing about the language.
};

// How many UTF-16 units of a text belong to each script.
class UnicodeInfo {
public:
  explicit UnicodeInfo(std::string_view text);

  size_t getCount(Script script) const { return m_counts[static_cast<size_t>(script)]; }

  // A charset that holds the whole text: the preferred one, else the customary one of its script, else
  // UTF-8. ASCII needs none, so without a preference it gets code page 0. An empty name prefers nothing.
  static _qvCharset SuggestCharset(std::string_view text, std::string_view preferredCharset, LogBase& log);

private:
  int customaryCodePage(LogBase& log) const;
  void logCounts(LogBase& log) const;

  std::array<size_t, static_cast<size_t>(Script::Neutral) + 1> m_counts{};
  size_t m_total = 0;
};

}  // namespace quorvan
