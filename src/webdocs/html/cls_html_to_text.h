#pragma once

#include "runtime/cls_base.h"

namespace quorvan {

// Turns HTML into plain text for reading: blocks on lines of their own, lists indented, links after their
// text, and running text wrapped at `RightMargin`.
class ClsHtmlToText : public ClsBase {
public:
  bool get_DecodeHtmlEntities() const { return m_decodeHtmlEntities; }
  void put_DecodeHtmlEntities(bool decode) { m_decodeHtmlEntities = decode; }
  int get_RightMargin() const { return m_rightMargin; }
  void put_RightMargin(int margin) { m_rightMargin = margin; }
  bool get_SuppressLinks() const { return m_suppressLinks; }
  void put_SuppressLinks(bool suppress) { m_suppressLinks = suppress; }

  std::optional<XString> ToText(const XString& html);
  std::optional<XString> ReadFileToString(const XString& path, const XString& charset);
  bool WriteStringToFile(const XString& text, const XString& path, const XString& charset);

private:
  std::optional<std::string> toText(std::string_view html, LogBase& log) const;

  bool m_suppressLinks = false;
  bool m_decodeHtmlEntities = true;
  int m_rightMargin = 80;
};

}  // namespace quorvan
