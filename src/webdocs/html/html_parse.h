#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "docmodel/xml/tree_node.h"

namespace quorvan {

class LogBase;

// The HTML parser: it turns a page of any quality into an XML tree under an element "root", with an element
// for each kept tag, "text" elements for text, and "comment" and "doctype" elements. It repairs nesting
// with a few fixed rules and never rejects its input.
class _qvHtmlParse {
public:
  // Known tags have ids below 200. These stand outside the table.
  static constexpr int kNothing = 0;
  static constexpr int kHtml = 7777;
  static constexpr int kCustom = 8888;
  static constexpr int kError = 9999;

  enum class TagKind { Start, End, SelfClosing };

  // How "&nbsp;" in text is taken.
  enum NbspMode : int { kNbspSpace = 0, kNbspCharacter = 1, kNbspRemove = 2 };

  _qvHtmlParse();

  // The options.
  void dropTagType(std::string_view name) { setDropped(name, true); }
  void undropTagType(std::string_view name) { setDropped(name, false); }
  void dropTextFormattingTags() { setTextFormattingDropped(true); }
  void undropTextFormattingTags() { setTextFormattingDropped(false); }
  int get_Nbsp() const { return m_nbsp; }
  void put_Nbsp(int mode) { m_nbsp = mode; }
  bool get_DropCustomTags() const { return m_dropCustomTags; }
  void put_DropCustomTags(bool drop) { m_dropCustomTags = drop; }

  // Tags.

  // The end of the tag that starts at `at`, just after its '>'; nothing when the text ends first. The
  // quote-aware form skips '>' in quoted values and drops stray quotes after a value.
  static std::optional<size_t> scanTag(std::string_view text, size_t at, std::string& out, bool plain);
  static std::optional<size_t> scanToGt(std::string_view text, size_t at, std::string& out) {
    return scanTag(text, at, out, true);
  }

  // Identifies a tag from '<' to '>', lowercasing its name in place. Names are known by their first letters,
  // so <header> is head and <video> is var; a name not in the table is custom.
  static int getTagId(std::string& tag, TagKind& kind, std::string& name);
  static void captureTagName(std::string& tag, size_t at, std::string& name);
  static std::string tagIdToName(int id);
  static bool isTagNameDelimiter(char c);

  static bool isContainer(int id);
  static bool keepsWhitespace(int id);

  // Text.

  // Applies the Nbsp mode, then decodes the references.
  void decodeTextEntities(std::string& text) const;

  // Decodes named references of the HTML 4 Latin-1 set and numeric ones, into UTF-8. What is not a complete
  // reference, or would give a character that XML cannot hold, stays as written.
  static void decodeEntities(std::string& text);
  static bool isHtmlEntity(std::string_view text);

  // The tree of a page in the code page given (65001 for UTF-8); null only when no tree can be made.
  std::optional<TreeNodeRef> parseHtml(std::string_view html, int codePage, LogBase& log) const;

  bool dropsComments() const { return m_dropComments; }
  bool drops(int id) const;

private:
  static constexpr size_t kTableSize = 200;

  void setDropped(std::string_view name, bool dropped);
  void setTextFormattingDropped(bool dropped);

  std::array<bool, kTableSize> m_dropped{};
  bool m_dropComments = false;
  int m_nbsp = kNbspSpace;
  bool m_dropCustomTags = false;
};

}  // namespace quorvan
