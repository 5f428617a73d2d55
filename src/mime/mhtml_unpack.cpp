#include "mime/mhtml_unpack.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "core/utf8.h"
#include "docmodel/html/html_help.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "files/fs/replaced_links.h"
#include "mime/html_relink.h"
#include "mime/mhtml_page_links.h"
#include "mime/mhtml_page_text.h"
#include "mime/mime_message.h"
#include "platform/file_system.h"
#include "text/codecs/url_encode.h"
#include "text/convert/charset.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan {
namespace {

using namespace mhtml;

std::atomic<unsigned> generatedNames = 1;

bool isNone(std::string_view directory) {
  return directory.empty() || directory == ".";
}

std::string withSlashes(std::string_view text) {
  std::string out{text};
  replaceAllOccurrences(out, "\\/", "/");
  replaceChar(out, '\\', '/');
  return out;
}

std::string withoutWildcards(std::string text) {
  replaceAnyOf(text, "*?", '_');
  return text;
}

// An element of a URL's path as the name that it spells: its escapes decoded where they spell UTF-8. One
// whose escapes spell a '/' or a NUL names no one file: nothing. A '\\' so spelled is a character of the
// name, as a file URL's path reads it.
std::optional<std::string> decodedElement(std::string_view element) {
  std::string decoded = _qvUrlEncode::percentDecode(element);
  if (decoded.find_first_of(std::string_view{"/\0", 2}) != std::string::npos) return std::nullopt;
  if (!isValidUtf8(decoded)) return std::string{element};
  return decoded;
}

// A folder of the unpack directory as its parts are saved and linked, ending in '/' (empty for none): its
// hidden characters and wildcards made '_', relative as the checked join takes it, so that a root, a drive
// or a UNC name lies inside.
std::string savedFolder(std::string_view directory, LogBase& log) {
  if (isNone(directory)) return {};
  std::string path =
      _qvFilePath::stripToRelative(withoutWildcards(withSlashes(_qvFilePath::savedFilename(directory, log))));
  if (!path.empty() && !path.ends_with('/')) path += '/';
  return path;
}

// A caller's URL path for the links, ending in '/' (empty for none).
std::string urlFolder(std::string_view directory) {
  if (isNone(directory)) return {};
  std::string path{directory};
  if (!path.ends_with('/')) path += '/';
  return withoutWildcards(withSlashes(path));
}

const MimeMessage2* findMpRelatedPart(MimeMessage2& root, const MimeMessage2*& htmlPart, LogBase& log) {
  LogContextExitor context{log, "findMpRelatedPart", log.isVerbose()};
  MimeMessage2* container = &root;
  if (root.isMultipartMixed() || root.isMultipartAlternative()) {
    MimeMessage2* first = root.getPart(0);
    if (first && first->isMultipartRelated()) {
      container = first;
    } else if (MimeMessage2* related = root.findMultipartRelated()) {
      container = related;
    } else if (log.isVerbose()) {
      log.logInfo("Assuming multipart/related part is topmost MIME part.");
    }
  }
  const auto chosen = container;
  if (MimeMessage2* inner = container->findMultipartRelated()) {
    if (log.isVerbose()) log.logInfo("Found multipart/related under higher-level multipart/related.");
    container = inner;
  }

  htmlPart = chosen->findHtmlPart();
  if (!htmlPart) {
    if (log.isVerbose()) log.logInfo("Assuming HTML is the 1st part...");
    htmlPart = root.getPart(0);
    if (!htmlPart || !equalsIgnoreCase(htmlPart->getContentType(), "text/html")) {
      MimeMessage2* parent = nullptr;
      if (MimeMessage2* found = root.findPartByContentType("text/html", &parent)) {
        htmlPart = found;
        container = parent;
      }
    }
  }
  if (!htmlPart) htmlPart = &root;
  return container;
}

std::string getHtmlContentLocation(const MimeMessage2& htmlPart, LogBase& log) {
  LogContextExitor context{log, "getHtmlContentLocation", log.isVerbose()};
  const std::string location = htmlPart.getHeaderFieldUtf8("Content-Location", log).value_or("");
  if (location.empty()) return {};
  std::string base = location;
  if (const size_t slash = location.rfind('/'); slash != location.npos) {
    base = location.substr(0, slash + 1);
    const size_t backslash = location.rfind('\\');
    if (equalsIgnoreCase(base, "file://") && backslash != location.npos && backslash > slash) {
      base = location.substr(0, backslash + 1);
    }
    if (base.ends_with("//")) base = location + "/";
  }
  return withFileRoot(std::move(base));
}

// The page's or sheet's own URL, where its location is one of a hierarchical scheme (http, https, ftp, file),
// in the spelling of `normalizedBase` and `getHtmlContentLocation`: what a link of a query or a fragment
// alone is read against. Empty for any other location.
std::string pageUrl(const MimeMessage2& htmlPart, LogBase& log) {
  std::string location = withFileRoot(htmlPart.getHeaderFieldUtf8("Content-Location", log).value_or(""));
  if (!hasSchemeAndAuthority(location) || !hasHierarchicalScheme(location)) return {};
  location.resize(std::min(location.find('#'), location.size()));
  replaceChar(location, '\\', '/');
  replaceAllOccurrences(location, " ", "%20");
  return location;
}

// The page's own location in the spelling that its references are resolved against: '/' for '\\' and "%20"
// for a blank. The page itself is not touched: what it says in its text and other attributes is its own.
std::string normalizedBase(std::string base) {
  replaceChar(base, '\\', '/');
  replaceAllOccurrences(base, " ", "%20");
  return base;
}

// A file that cannot be written where it is named: a directory stands there, or a file stands where one of
// its folders would be. Told before anything is written, so that such a call fails with nothing changed. A
// link at the name is no obstacle, whatever it leads to: the file replaces the link itself.
bool cannotBeWritten(std::string_view target) {
  platform::FileStatus status;
  if (!platform::fileStatus(target, platform::Links::Keep, status) &&
      status.kind == platform::FileKind::Directory)
    return true;
  for (std::string_view dir = _qvFilePath::getLocalDirectory(target); !dir.empty();
       dir = _qvFilePath::getLocalDirectory(dir)) {
    const auto status = FileSys::getStatus(dir);
    if (status) return status->kind != platform::FileKind::Directory;
    const std::string_view up = _qvFilePath::getLocalDirectory(dir);
    if (up.size() >= dir.size()) break;
  }
  return false;
}

// The elements of a relative path, without the empty ones and ".".
std::vector<std::string> pathElements(std::string_view path) {
  std::vector<std::string> elements;
  for (std::string_view rest = path; !rest.empty();) {
    const std::string_view element = rest.substr(0, rest.find('/'));
    if (!element.empty() && element != ".") elements.emplace_back(element);
    rest.remove_prefix(std::min(element.size() + 1, rest.size()));
  }
  return elements;
}

// The elements of a relative link as it names a file from the unpack directory, the root page's folder
// `pageFolder` being where it is read from; nothing where it leads above the unpack directory.
std::optional<std::vector<std::string>> linkedElements(const std::vector<std::string>& pageFolder,
                                                       std::string_view link) {
  std::vector<std::string> elements;
  for (const std::string& folder : pageFolder) elements.push_back(asUrlPath(folder));
  for (std::string& element : pathElements(link)) {
    if (element != "..") {
      elements.push_back(std::move(element));
    } else if (elements.empty()) {
      return std::nullopt;
    } else {
      elements.pop_back();
    }
  }
  return elements;
}

// A part's link, written for the root page, as a page that the unpack writes at `pageLink` (its link from the
// root page) reads it: a relative link from that page's own folder. A link by a URL or from the root of a
// host names the same file from every page.
std::string linkFromPage(const std::vector<std::string>& pageFolder, std::string_view pageLink,
                         const std::string& link) {
  if (link.empty() || link.starts_with('/') || hasUrlScheme(link) || pageLink.starts_with('/') ||
      hasUrlScheme(pageLink))
    return link;
  std::optional<std::vector<std::string>> from = linkedElements(pageFolder, pageLink);
  const std::optional<std::vector<std::string>> to = linkedElements(pageFolder, link);
  if (!from || from->empty() || !to || to->empty()) return link;
  from->pop_back();
  size_t shared = 0;
  while (shared < from->size() && shared + 1 < to->size() && (*from)[shared] == (*to)[shared]) ++shared;
  std::string out;
  for (size_t i = shared; i < from->size(); ++i) out += "../";
  for (size_t i = shared; i < to->size(); ++i) out += (*to)[i] + (i + 1 < to->size() ? "/" : "");
  return out;
}

// The files and folders that one call creates. Every way out of the call but a finished one takes them back,
// the files first and then the folders, deepest first; a name that was there before the call is the caller's
// and is never among them: a caller's file that the call wrote over gets its content back. Every file is
// written under `root` as a name from outside is: a caller's link at its name, which the write replaces by
// the file, is put back on every way out but a finished one, also where the files made are kept, and none on
// the way is followed.
class CreatedPaths {
public:
  CreatedPaths(std::string_view root, LogBase& log) : m_root{root}, m_log{log} {}
  CreatedPaths(const CreatedPaths&) = delete;
  CreatedPaths& operator=(const CreatedPaths&) = delete;
  ~CreatedPaths() {
    if (m_kept || (m_files.empty() && m_links.empty() && m_dirs.empty() && m_overwritten.empty())) return;
    m_log.logInfo(m_keepsMade ? "Putting back the links that this call replaced."
                              : "Taking back the files and folders that this call created.");
    if (!m_keepsMade) {
      for (const std::string& file : m_files) (void)FileSys::deleteFile(file, m_log);
      m_overwritten.putBack(m_log);
    }
    m_links.putBack(m_log);
    if (!m_keepsMade)
      for (auto dir = m_dirs.rbegin(); dir != m_dirs.rend(); ++dir) (void)FileSys::removeDir(*dir, m_log);
  }

  // The root itself is the caller's, and may be a link; a folder below it may not.
  [[nodiscard]] bool ensureDir(std::string_view path) {
    return FileSys::ensureOutsideDir(m_root, path, m_log, &m_dirs);
  }

  // Writes the file, with the folders that it needs.
  [[nodiscard]] bool write(const std::string& target, ByteView bytes) {
    platform::FileStatus status;
    const bool existed = !platform::fileStatus(target, platform::Links::Keep, status);
    if (existed && status.kind == platform::FileKind::Symlink) m_links.note(target);
    LogNull quiet;
    if (existed && status.kind == platform::FileKind::Regular &&
        !FileSys::keepOutsideFile(m_root, target, m_overwritten, quiet)) {
      m_log.logInfo(
          "The caller's file at this name cannot be kept aside: should the call fail, it keeps "
          "what is written now.");
      m_log.logData("path", target);
    }
    if (!existed) m_files.push_back(target);
    return FileSys::writeOutsideName(m_root, target, bytes, m_log, &m_dirs);
  }

  // What was made stays.
  void keep() { m_kept = true; }
  // The files and folders made stay, but the caller's links are still put back.
  void keepMade() { m_keepsMade = true; }

private:
  std::string m_root;
  LogBase& m_log;
  std::vector<std::string> m_files;
  ReplacedLinks m_links;
  ReplacedFiles m_overwritten;
  std::vector<std::string> m_dirs;  // Each chain top first.
  bool m_kept = false;
  bool m_keepsMade = false;
};

}  // namespace

// The HTML file under the unpack directory, with its folders, through the checked join: a name that leads
// out (a ".." element, a root or a drive, in either separator) is refused. Its folders are noted for links
// as they are saved, hidden characters made '_'.
std::optional<std::string> MhtmlUnpack::pagePath(LogBase& log) {
  std::optional<std::string> path = _qvFilePath::checkedJoinFilename(m_unpackDirectory, m_htmlFilename, log,
                                                                     _qvFilePath::SavedNameFolders::Inside);
  if (!path) return std::nullopt;
  m_pageFolder = pathElements(withSlashes(_qvFilePath::savedFilename(m_htmlFilename, log)));
  if (!m_pageFolder.empty()) m_pageFolder.pop_back();
  return path;
}

// A relative link as the page reads it from its own folder: the link is relative to the unpack directory, and
// "../" leaves each of the page's folders that it does not share.
std::string MhtmlUnpack::fromPageFolder(std::string_view link) const {
  if (m_pageFolder.empty() || link.starts_with('/')) return std::string{link};
  const std::vector<std::string> elements = pathElements(link);
  size_t shared = 0;
  while (shared < m_pageFolder.size() && shared + 1 < elements.size() &&
         elements[shared] == m_pageFolder[shared])
    ++shared;
  std::string out;
  for (size_t i = shared; i < m_pageFolder.size(); ++i) out += "../";
  for (size_t i = shared; i < elements.size(); ++i) {
    out += elements[i];
    if (i + 1 < elements.size()) out += '/';
  }
  return out;
}

// The parts directory inside the unpack directory, through the checked join whatever it names, by the name
// that its parts' files are saved under and linked by.
std::optional<std::string> MhtmlUnpack::getPartsDirPath(LogBase& log) const {
  return _qvFilePath::checkedJoin(m_unpackDirectory, savedFolder(m_partsDirectory, log), log);
}

std::string MhtmlUnpack::getContentFilename(const MimeMessage2& part, const PageLinks* links,
                                            LogBase& log) const {
  LogContextExitor context{log, "getContentFilename", log.isVerbose()};
  std::string name = part.contentType().m_name;
  if (name.empty()) {
    std::string location = part.getHeaderFieldUtf8("Content-Location", log).value_or("");
    // A login that a page's link named before its host is no path: the file is named from the path after the
    // host, as its password may hold '?' or '#', and generated where there is none.
    if (const std::optional<LocatedLogin> login = loginOfLocation(links, location))
      location = login->text.substr(login->at.rest);
    name = std::string{_qvFilePath::getFinalPathPart(cutAtQueryOrFragment(withoutAuthorityLogin(location)))};
    // The URL's last element names the file by what its escapes spell; one that spells a separator or a NUL
    // stays as written.
    if (const std::optional<std::string> decoded = decodedElement(name);
        decoded && !containsChar(*decoded, '\\'))
      name = *decoded;
  }
  if (name.empty()) name = part.getFilename();
  name = std::string{trimmed(name)};
  if (!name.empty()) return name;

  const std::string& type = part.getContentType();
  const size_t slash = type.find('/');
  const std::string subtype = slash == type.npos || slash + 1 == type.size() ? "dat" : type.substr(slash + 1);
  return "qvContent_" + std::to_string(generatedNames.fetch_add(1)) + "." + subtype;
}

// A name that no other part and not the HTML file has. Unlike a single renaming, this cannot meet a name
// that another part brought with it.
std::string MhtmlUnpack::uniqueName(std::string name, LogBase& log) {
  std::string candidate = name;
  if (m_usedNames.contains(toLowerAscii(candidate)) && log.isVerbose())
    log.logInfo("Making filename unique...");
  while (m_usedNames.contains(toLowerAscii(candidate))) {
    const size_t dot = name.find('.');
    const std::string number = "_" + std::to_string(m_uniqueCounter++);
    candidate = dot == name.npos ? name + number : name.substr(0, dot) + number + name.substr(dot);
  }
  m_usedNames.insert(toLowerAscii(candidate));
  return candidate;
}

// A local path as a file URL: "file:///C:/dir" with a drive letter, and "file:///dir" for a path from the
// root, which keeps its first "/".
std::string MhtmlUnpack::asFileUrl(std::string_view relative) const {
  const std::string full = _qvFilePath::getFullPath(_qvFilePath::joinLocal(m_unpackDirectory, relative));
  if (full.size() > 1 && full[1] == ':') return "file:///" + full;
  return full.starts_with('/') ? "file://" + full : full;
}

// A file under the unpack directory as a link by its file URL. A file URL is a URL path through and through,
// its folders as much as the name.
std::string MhtmlUnpack::fileLink(std::string_view relative) const {
  const std::string url = asFileUrl(relative);
  const size_t path = url.starts_with("file://") ? 7 : 0;
  std::string link = url.substr(0, path) + asUrlPath(url.substr(path));
  // Keep a drive letter's colon: "file:///C:/dir".
  if (path != 0 && link.size() > 12 && link.compare(9, 3, "%3A") == 0) link.replace(9, 3, ":");
  return link;
}

// The link to a file saved as `name` in the folder that links name by `linkDirectory`: by a URL where that
// is one, else by its file URL where links are not relative, else relative from the page's folder. A URL
// path from the root ("/mail/") stays the path that it is when it is joined to the unpack directory, as a
// path from the root does: the page names its files through it.
std::string MhtmlUnpack::linkIn(const std::string& linkDirectory, std::string_view name) const {
  if (beginsWithIgnoreCase(linkDirectory, "http://") || beginsWithIgnoreCase(linkDirectory, "https://"))
    return linkDirectory + asUrlPath(name);
  if (!m_relativeLinkPaths && !isNone(m_partsUrlPath) && linkDirectory.starts_with('/'))
    return asUrlPath(linkDirectory + std::string{name});
  if (!m_relativeLinkPaths) return fileLink(linkDirectory + std::string{name});
  // A folder is a URL path as much as the name: "p#q/b.png" would name "p".
  return asUrlPath(fromPageFolder(linkDirectory + std::string{name}));
}

std::optional<MhtmlUnpack::PartPaths> MhtmlUnpack::buildPartPath(const MimeMessage2& part,
                                                                 const PageLinks* links, LogBase& log) {
  LogContextExitor context{log, "buildPartPath", log.isVerbose()};
  if (!m_rewriteLinks) {
    const std::string location = part.getHeaderFieldUtf8("Content-Location", log).value_or("");
    // Any scheme followed by "//", a network path ("//host/x") and one that names a login before its host
    // ("u:pw@host/x", "ftp:u:pw@host/x", whatever its password holds) are URLs too; a '\\' reads as the '/'
    // that a browser reads it as, and a login is read as withoutAuthorityLogin reads it, without the tabs
    // in its scheme and slashes.
    std::string slashed = location;
    replaceChar(slashed, '\\', '/');
    const std::string_view scheme = urlScheme(slashed);
    if (hasSchemeAndAuthority(location) || (!scheme.empty() && hasSchemeAndAuthority(slashed)) ||
        trimmed(slashed).starts_with("//") || beginsWithIgnoreCase(location, "file:/") ||
        linkLogin(location, false) || withoutAuthorityLogin(location) != location ||
        (!scheme.empty() && linkLogin(std::string_view{slashed}.substr(scheme.size() + 1), false))) {
      return log.fail("Cannot unpack in this mode when Content-Location contains URLs.");
    }
    // The location is a URL: its path is saved as the names that its elements spell, each element on its
    // own, so that an escaped '/' or NUL cannot split one, nor an escaped '\\' part one from the next.
    const std::string slashedPath = withSlashes(cutAtQueryOrFragment(location));
    std::string path;
    for (std::string_view rest = slashedPath;;) {
      const size_t end = std::min(rest.find('/'), rest.size());
      const std::optional<std::string> name = decodedElement(rest.substr(0, end));
      if (!name) {
        log.logError("An escaped '/' or NUL in the Content-Location names no file of its own.");
        log.logDataQp("contentLocation", withStoredLoginMasked(location));
        return std::nullopt;
      }
      path += withoutWildcards(*name);
      if (end == rest.size()) break;
      path += '/';
      rest.remove_prefix(end + 1);
    }
    path.erase(0, path.find_first_not_of('/'));
    return PartPaths{path, path};
  }

  std::string name{_qvFilePath::getFinalPathPart(getContentFilename(part, links, log))};
  if (name.empty() || name == "." || name == "..")
    name = "qvContent_" + std::to_string(generatedNames.fetch_add(1)) + ".dat";
  if (log.isVerbose()) log.logData("filenameNoPath", name);
  // The link names the file as it is saved, the prefix's folders too, and no two saved names are the same.
  name = uniqueName(withSlashes(withoutWildcards(_qvFilePath::savedFilename(m_filenamePrefix + name, log))),
                    log);

  // The file goes under the unpack folder as the caller named it, whatever form its link takes; without a
  // URL path the link names the folder as it is saved.
  PartPaths paths{
      savedFolder(m_partsDirectory, log) + name,
      linkIn(m_partsUrlPath.empty() ? savedFolder(m_partsDirectory, log) : urlFolder(m_partsUrlPath), name)};
  if (log.isVerbose()) {
    log.logData("partPath", paths.file);
    log.logData("htmlPartPath", paths.link);
  }
  return paths;
}

bool MhtmlUnpack::unpackMime(std::string& mime, std::string* htmlOut, LogBase& log) {
  LogContextExitor context{log, "unpackMime"};
  if (mime.empty()) return log.fail("MHT is empty.");
  if (m_unpackDirectory.empty()) m_unpackDirectory = ".";
  // The page's name, which holds the prefix of every part's, is checked before anything is made, written or
  // not.
  std::optional<std::string> htmlPath;
  if (m_writeHtmlFile || !m_htmlFilename.empty()) {
    htmlPath = pagePath(log);
    if (!htmlPath) {
      log.logData("htmlFile", m_htmlFilename);
      return log.fail("The HTML output file cannot be written there; nothing was written.");
    }
  }
  if (!m_writeHtmlFile) m_pageFolder.clear();
  CreatedPaths created{m_unpackDirectory, log};
  if (!created.ensureDir(m_unpackDirectory)) return log.fail("Unpack directory does not exist.");

  std::optional<std::string> partsDirectory;
  if (m_rewriteLinks && !isNone(m_partsDirectory)) {
    partsDirectory = getPartsDirPath(log);
    if (!partsDirectory) return false;
    log.logData("creatingPartsDir", *partsDirectory);
    if (!created.ensureDir(*partsDirectory)) return false;
  }

  MimeMessage2 root;
  const bool parsed = root.loadMimeSb(mime, log);
  std::string{}.swap(mime);
  if (!parsed) return false;

  const MimeMessage2* htmlPart = nullptr;
  const MimeMessage2* container = findMpRelatedPart(root, htmlPart, log);
  log.logDataLong("numRelatedParts", static_cast<int64_t>(container->getNumParts()));

  std::string base = m_rewriteLinks ? getHtmlContentLocation(*htmlPart, log) : "";
  log.logDataLong("htmlSize", static_cast<int64_t>(htmlPart->getBodyDb().size()));
  std::string html;
  if (m_rewriteLinks) {
    base = normalizedBase(std::move(base));
    std::optional<std::string> written = convertHtmlToUtf8(*htmlPart, log);
    if (!written) return log.fail("The page's text cannot be written in the charset that it declares.");
    html = std::move(*written);
  } else {
    html = asText(asItCame(*htmlPart));
  }

  m_usedNames.clear();
  m_uniqueCounter = 1;
  if (m_writeHtmlFile && isNone(m_partsDirectory)) {
    std::string page;
    for (const std::string& element :
         pathElements(withSlashes(_qvFilePath::savedFilename(m_htmlFilename, log))))
      page += (page.empty() ? "" : "/") + element;
    m_usedNames.insert(toLowerAscii(page));
  }

  std::optional<PageLinks> links;
  if (m_rewriteLinks)
    links.emplace(html, base, writtenCodePage(html), PageLinks::PathOf::AnyHost, pageUrl(*htmlPart, log));
  // Every part's file is settled before any is written: a name refused fails the call with nothing written.
  // Straight to its location, a part whose location is refused is only left out, and the call fails.
  bool allWritten = true;
  const auto refused = [&]() -> bool {
    if (m_rewriteLinks) return log.fail("A part has no file it can be written to; nothing was written.");
    allWritten = false;
    return true;
  };
  // Straight to their locations, the parts lie where the page's links, left as they are, name them: under
  // the page's own folder.
  std::string partsBase = m_unpackDirectory;
  if (!m_rewriteLinks)
    for (const std::string& folder : m_pageFolder) partsBase = _qvFilePath::joinLocal(partsBase, folder);
  // Each part's file, its link from the root page and, for a page other than the root one, its text as it is
  // written.
  struct Target {
    const MimeMessage2* part;
    std::string path;
    std::string link;
    std::optional<std::string> page;
    std::optional<PartKeys> keys;
    bool sheet = false;
  };
  std::vector<Target> targets;
  for (size_t i = 0; i < container->getNumParts(); ++i) {
    const MimeMessage2& part = *container->getPart(i);
    if (&part == htmlPart || part.isMultipartAlternative()) continue;
    LogContextExitor partContext{log, "part_" + std::to_string(i)};

    const auto paths = buildPartPath(part, links ? &*links : nullptr, log);
    if (!paths || paths->file.empty()) {
      if (paths) log.logError("content location is empty.");
      if (!refused()) return false;
      continue;
    }
    std::optional<PartKeys> keys;
    if (links) {
      LogContextExitor replacing{log, "doHtmlReplacements", log.isVerbose()};
      keys.emplace(part, log, &*links);
    }
    std::optional<std::string> target =
        _qvFilePath::checkedJoinFilename(partsBase, paths->file, log, _qvFilePath::SavedNameFolders::Keep,
                                         m_rewriteLinks ? _qvFilePath::OutsideSeparators::SlashOrBackslash
                                                        : _qvFilePath::OutsideSeparators::SlashOnly);
    if (target && cannotBeWritten(*target)) {
      log.logError("A directory or file stands where the part's file would be written.");
      log.logData("path", *target);
      target.reset();
    }
    if (target && !FileSys::noLinkBelow(m_unpackDirectory, _qvFilePath::getLocalDirectory(*target), log))
      target.reset();
    // No two parts are written to one file, nor a part over the page.
    if (target &&
        ((m_writeHtmlFile && target == htmlPath) ||
         std::ranges::any_of(targets, [&](const Target& taken) { return taken.path == *target; }))) {
      log.logError("Another part or the page is written to the same file.");
      log.logData("path", *target);
      target.reset();
    }
    if (!target) {
      if (!refused()) return false;
      continue;
    }
    // Every page is written as the root one is, and fails the call as it does.
    std::optional<std::string> page;
    const bool sheet = m_rewriteLinks && equalsIgnoreCase(part.getContentType(), "text/css");
    if (equalsIgnoreCase(part.getContentType(), "text/html")) {
      page = m_rewriteLinks ? convertHtmlToUtf8(part, log) : std::string{asText(asItCame(part))};
      if (!page) return log.fail("The page's text cannot be written in the charset that it declares.");
    } else if (sheet) {
      // A style sheet's url()s are rewritten as a page's are, from its own location; its bytes stay.
      page = std::string{asText(part.getBodyDb().view())};
    }
    targets.push_back({&part, std::move(*target), paths->link, std::move(page), std::move(keys), sheet});
  }
  if (links) {
    LogContextExitor replacing{log, "doHtmlReplacements", log.isVerbose()};
    std::vector<size_t> claimed(targets.size());
    for (const PageLinks::By by : {PageLinks::By::Url, PageLinks::By::Reading, PageLinks::By::Bytes})
      for (size_t i = 0; i < targets.size(); ++i)
        claimed[i] += links->claim(*targets[i].keys, targets[i].link, by, log);
    for (size_t i = 0; i < targets.size(); ++i)
      if (claimed[i] == 0) log.logData("nothingReplacedFor", targets[i].link);
  }
  // Every other page's links to the parts are rewritten as the root page's are, from its own location and
  // folder. A page claims only for the parts that one of its links may name, so that many framed pages of
  // many parts cost their links, not their number times the parts': a link that reads as the URL of a part
  // names that part, and the others only by the texts that they are named by, where it names none; a part
  // without a URL of its own is one that any link of its name may name.
  if (m_rewriteLinks) {
    std::unordered_map<std::string, std::vector<size_t>> partsByUrl;
    std::unordered_map<std::string, std::vector<size_t>> partsByText;
    std::unordered_map<std::string, std::vector<size_t>> looseByName;
    const auto addPart = [&](const PartKeys& keys, size_t i) {
      if (keys.url.empty()) {
        for (std::string& key : keys.nameKeys()) looseByName[std::move(key)].push_back(i);
        return;
      }
      partsByUrl[keys.url].push_back(i);
      for (std::string& key : keys.textKeys()) partsByText[std::move(key)].push_back(i);
    };
    for (size_t i = 0; i < targets.size(); ++i) addPart(*targets[i].keys, i);
    // The root page is one that the others may link to too, at the file that it is written to.
    std::optional<PartKeys> rootKeys;
    std::string rootLink;
    if (m_writeHtmlFile) {
      const std::vector<std::string> elements =
          pathElements(withSlashes(_qvFilePath::savedFilename(m_htmlFilename, log)));
      if (!elements.empty()) {
        rootKeys.emplace(*htmlPart, log);
        if (m_relativeLinkPaths) {
          rootLink = asUrlPath(elements.back());
        } else {
          std::string file;
          for (const std::string& element : elements) file += (file.empty() ? "" : "/") + element;
          // A URL path names the folder of the parts, which is the page's own.
          rootLink = linkIn(m_partsUrlPath.empty() ? std::string{} : urlFolder(m_partsUrlPath), file);
        }
        addPart(*rootKeys, targets.size());
      }
    }
    for (Target& frame : targets) {
      if (!frame.page) continue;
      LogContextExitor replacing{log, "doHtmlReplacements", log.isVerbose()};
      // A frame's or sheet's relative location is read against the page's, as the parts' locations are, so
      // that its links and their locations are read from one place.
      std::string frameBase = normalizedBase(getHtmlContentLocation(*frame.part, log));
      if (!frameBase.empty() && !hasUrlScheme(frameBase) && !frameBase.starts_with('/') &&
          (hasUrlScheme(base) || base.starts_with('/')))
        frameBase = resolvedReference(base, frameBase);
      PageLinks frameLinks =
          frame.sheet ? PageLinks{PageLinks::Sheet{}, *frame.page, frameBase, pageUrl(*frame.part, log)}
                      : PageLinks{*frame.page, frameBase, writtenCodePage(*frame.page),
                                  PageLinks::PathOf::ItsHost, pageUrl(*frame.part, log)};
      frameLinks.readLocationsIn(base);
      std::vector<size_t> named;
      const auto addNamed = [&](const std::unordered_map<std::string, std::vector<size_t>>& parts,
                                const std::string& key) {
        const auto found = parts.find(key);
        if (found == parts.end()) return false;
        named.insert(named.end(), found->second.begin(), found->second.end());
        return true;
      };
      for (const PageLinks::LinkKeys& keys : frameLinks.linkKeys()) {
        bool atUrl = false;
        for (const std::string& url : keys.urls) atUrl = addNamed(partsByUrl, url) || atUrl;
        for (const std::string& name : keys.names) static_cast<void>(addNamed(looseByName, name));
        if (!atUrl)
          for (const std::string& text : keys.texts) static_cast<void>(addNamed(partsByText, text));
      }
      std::ranges::sort(named);
      named.erase(std::unique(named.begin(), named.end()), named.end());
      std::vector<std::string> linksFromFrame;
      for (const size_t i : named)
        linksFromFrame.push_back(
            linkFromPage(m_pageFolder, frame.link, i < targets.size() ? targets[i].link : rootLink));
      for (const PageLinks::By by : {PageLinks::By::Url, PageLinks::By::Reading, PageLinks::By::Bytes})
        for (size_t n = 0; n < named.size(); ++n)
          static_cast<void>(frameLinks.claim(named[n] < targets.size() ? *targets[named[n]].keys : *rootKeys,
                                             linksFromFrame[n], by, log));
      frameLinks.write(*frame.page);
    }
  }
  if (m_writeHtmlFile &&
      (cannotBeWritten(*htmlPath) ||
       !FileSys::noLinkBelow(m_unpackDirectory, _qvFilePath::getLocalDirectory(*htmlPath), log))) {
    log.logData("htmlFile", *htmlPath);
    return log.fail("The HTML output file cannot be written there; nothing was written.");
  }

  // A part that cannot be written after all takes back the files and folders that this call created, and the
  // page is not written; a file that was there before keeps the part's content written over it. Straight to
  // their locations, the other parts are still written, and stay.
  for (const auto& [part, target, link, page, keys, sheet] : targets) {
    log.logData("writingPartFile", target);
    if (!created.write(target, page ? asBytes(*page) : part->getBodyDb().view())) {
      log.logError("Failed to write part file.");
      if (m_rewriteLinks) return false;
      allWritten = false;
    }
  }

  if (links) links->write(html);
  if (m_rewriteLinks && !m_keepWholeHtml) html = htmlBodyContent(html);
  if (m_writeHtmlFile) {
    log.logData("writingHtmlFile", *htmlPath);
    if (!created.write(*htmlPath, asBytes(html))) return log.fail("Failed to write HTML output file.");
  }
  // Straight to their locations, what was written stays when a part failed, but not over a caller's link.
  if (allWritten)
    created.keep();
  else
    created.keepMade();
  if (htmlOut) *htmlOut += html;
  log.logDataBool("success", allWritten);
  return allWritten;
}

bool MhtmlUnpack::writeTextPage(std::string_view page, LogBase& log) {
  const std::optional<std::string> htmlPath = pagePath(log);
  if (!htmlPath || cannotBeWritten(*htmlPath)) {
    log.logData("htmlFile", htmlPath.value_or(m_htmlFilename));
    return log.fail("The HTML output file cannot be written there; nothing was written.");
  }
  CreatedPaths created{m_unpackDirectory, log};
  log.logData("writingHtmlFile", *htmlPath);
  if (!created.write(*htmlPath, asBytes(page))) return log.fail("Failed to write HTML output file.");
  created.keep();
  return true;
}

bool MhtmlUnpack::unpackMhtFile(std::string_view path, LogBase& log) {
  auto content = FileSys::readEntireFile(path, log);
  if (!content) return false;
  std::string text{content->text()};
  std::replace(text.begin(), text.end(), '\0', ' ');
  return unpackMime(text, nullptr, log);
}

}  // namespace quorvan
