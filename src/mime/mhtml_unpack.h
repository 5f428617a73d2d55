#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

class LogBase;
class MimeMessage2;
namespace mhtml {
class PageLinks;
}

// Unpacks a web archive, or an HTML e-mail with its related parts, into one HTML file and a file for each
// part, with the HTML's cid: and Content-Location references rewritten to the files. In the direct mode each
// part goes to the relative path that its Content-Location names, and the HTML is left as it is. Names come
// from the message, so every file lands inside the unpack directory under a name of its own.
class MhtmlUnpack {
public:
  virtual ~MhtmlUnpack() = default;

  // The HTML is appended to `html` when it is given. The text is released once it is parsed. A call that
  // fails takes back the files and folders that it created; what was there before stays.
  bool unpackMime(std::string& mime, std::string* html, LogBase& log);
  bool unpackMhtFile(std::string_view path, LogBase& log);
  // A page of no parts, written to the HTML file name in the unpack directory as `unpackMime` writes its
  // page.
  bool writeTextPage(std::string_view page, LogBase& log);

  std::string m_filenamePrefix;
  bool m_writeHtmlFile = true;
  bool m_keepWholeHtml = true;
  bool m_relativeLinkPaths = true;
  bool m_rewriteLinks = true;
  std::string m_partsDirectory;
  std::string m_partsUrlPath;  // What the links name the parts folder by; empty: the folder as saved.
  std::string m_htmlFilename;
  std::string m_unpackDirectory;

private:
  struct PartPaths {
    std::string file;  // Relative to the unpack directory, or absolute.
    std::string link;
  };

  // `links` are the page's, where links are rewritten: they tell whether a location holds a login.
  std::optional<PartPaths> buildPartPath(const MimeMessage2& part, const mhtml::PageLinks* links,
                                         LogBase& log);
  std::string getContentFilename(const MimeMessage2& part, const mhtml::PageLinks* links, LogBase& log) const;
  std::optional<std::string> getPartsDirPath(LogBase& log) const;
  std::string uniqueName(std::string name, LogBase& log);
  std::string asFileUrl(std::string_view relative) const;
  std::string fileLink(std::string_view relative) const;
  std::string linkIn(const std::string& linkDirectory, std::string_view name) const;
  std::string fromPageFolder(std::string_view link) const;
  std::optional<std::string> pagePath(LogBase& log);

  std::vector<std::string> m_pageFolder;  // The folders of the HTML file under the unpack directory.
  std::set<std::string> m_usedNames;
  unsigned m_uniqueCounter = 1;
};

}  // namespace quorvan
