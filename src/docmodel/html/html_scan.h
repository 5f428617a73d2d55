#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvan {

// One HTML text, scanned as plain text without building a tree: what a mail reader needs to undo hidden
// links and to list the sites that a message points to.
class _qvHtml {
public:
  void setHtml(std::string_view html) { m_html = html; }
  void setHtmlSb(const std::string& html) { m_html = html; }
  std::string& getHtmlSb() { return m_html; }

  // Drops the comments, doctypes and conditional sections, as HTML's tokenizer reads them.
  void removeDeclarations();

  // Removes the declarations and decodes the URL escapes and numeric references inside anchor start tags, as
  // the tokenizer finds them, where they hide link targets from filters.
  void unSpamify();

  // "http://host" and "https://host" for each link of the text, in that order; repeats stay.
  void collectLinkedDomains(std::vector<std::string>& domains) const;
  void collectUniqueHosts(std::unordered_set<std::string>& hosts) const;

  // Decodes %XX escapes of printable ASCII and "&#N;" references of the same. Escapes of quotes, angle
  // brackets, control characters and bytes above 0x7F stay as written, so the result holds no markup that
  // the input did not.
  static void decodeUrlEscapes(std::string& text);

  // The targets of href="..." attributes, with any user name and the query cut off.
  void getAnchorTargets(std::vector<std::string>& targets) const;
  void getAnchorHrefs(std::vector<std::string>& hrefs);

  // Each start tag `<name ...` without its '>', optionally in canonical form. Writing "<NAME " in lower case
  // is a side effect on the text.
  void getTagsByName(std::string_view name, bool clean, std::vector<std::string>& tags);

  // A section runs from "<!--name -->" through "<!--/name -->".
  void removeMarkedSection(std::string_view name);
  void replaceMarkedSection(std::string_view name, std::string_view replacement);

private:
  std::string m_html;
};

}  // namespace quorvan
