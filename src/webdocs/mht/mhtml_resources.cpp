// References and the resources behind them: resolving, content ids, loading, and the type and name of the
// part that a resource becomes.
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "core/wildcard.h"
#include "crypto/random/quorvan_rand.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "mime/content_types.h"
#include "mime/mhtml_page_links.h"
#include "net/http/http_fields.h"
#include "net/rest/rest_request_head.h"
#include "platform/file.h"
#include "text/codecs/url_encode.h"
#include "webdocs/mht/mhtml.h"

#include <deque>

namespace quorvan {
namespace {

bool isHttpUrl(std::string_view url) {
  return beginsWithIgnoreCase(url, "http:") || beginsWithIgnoreCase(url, "https:");
}

std::string withoutQuotes(std::string_view url) {
  if (url.size() >= 2 && url.front() == '\'' && url.back() == '\'') url = url.substr(1, url.size() - 2);
  return std::string{url};
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// The elements of a relative path, its "." and its ".." taken out: "..", as far as `inner` has elements,
// takes out its last; the others are counted in `leaves`. A page's name parts folders at '\\' as at '/',
// as a browser reads it; a path, as the system reads it, at '/' only (`slashesOnly`).
void addElements(std::string_view path, std::vector<std::string_view>& inner, size_t& leaves,
                 bool slashesOnly = false) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && path[end] != '/' && (slashesOnly || path[end] != '\\')) ++end;
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      if (inner.empty())
        ++leaves;
      else
        inner.pop_back();
    } else if (!element.empty() && element != ".") {
      inner.push_back(element);
    }
    start = end + 1;
  }
}

// `elements` after the first `kept` elements of `folder`.
Mhtml::SubFolder joinedFolder(const Mhtml::SubFolder& folder, size_t kept,
                              const std::vector<std::string_view>& elements) {
  Mhtml::SubFolder out;
  out.path = folder.path.substr(0, kept == 0 ? 0 : folder.ends[kept - 1]);
  out.ends.assign(folder.ends.begin(), folder.ends.begin() + static_cast<std::ptrdiff_t>(kept));
  out.fromPath = std::min(folder.fromPath, kept);
  for (std::string_view element : elements) {
    if (!out.path.empty()) out.path += '/';
    out.path += element;
    out.ends.push_back(out.path.size());
  }
  return out;
}

// The first `kept` elements of a folder.
std::vector<std::string_view> folderElements(const Mhtml::SubFolder& sub, size_t kept) {
  std::vector<std::string_view> elements;
  size_t start = 0;
  for (size_t i = 0; i < kept; ++i) {
    elements.push_back(std::string_view{sub.path}.substr(start, sub.ends[i] - start));
    start = sub.ends[i] + 1;
  }
  return elements;
}

std::string joinedPath(const std::vector<std::string_view>& elements) {
  std::string out;
  for (const std::string_view element : elements) {
    if (!out.empty()) out += '/';
    out += element;
  }
  return out;
}

// The relative name, from the folder at `own`, of the file at `elements`.
std::string relativeName(const std::vector<std::string_view>& own,
                         const std::vector<std::string_view>& elements) {
  size_t common = 0;
  while (common < own.size() && common + 1 < elements.size() && own[common] == elements[common]) ++common;
  std::string out;
  for (size_t i = common; i < own.size(); ++i) out += "../";
  for (size_t i = common; i < elements.size(); ++i) {
    if (i > common) out += '/';
    out += elements[i];
  }
  return out;
}

// A file's name as a URL path element: what a URL reader would take for an escape, a query, a fragment or a
// folder's end is escaped, and so is what it would drop or trim (a control character anywhere, a space at
// either end), which a header line could not hold either, so that the name is read back as the file's own.
std::string asUrlElement(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool atEnd = i == 0 || i + 1 == name.size();
    if (c < 0x20 || c == '%' || c == '#' || c == '?' || c == '\\' || (c == ' ' && atEnd)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

constexpr std::string_view pageExtensions[] = {".htm", ".asp", ".cfm", ".jsp", ".php"};

bool namesPage(std::string_view text) {
  for (std::string_view extension : pageExtensions)
    if (containsSubstringNoCase(text, extension)) return true;
  return false;
}

// A URL's query as a browser sends it from a page in `codePage`: in the page's charset (see
// `mhtml::sentUrl`), each byte that a request line cannot hold as it is percent-encoded.
std::string withQueryOfPage(std::string url, int codePage) {
  const size_t query = url.find('?');
  if (codePage == codepage::kUtf8 || query == url.npos || url.find('#') < query) return url;
  const std::string sent = mhtml::sentUrl(url, codePage);
  return sent.substr(0, query) + encodeRequestTarget(std::string_view{sent}.substr(query));
}

}  // namespace

bool namesOtherHost(std::string_view path) {
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

std::string pathOfFileUrl(std::string_view url) {
  if (!beginsWithIgnoreCase(url, "file:")) return std::string{url};
  std::string_view path = url.substr(5);
  if (!path.starts_with("//")) return std::string{path};
  path.remove_prefix(2);
  if (beginsWithIgnoreCase(path, "localhost/")) path.remove_prefix(9);
  return path.starts_with('/') ? std::string{path} : "//" + std::string{path};
}

std::string Mhtml::localPathOfName(std::string_view name) const {
  // A file: URL holds its path percent-encoded, before its query and its fragment; a plain path stands as
  // it is.
  const bool url = beginsWithIgnoreCase(name, "file:");
  if (url) name = name.substr(0, name.find_first_of("?#"));
  std::string path = pathOfFileUrl(name);
  if (url) {
    std::string decoded = _qvUrlEncode::percentDecode(path);
    if (containsChar(decoded, '\0'))
      m_log.logError("An escaped NUL names no file or folder: the name is read as it is written.");
    else
      path = std::move(decoded);
  }
  return path;
}

bool Mhtml::refusesEscapedSlash(std::string_view name, bool backslashParts) const {
  if (!beginsWithIgnoreCase(name, "file:")) return false;
  const std::string path = pathOfFileUrl(name.substr(0, name.find_first_of("?#")));
  const auto separators = [backslashParts](std::string_view text) {
    return std::ranges::count_if(
        text, [backslashParts](char c) { return c == '/' || (backslashParts && c == '\\'); });
  };
  if (separators(_qvUrlEncode::percentDecode(path)) == separators(path)) return false;
  m_log.logError(backslashParts
                     ? "A file: URL whose path holds an escaped '/' or '\\' names no file: it is not read."
                     : "A file: URL whose path holds an escaped '/' names no file: it is not read.");
  m_log.logData("refused", maskedUrl(name));
  return true;
}

std::optional<std::string> Mhtml::folderOfBase(std::string_view base) const {
  // A base's path is parted at '\\' too.
  if (refusesEscapedSlash(base, true)) return std::nullopt;
  std::string dir = localPathOfName(base);
  if (namesOtherHost(dir)) {
    m_log.logInfo("The base names a folder on another host: no name relative to it is read.");
    m_log.logData("base", maskedUrl(base));
  }
  return dir;
}

void Mhtml::readLocalBase(std::string_view base, Document& doc) {
  std::optional<std::string> folder = folderOfBase(base);
  if (!folder) {
    m_log.logInfo("The page's base is not used.");
    return;
  }
  std::string dir = std::move(*folder);
  if (namesOtherHost(dir) || _qvFilePath::isAbsolutePath(dir)) {
    doc.baseDir = std::move(dir);
    doc.baseSub = {};
    doc.folderIds.clear();
    return;
  }
  // Below the folder that the document's own names are read in.
  std::vector<std::string_view> elements;
  size_t leaves = 0;
  addElements(dir, elements, leaves);
  if (leaves > doc.baseSub.ends.size()) {
    m_log.logError("A relative base that leaves the page's folder is not used.");
    m_log.logData("base", maskedUrl(base));
    return;
  }
  doc.baseSub = joinedFolder(doc.baseSub, doc.baseSub.ends.size() - leaves, elements);
  doc.folderIds.clear();
}

void Mhtml::readFolderOf(const Loaded& loaded, const Document& doc, Document& inner) const {
  if (loaded.sub) {
    inner.baseDir = doc.baseDir;
    inner.baseSub = *loaded.sub;
  } else {
    inner.baseDir = loaded.directory;
  }
}

std::string Mhtml::resolve(const Document& doc, std::string_view reference) const {
  // Tabs and line ends are dropped as a browser drops them from a URL: the link is one that the page names,
  // and what is left holds no line end to reach a request line.
  std::string link = withoutTabsAndNewlines(trimmed(reference));
  std::string_view ref = link;
  if (ref.starts_with('#')) return std::string{ref};
  // A '\\' in the path of a link of an http, https or file URL, or of a relative one from such a page, is a
  // '/', as a browser reads and requests it.
  std::string slashed;
  if (hasUrlScheme(ref) || isHttpUrl(doc.baseUrl) || beginsWithIgnoreCase(doc.baseUrl, "file:")) {
    slashed = mhtml::withSlashesInPath(ref);
    ref = slashed;
  }
  if (namesItsOwnUrl(doc.baseUrl, ref) || doc.basePortRefused) return std::string{ref};
  // Its parts would drop the character that makes the base no URL, and what is left would be fetched.
  if (doc.baseIsNoUrl) return doc.baseUrl + std::string{ref};
  if (ref.starts_with("//"))
    return withQueryOfPage(std::string{getBefore(doc.baseUrl, ":")} + ':' + std::string{ref}, doc.codePage);
  std::string url = resolveUrl(doc.baseUrl, ref);
  return isHttpUrl(url) ? withQueryOfPage(std::move(url), doc.codePage) : url;
}

bool Mhtml::mayLoad(const Document& doc, std::string_view url) const {
  // A link that begins with a login and a host without "//" is no path of the page (`resolve` leaves it
  // as it is): fetched, its password would go to the host after the '@', and be stored with the part. On a
  // local page, whose links keep their '\\', that parts folders as `readNamedFile` reads them.
  const bool localPage = doc.baseUrl.empty() || beginsWithIgnoreCase(doc.baseUrl, "file:");
  if (namesLoginWithoutAuthority(url, localPage)) {
    m_log.logError("A link that begins with a login and a host without \"//\" is not fetched.");
    m_log.logData("refused", maskedUrl(url));
    return false;
  }
  if (isHttpUrl(url)) return true;
  if (hasUrlScheme(url) && !beginsWithIgnoreCase(url, "file:")) return false;
  if (refusesEscapedSlash(url)) return false;
  if (doc.basePortRefused && !hasUrlScheme(url)) {
    m_log.logError(whyPortRefused(crackUrl(doc.baseUrl), false));
    m_log.logInfo("A reference against that base is not fetched.");
    m_log.logData("reference", maskedUrl(url));
    return false;
  }
  if (doc.remote) {
    m_log.logError("A page from the web may name only http and https resources.");
    m_log.logData("refused", maskedUrl(url));
    return false;
  }
  return true;
}

bool Mhtml::toBeEmbedded(std::string_view url) const {
  if (!m_options.embedImages) return false;
  return !m_options.embedLocalOnly || !isHttpUrl(url);
}

std::string Mhtml::registerUrl(std::string_view url, Step step, Document& doc, std::string* written) {
  std::string plain = withoutQuotes(url);
  // A fragment names a place in the resource, not another one: it is neither requested nor its location. A
  // URL that holds a control character is no URL, and stays whole, so that what is left of it is not fetched;
  // so does one whose port is refused, where a '#' may stand in a password, so that it is logged masked.
  const bool control = std::ranges::any_of(plain, [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
  });
  if (!control && (isHttpUrl(plain) || beginsWithIgnoreCase(plain, "file:")) &&
      crackUrl(plain).portOutOfRange.empty())
    plain.resize(std::min(plain.find('#'), plain.size()));
  // What a local sheet or frame page names is read in its own folder: another file than the same name in
  // the page. A local name is keyed by the file that it reads, in its case, as a local disk tells names
  // apart.
  std::optional<LocalFolder> folder;
  const bool local = !doc.remote && !isHttpUrl(plain);
  std::string key = local ? plain : toLowerAscii(plain);
  const bool ownFolder =
      !m_rewritten || (m_rewritten != &doc && (doc.baseDir != m_rewritten->baseDir ||
                                               doc.baseSub.path != m_rewritten->baseSub.path));
  if (doc.sheet && local && ownFolder) folder = LocalFolder{doc.baseDir, doc.baseSub};
  // A relative name costs its own length: its folder is numbered once for the document, and the name's
  // own folders from there.
  std::vector<std::string_view> elements;
  size_t leaves = 0;
  const bool relative = local && !plain.empty() && !hasUrlScheme(plain) &&
                        !_qvFilePath::isAbsolutePath(plain) && !isSeparator(plain.front());
  // A relative name that reads its file only as a URL names it (`k%2Epng`, `k.png#top`, `k.png?v=2`) is the
  // name of that file as a URL writes it, so that each naming of one file finds its one part; the links keep
  // the fragment, which names a place in it.
  std::string fragment;
  std::string systemName;  // the file's name so written, as the system names it
  // One that finds its file as written, but which a URL reader would read as another name (a file named
  // `k%2Epng` beside `k.png`), is written escaped (`k%252Epng`), so that the archive's reader finds that
  // file.
  if (relative) {
    std::string retried = nameAsUrlReadsIt(plain, plain);
    std::vector<std::string_view> asWrittenNames;
    std::vector<std::string_view> asReadNames;
    size_t up = 0;
    addElements(plain, asWrittenNames, up);
    addElements(retried, asReadNames, up, true);
    if (retried != plain && readsAsUrl(plain, plain) && asWrittenNames != asReadNames &&
        isRegularFile(plain, doc, false)) {
      std::string named;
      std::string system;
      for (std::string_view rest = plain;;) {
        const size_t end = std::min(rest.find_first_of("/\\"), rest.size());
        named += asUrlElement(rest.substr(0, end));
        system += rest.substr(0, end);
        if (end == rest.size()) break;
        named += '/';
        system += '/';
        rest.remove_prefix(end + 1);
      }
      plain = std::move(named);
      key = plain;
      systemName = std::move(system);
    } else if (retried != plain && readsAsUrl(plain, plain) && !isRegularFile(plain, doc, false) &&
               isRegularFile(retried, doc, true)) {
      if (const size_t hash = plain.find('#'); hash != std::string::npos) fragment = plain.substr(hash);
      std::string named;
      for (std::string_view rest = retried;;) {
        const size_t end = std::min(rest.find('/'), rest.size());
        named += asUrlElement(rest.substr(0, end));
        if (end == rest.size()) break;
        named += '/';
        rest.remove_prefix(end + 1);
      }
      plain = std::move(named);
      key = plain;
      systemName = std::move(retried);
    }
  }
  // An absolute path or a file: URL names the file that its path does: the one that a relative name of
  // the same file reads, and below the document's directory it is named as that relative name is.
  std::string path;
  bool absoluteName = false;
  if (relative) {
    addElements(plain, elements, leaves);
  } else if (local && !plain.empty()) {
    path = localPathOfName(plain);
    // A ".." is read by the system through whatever link stands before it, which taking it out by text
    // would not: such a name stays apart, as written.
    const bool upward = linkBeforeUpward(path);
    if (_qvFilePath::isAbsolutePath(path) && !namesOtherHost(path) && !containsChar(path, '\0') && !upward) {
      size_t aboveRoot = 0;
      addElements(path, elements, aboveRoot, true);
      absoluteName = !elements.empty();
    }
  }
  const size_t depth = doc.baseSub.ends.size();
  bool joins = relative && leaves <= depth && !elements.empty();
  if (joins) {
    // The file is keyed by its elements' names as the system reads them, which its path or a file: URL
    // gives as well, and not as they are written escaped.
    std::vector<std::string_view> names;
    size_t above = 0;
    if (!systemName.empty()) addElements(systemName, names, above, true);
    key = fileKeyOf(folderIdOf(doc, depth - leaves), systemName.empty() ? elements : names);
  } else if (absoluteName) {
    const size_t own = folderIdOf(doc, 0);
    size_t folder = 0;
    size_t below = own == 0 ? 0 : elements.size();
    for (size_t i = 0; i + 1 < elements.size(); ++i) {
      folder = childFolderId(folder, elements[i]);
      if (folder == own) below = i + 1;
    }
    key = std::to_string(folder) + '\n' + std::string{elements.back()};
    if (below < elements.size()) {
      elements.erase(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(below));
      leaves = depth;
      joins = true;
    }
  } else if (local && !_qvFilePath::isAbsolutePath(localPathOfName(plain))) {
    key = std::to_string(folderIdOf(doc, depth)) + "\n\n" + plain;
  }
  // The name by which the page names the file, and the one by which the text being rewritten does: a name
  // read in another folder than theirs is written as the path to the file from their folder, and one read
  // in another directory, as one of the application's sheets names it, as the file's path.
  // A path's names are written escaped as a URL's, as a relative name of a file: URL is read: those of a
  // directory, of a folder read from a path, and of a name taken from a path; a name as a page gave it stays.
  std::deque<std::string> escaped;
  const auto asWritten = [&](std::vector<std::string_view> names, size_t fromPath) {
    for (size_t i = 0; i < fromPath && i < names.size(); ++i)
      names[i] = escaped.emplace_back(asUrlElement(names[i]));
    return names;
  };
  const auto folderWritten = [&](const SubFolder& sub) {
    return asWritten(folderElements(sub, sub.ends.size()), sub.fromPath);
  };
  const auto joined = [&] {
    std::vector<std::string_view> path = folderElements(doc.baseSub, depth - leaves);
    const size_t fromPath = std::min(doc.baseSub.fromPath, path.size());
    path.insert(path.end(), elements.begin(), elements.end());
    return asWritten(std::move(path), absoluteName ? std::string::npos : fromPath);
  };
  // A directory with ".." after a link is named by the path that the system reads, which a reader of the
  // archive, taking ".." out of a URL, would not find.
  std::string linkedDir;
  if (local && linkBeforeUpward(doc.baseDir) && platform::realPath(doc.baseDir, linkedDir)) linkedDir.clear();
  const auto nameIn = [&](const std::string& dir, const SubFolder& sub, bool own) {
    if (joins && !linkedDir.empty()) {
      if (linkedDir.back() != '/') linkedDir += '/';
      return asUrlElement(linkedDir) + joinedPath(joined());
    }
    if (!joins || (!absoluteName && (own || (doc.baseDir == dir && doc.baseSub.path == sub.path))))
      return plain;
    // A file below a folder longer than a local path is never read: its name costs no more than its length.
    if (depth > leaves && doc.baseSub.ends[depth - leaves - 1] > maxLocalPath) return plain;
    if (doc.baseDir == dir) return relativeName(folderWritten(sub), joined());
    // From another absolute directory, the name is the path from the folder to the file, whichever
    // document names it.
    if (_qvFilePath::isAbsolutePath(dir) && _qvFilePath::isAbsolutePath(doc.baseDir) &&
        !linkBeforeUpward(dir) && !linkBeforeUpward(doc.baseDir)) {
      std::vector<std::string_view> from;
      std::vector<std::string_view> to;
      size_t above = 0;
      addElements(dir, from, above, true);
      addElements(doc.baseDir, to, above, true);
      if (above == 0) {
        from = asWritten(std::move(from), from.size());
        to = asWritten(std::move(to), to.size());
        const std::vector<std::string_view> below = folderWritten(sub);
        from.insert(from.end(), below.begin(), below.end());
        const std::vector<std::string_view> file = joined();
        to.insert(to.end(), file.begin(), file.end());
        return relativeName(from, to);
      }
    }
    std::string path = doc.baseDir;
    if (!path.empty() && path.back() != '/') path += '/';
    return asUrlElement(path) + joinedPath(joined());
  };
  // Under a base that is no local folder, a relative name would be read against that base: the name stays
  // as written, and so does the part's location, which a reader of the archive pairs it with.
  const bool keptUnderBase = absoluteName && m_rewritten && !m_rewritten->baseUrl.empty();
  if (written)
    *written = (m_rewritten && (ownFolder || absoluteName || !linkedDir.empty()) && !keptUnderBase
                    ? nameIn(m_rewritten->baseDir, m_rewritten->baseSub, m_rewritten == &doc)
                    : plain) +
               fragment;
  if (const auto found = m_entryByUrl.find(key); found != m_entryByUrl.end())
    return m_entries[found->second].cid;

  // A part's location is the file's path from the page file's own folder, where a reader of the archive
  // reads it, not from the one that the page's base names; under a base that is no local folder, a file's
  // absolute name stays its location, as the page's link to it does.
  std::string location = m_top && !(absoluteName && !m_top->baseUrl.empty()) && !keptUnderBase
                             ? nameIn(m_topFolder.dir, m_topFolder.sub, false)
                             : plain;
  std::string cid = "CID-" + QuorvanUuid::generateRandomUuid().value_or("");
  m_entryByUrl.emplace(key, m_entries.size());
  m_entryByCid.emplace(cid, m_entries.size());
  doc.entries.push_back(m_entries.size());
  m_entries.push_back(
      {std::move(plain), cid, step, Entry::State::Pending, std::move(folder), std::move(location)});
  return cid;
}

size_t Mhtml::folderIdOf(Document& doc, size_t kept) {
  if (doc.folderIds.empty()) {
    std::vector<std::string_view> dir;
    size_t above = 0;
    addElements(doc.baseDir, dir, above, true);
    size_t id = _qvFilePath::isAbsolutePath(doc.baseDir) ? 0 : 1;
    if (linkBeforeUpward(doc.baseDir)) {
      // Read through a link, the directory is whichever the system finds: numbered by its name as written,
      // apart from any folder reached by elements.
      id = childFolderId(id, "\n" + doc.baseDir);
    } else {
      if (id == 1)
        for (size_t i = 0; i < above; ++i) id = childFolderId(id, "..");
      for (const std::string_view element : dir) id = childFolderId(id, element);
    }
    doc.folderIds.push_back(id);
    for (const std::string_view element : folderElements(doc.baseSub, doc.baseSub.ends.size()))
      doc.folderIds.push_back(id = childFolderId(id, element));
  }
  return doc.folderIds[kept];
}

bool Mhtml::linkBeforeUpward(std::string_view path) {
  bool linked = false;
  for (size_t start = 0, end = 0; start <= path.size(); start = end + 1) {
    end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      if (linked) return true;
    } else if (!element.empty() && element != "." && !linked && end < path.size()) {
      // Only a folder followed by more of the path can carry a ".." after it.
      const std::string prefix{path.substr(0, end)};
      auto found = m_isLink.find(prefix);
      if (found == m_isLink.end()) {
        platform::FileStatus status;
        const bool link = !platform::fileStatus(prefix, platform::Links::Keep, status) &&
                          status.kind == platform::FileKind::Symlink;
        found = m_isLink.emplace(prefix, link).first;
      }
      linked = found->second;
    }
  }
  return false;
}

size_t Mhtml::childFolderId(size_t parent, std::string_view element) {
  std::string name = std::to_string(parent);
  name += '/';
  name += element;
  return m_folderIds.emplace(std::move(name), m_folderIds.size() + 2).first->second;
}

std::string Mhtml::fileKeyOf(size_t folder, const std::vector<std::string_view>& elements) {
  for (size_t i = 0; i + 1 < elements.size(); ++i) folder = childFolderId(folder, elements[i]);
  return std::to_string(folder) + '\n' + std::string{elements.back()};
}

std::string Mhtml::referenceTo(std::string_view url, Step step, Document& doc) {
  std::string written;
  const std::string cid = registerUrl(url, step, doc, &written);
  return m_options.useCids ? "cid:" + cid : written;
}

bool Mhtml::isExcludedUrl(std::string_view url) const {
  for (const std::string& pattern : m_options.excludePatterns)
    if (wildcardMatch(url, pattern, Case::Ignore) || containsSubstring(url, pattern)) return true;
  return false;
}

std::optional<DataBuffer> Mhtml::readNamedFile(std::string_view name, const std::string& path,
                                               std::string_view tag) {
  // A name that holds a login and its password, before any folder ("u:pw@host/x", "http:u:pw@host/x") or
  // in a URL ("http://u:pw@host/x"), no longer reads as one once joined ("./pw@host/x",
  // "/dir/http:/u:pw@host/x"): what is logged then is the name as the page gave it, masked, and neither the
  // path read nor what the file layer says of it. Any other name is a local path, logged as read, whatever
  // its folders' names hold, as "sub/u:pw@x.png".
  const bool loginFirst = name.find(':') < name.find_first_of("/\\") || containsSubstring(name, "://");
  std::string masked = withPasswordsMasked(name);
  if (!loginFirst || (masked == name && !namesLoginWithoutAuthority(name, true))) {
    m_log.logData(tag, withPasswordsMasked(path));
    return FileSys::readEntireFile(path, m_log);
  }
  if (masked == name) masked = maskedUrl(name);
  m_log.logData(tag, masked);
  std::optional<DataBuffer> bytes;
  {
    const LogSuppressor quiet{m_log};
    bytes = FileSys::readEntireFile(path, m_log);
  }
  if (!bytes) m_log.logError("Failed to read the file.");
  return bytes;
}

std::optional<Mhtml::Loaded> Mhtml::getImage(std::string_view url, const Document& doc,
                                             const LocalFolder* folder) {
  const LogContextExitor context{m_log, "getImage"};
  Loaded loaded;
  if (!mayLoad(doc, url)) return std::nullopt;
  if (isHttpUrl(url)) {
    if (!m_fetcher || !m_fetcher->fetchResource(url, loaded.bytes, m_log)) return std::nullopt;
    return loaded;
  }

  // The application's own files may lie anywhere; what a page names relative to itself stays below its
  // directory.
  // The HTML reader decoded the attribute's entities, and a sheet has none.
  const std::string name = localPathOfName(url);
  const std::string& baseDir = folder ? folder->dir : doc.baseDir;
  const SubFolder& sub = folder ? folder->sub : doc.baseSub;
  SubFolder below;
  const auto locate = [&](std::string_view candidate, bool systemNames = false) {
    return localFileOf(baseDir, candidate, &sub, &below, systemNames);
  };
  std::optional<std::string> path = locate(name);
  if (!path) return std::nullopt;
  std::optional<DataBuffer> bytes = readNamedFile(name, *path, "loadingFile1");
  // A name that is no file as written is read once more as a URL names its file (see `nameAsUrlReadsIt`).
  const std::string retried = bytes ? name : nameAsUrlReadsIt(url, name);
  const bool decoded = retried != name && readsAsUrl(url, name);
  if (!bytes && retried != name) {
    path = locate(retried, decoded);
    if (!path) return std::nullopt;
    bytes = readNamedFile(retried, *path, "loadingFile1a");
  }
  if (!bytes) return std::nullopt;
  loaded.bytes = std::move(*bytes);
  loaded.directory = _qvFilePath::getLocalDirectory(*path);
  // The folders of a decoded name are the system's names, as those of a path are.
  loaded.readAsUrl = decoded;
  loaded.readName = retried;
  loaded.sub = _qvFilePath::isAbsolutePath(name) || decoded ? folderBelow(baseDir, *path) : std::move(below);
  return loaded;
}

bool Mhtml::readsAsUrl(std::string_view url, std::string_view name) {
  return !hasUrlScheme(url) && !_qvFilePath::isAbsolutePath(name) && !namesOtherHost(name);
}

std::string Mhtml::nameAsUrlReadsIt(std::string_view url, const std::string& name) const {
  if (readsAsUrl(url, name)) {
    std::string cut = name.substr(0, name.find_first_of("?#"));
    replaceChar(cut, '\\', '/');
    std::string decoded = _qvUrlEncode::percentDecode(cut);
    // An escaped '/' or NUL would name other folders than the name's own: such a name is read as written.
    // An escaped '\\' is a character of a folder's name.
    if (!containsChar(decoded, '\0') && std::ranges::count(decoded, '/') == std::ranges::count(cut, '/'))
      return decoded;
  }
  std::string spaced = name;
  replaceAllOccurrences(spaced, "%20", " ");
  return spaced;
}

bool Mhtml::isRegularFile(const std::string& name, const Document& doc, bool systemNames,
                          bool readable) const {
  const LogSuppressor quiet{m_log};
  const std::optional<std::string> path = localFileOf(doc.baseDir, name, &doc.baseSub, nullptr, systemNames);
  if (!path) return false;
  if (!readable) {
    platform::FileStatus status;
    return !platform::fileStatus(*path, platform::Links::Follow, status) &&
           status.kind == platform::FileKind::Regular;
  }
  // Its first byte is read as its content will be, so that a file that cannot be read counts as none.
  platform::OpenOptions options;
  options.regularOnly = true;
  platform::File file;
  uint8_t first = 0;
  size_t count = 0;
  return !file.open(*path, options) && !file.readAt(0, {&first, 1}, count);
}

bool Mhtml::isLocalFile(std::string_view url, const Document& doc) const {
  if (isExcludedUrl(url)) return false;
  const LogSuppressor quiet{m_log};
  const std::string name = localPathOfName(url);
  if (isRegularFile(name, doc, false, true)) return true;
  const std::string retried = nameAsUrlReadsIt(url, name);
  return retried != name && isRegularFile(retried, doc, readsAsUrl(url, name), true);
}

std::optional<Mhtml::SubFolder> Mhtml::folderBelow(std::string_view baseDir, std::string_view path) {
  if (!_qvFilePath::isAbsolutePath(baseDir) || namesOtherHost(baseDir) || linkBeforeUpward(baseDir) ||
      linkBeforeUpward(path))
    return std::nullopt;
  std::vector<std::string_view> dir;
  std::vector<std::string_view> file;
  size_t above = 0;
  addElements(baseDir, dir, above, true);
  addElements(path, file, above, true);
  if (file.size() <= dir.size() || !std::equal(dir.begin(), dir.end(), file.begin())) return std::nullopt;
  const std::vector<std::string_view> inner(file.begin() + static_cast<std::ptrdiff_t>(dir.size()),
                                            file.end() - 1);
  SubFolder sub = joinedFolder({}, 0, inner);
  sub.fromPath = sub.ends.size();
  return sub;
}

std::optional<std::string> Mhtml::localFileOf(std::string_view baseDir, std::string_view name,
                                              const SubFolder* sub, SubFolder* folder,
                                              bool systemNames) const {
  const bool absolute = _qvFilePath::isAbsolutePath(name);
  if (namesOtherHost(name) || (!absolute && namesOtherHost(baseDir))) {
    m_log.logError("A link to a file on another host is not read.");
    m_log.logData("refused", maskedUrl(name));
    if (!namesOtherHost(name)) m_log.logData("base", maskedUrl(baseDir));
    return std::nullopt;
  }
  if (absolute) return std::string{name};
  if (containsChar(name, '\0')) return m_log.fail("The path contains a NUL character.");
  // The name's own elements take out those of the folder that its ".." climb: only what is kept of the
  // folder is copied, up to the length of a local path.
  std::vector<std::string_view> elements;
  size_t leaves = 0;
  addElements(name, elements, leaves, systemNames);
  const size_t depth = sub ? sub->ends.size() : 0;
  if (leaves > depth) {
    m_log.logError("The path would lead out of the target directory.");
    m_log.logData("path", maskedUrl(name));
    return std::nullopt;
  }
  const size_t kept = depth - leaves;
  size_t length = baseDir.size() + (kept == 0 ? 0 : sub->ends[kept - 1]);
  for (std::string_view element : elements) length += element.size() + 1;
  if (length > maxLocalPath) {
    m_log.logError("The path is longer than a local path can be.");
    m_log.logData("path", maskedUrl(name));
    return std::nullopt;
  }
  // A page's name was parted at either separator, and the system's names (a folder taken from a path, a
  // decoded name) keep their '\\' as a character: the joined path parts folders at '/' only.
  static const SubFolder none;
  SubFolder joined = joinedFolder(sub ? *sub : none, kept, elements);
  std::optional<std::string> path = _qvFilePath::checkedJoin(
      baseDir.empty() ? "." : baseDir, "./" + joined.path, m_log, _qvFilePath::OutsideSeparators::SlashOnly);
  if (path && folder) {
    joined.path.resize(joined.ends.size() < 2 ? 0 : joined.ends[joined.ends.size() - 2]);
    if (!joined.ends.empty()) joined.ends.pop_back();
    joined.fromPath = std::min(joined.fromPath, joined.ends.size());
    *folder = std::move(joined);
  }
  return path;
}

MhtTyping examineContentData(ByteView data, std::string_view url) {
  MhtTyping typing;
  const std::string_view bytes = asText(data);
  if (bytes.size() > 4) {
    if (bytes.starts_with("GIF8")) {
      typing.contentType = "image/gif";
    } else if (bytes.starts_with("\xFF\xD8\xFF")) {
      typing.contentType = "image/jpeg";
    } else if (bytes.starts_with("\x89PNG")) {
      typing.contentType = "image/png";
    } else if (bytes.starts_with("BM") && containsChar(bytes, '\0')) {
      typing.contentType = "image/bmp";
    }
    if (!typing.contentType.empty()) {
      typing.isImage = true;
      return typing;
    }
  }
  if (bytes.size() >= 6 && bytes.starts_with("%PDF-")) {
    typing.contentType = "application/pdf";
    typing.isPdf = true;
    return typing;
  }
  const size_t dot = url.rfind('.');
  if (dot == std::string_view::npos) {
    typing.contentType = "application/octet-stream";
    return typing;
  }
  std::string extension = toLowerAscii(url.substr(dot + 1));
  if (extension.ends_with('/')) {
    typing.contentType = "text/html";
    return typing;
  }
  chopAtFirstChar(extension, '?');
  chopAtFirstChar(extension, '#');
  const std::string_view known = contentTypeFromExtension(extension);
  if (known.empty()) {
    typing.contentType = isHttpUrl(url) ? "text/html" : "application/octet-stream";
  } else if (containsSubstring(known, "javascript") || containsSubstring(known, "ecmascript")) {
    typing.contentType = "application/octet-stream";
    typing.isScript = true;
  } else {
    typing.contentType = known;
  }
  return typing;
}

std::string generateMimeNameAttr(std::string_view contentType, std::string_view fetched) {
  // The login of the URL's authority names nothing: "http://u:pw@h" is named "h".
  const std::string url = withoutAuthorityLogin(fetched);
  std::string name{url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1)};
  chopAtLastChar(name, '?');
  removeAnyOf(name, ";=");
  if (!contentType.starts_with("image")) return name;

  struct Suffixes {
    std::string_view type, bare, dotted;
  };
  static constexpr Suffixes suffixes[] = {{"image/gif", ".gif", ".gif"},
                                          {"image/jpeg", ".jpeg", ".jpg"},
                                          {"image/png", ".png", ".png"},
                                          {"image/bmp", ".bmp", ".bmp"}};
  for (const Suffixes& entry : suffixes) {
    if (entry.type != contentType) continue;
    if (containsChar(name, '.')) {
      chopAtFirstChar(name, '.');
      name += entry.dotted;
    } else {
      name += entry.bare;
    }
  }
  return name;
}

bool isPageUrl(std::string_view url) {
  if (!namesPage(url)) return false;
  if (!beginsWithIgnoreCase(url, "http")) return true;
  const size_t first = url.find('/');
  const size_t hostEnd = first == std::string_view::npos ? first : url.find('/', first + 2);
  if (hostEnd == std::string_view::npos) return true;
  return namesPage(url.substr(hostEnd));
}

bool isXmlDocument(std::string_view html) {
  const std::string_view start = trimmedLeft(html, " \t\r\n");
  return start.starts_with("<?xml ") && !containsSubstring(html, "<!DOCTYPE html");
}

}  // namespace quorvan
