#include "mime/mhtml_unpack.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "core/html_entities.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "core/utf8.h"
#include "core/xml_text.h"
#include "docmodel/html/html_help.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "mime/mime_message.h"
#include "text/codecs/url_encode.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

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

std::string cutAtQueryOrFragment(std::string_view text) {
  return std::string{text.substr(0, std::min(text.find('#'), text.find('?')))};
}

// A saved name as a URL path: every byte but the unreserved ones and '/' as %XX, so that the link names
// that file and no other ('%', '#' and '?' would change what it names) and stays inside its attribute.
std::string asUrlPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    if (isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      const auto byte = static_cast<uint8_t>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// The attributes that link a page to its parts.
constexpr std::string_view kLinkAttributes[] = {"src", "href", "background"};

std::string attributeUrl(std::string_view text);
bool sameUrlText(std::string_view reference, std::string_view location);

// A link attribute of a tag, as the HTML parser reads it: its lower-case name and its value as written.
struct LinkAttribute {
  std::string_view name;
  std::string_view value;
  char quote;
};

// The elements whose text holds no tags, to their end tag: raw text (script, style, xmp, iframe, noembed,
// noframes) and the text of textarea and title, which a browser shows as it is, tags and all. After
// plaintext, the rest of the page is text.
constexpr std::string_view kTextElements[] = {"script",  "style",    "xmp",      "iframe",
                                              "noembed", "noframes", "textarea", "title"};

// Calls `relink` for every link attribute of every start tag, and writes the link that it returns, in double
// quotes, in place of the value. The tags are read as HTML's tokenizer reads them: text, comments,
// declarations, the text of the elements above and an end tag's attributes are passed over, as are the other
// attributes and what the values hold, and a tag that the page leaves open at its end is no tag. Those bytes
// stay as they are, blanks around '=' too. The link is escaped for a double-quoted attribute; an attribute in
// other quotes, or none, takes it so.
template <typename Relink>
size_t relinkAttributes(std::string& html, Relink relink) {
  const std::string_view page{html};
  std::string out;
  size_t copied = 0;
  size_t count = 0;
  // The links of the tag being read, written once its '>' is found.
  struct Edit {
    size_t from;
    size_t to;
    std::string link;
  };
  std::vector<Edit> edits;
  const auto isSpace = [](char c) { return isWhitespace(c) || c == '\f'; };
  const auto skipTo = [&](size_t from, std::string_view end) {
    const size_t found = indexOfNoCase(page, end, from);
    return found == page.npos ? page.size() : found + end.size();
  };
  // An element's text ends at "</" and its name, in any case, before a blank, '/' or '>'.
  const auto textEnd = [&](size_t from, std::string_view tag) {
    const std::string endTag = "</" + std::string{tag};
    for (size_t found = from; (found = indexOfNoCase(page, endTag, found)) != page.npos; ++found) {
      const size_t after = found + endTag.size();
      if (after < page.size() && (isSpace(page[after]) || page[after] == '/' || page[after] == '>'))
        return found;
    }
    return page.size();
  };
  size_t at = 0;
  while ((at = page.find('<', at)) != page.npos) {
    const std::string_view rest = page.substr(at);
    if (rest.starts_with("<!--")) {
      at = skipTo(at + 4, "-->");
      continue;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      at = skipTo(at + 2, ">");
      continue;
    }
    const bool endTag = rest.starts_with("</");
    const size_t nameStart = at + (endTag ? 2 : 1);
    if (nameStart >= page.size() || !isAlpha(page[nameStart])) {
      // "</" before anything but a letter is a comment to the next '>'; a '<' so placed is text.
      at = endTag && nameStart < page.size() ? skipTo(nameStart, ">") : at + 1;
      continue;
    }
    size_t next = nameStart;
    while (next < page.size() && !isSpace(page[next]) && page[next] != '/' && page[next] != '>') ++next;
    const std::string tag = toLowerAscii(page.substr(nameStart, next - nameStart));
    edits.clear();
    bool closed = false;
    while (next < page.size()) {
      while (next < page.size() && (isSpace(page[next]) || page[next] == '/')) ++next;
      if (next >= page.size()) break;
      if (page[next] == '>') {
        closed = true;
        ++next;
        break;
      }
      const size_t attributeStart = next;
      ++next;
      while (next < page.size() && !isSpace(page[next]) && page[next] != '/' && page[next] != '=' &&
             page[next] != '>')
        ++next;
      const std::string_view name = page.substr(attributeStart, next - attributeStart);
      size_t afterName = next;
      while (afterName < page.size() && isSpace(page[afterName])) ++afterName;
      if (afterName >= page.size() || page[afterName] != '=') continue;
      next = afterName + 1;
      while (next < page.size() && isSpace(page[next])) ++next;
      const char quote = next < page.size() && (page[next] == '"' || page[next] == '\'') ? page[next] : '\0';
      const size_t valueStart = quote ? next + 1 : next;
      size_t valueEnd = valueStart;
      if (quote) {
        valueEnd = page.find(quote, valueStart);
        // An attribute left open: what follows is its value, not markup to relink.
        if (valueEnd == page.npos) {
          next = page.size();
          break;
        }
        next = valueEnd + 1;
      } else {
        while (valueEnd < page.size() && !isSpace(page[valueEnd]) && page[valueEnd] != '>') ++valueEnd;
        next = valueEnd;
      }
      if (endTag) continue;
      const auto known = std::find_if(std::begin(kLinkAttributes), std::end(kLinkAttributes),
                                      [&](std::string_view link) { return equalsIgnoreCase(name, link); });
      if (known == std::end(kLinkAttributes)) continue;
      std::optional<std::string> link =
          relink(LinkAttribute{*known, page.substr(valueStart, valueEnd - valueStart), quote});
      if (link) edits.push_back({quote ? valueStart - 1 : valueStart, next, std::move(*link)});
    }
    if (!closed) break;
    for (const Edit& edit : edits) {
      out.append(page, copied, edit.from - copied).append(1, '"').append(edit.link).append(1, '"');
      copied = edit.to;
      ++count;
    }
    at = next;
    if (endTag) continue;
    if (tag == "plaintext") break;
    if (std::find(std::begin(kTextElements), std::end(kTextElements), tag) != std::end(kTextElements))
      at = textEnd(at, tag);
  }
  if (count == 0) return 0;
  out.append(page, copied);
  html = std::move(out);
  return count;
}

// Every link attribute that holds the location as it is written, in double quotes, any case; with blanks in
// it, also its "%20" form. A background may name it without quotes.
size_t replaceContentLocationInHtml(std::string& html, std::string_view location,
                                    std::string_view replacement) {
  if (location.empty()) return 0;
  std::string escapedBlanks{location};
  replaceAllOccurrences(escapedBlanks, " ", "%20");
  return relinkAttributes(html, [&](const LinkAttribute& attribute) -> std::optional<std::string> {
    const bool quoted = attribute.quote == '"' || (attribute.quote == '\0' && attribute.name == "background");
    if (quoted && (sameUrlText(attribute.value, location) || sameUrlText(attribute.value, escapedBlanks)))
      return std::string{replacement};
    return std::nullopt;
  });
}

// Every link attribute whose URL, its character references read, is "cid:" and the part's Content-ID (the
// scheme in any case). A "cid:" anywhere else in the page is text and stays.
size_t replaceCids(std::string& html, std::string_view contentId, std::string_view link, LogBase& log) {
  const size_t count =
      relinkAttributes(html, [&](const LinkAttribute& attribute) -> std::optional<std::string> {
        const std::string url = attributeUrl(attribute.value);
        if (!beginsWithIgnoreCase(url, "cid:")) return std::nullopt;
        // The URL holds the Content-ID percent-encoded (RFC 2392); a page that wrote it as it is still names
        // it.
        const std::string_view id = std::string_view{url}.substr(4);
        if (id == contentId || _qvUrlEncode::percentDecode(id) == contentId) return std::string{link};
        return std::nullopt;
      });
  // A style names a part by CSS's url(), in a style attribute or a style sheet of the page, bare or quoted,
  // the Content-ID as it is or percent-encoded.
  size_t inStyles = 0;
  std::string out;
  size_t copied = 0;
  for (size_t at = html.find("url("); at != html.npos; at = html.find("url(", at + 1)) {
    const size_t opening = at + 4;
    const char quote =
        opening < html.size() && (html[opening] == '\'' || html[opening] == '"') ? html[opening] : ')';
    const size_t url = quote == ')' ? opening : opening + 1;
    const std::string_view rest = std::string_view{html}.substr(url);
    if (!rest.starts_with("cid:") && !rest.starts_with("CID:")) continue;
    const size_t end = html.find(quote, url);
    if (end == html.npos || (quote != ')' && html.compare(end + 1, 1, ")") != 0)) continue;
    const std::string_view id = std::string_view{html}.substr(url + 4, end - url - 4);
    if (id != contentId && _qvUrlEncode::percentDecode(id) != contentId) continue;
    out.append(html, copied, url - copied).append(link);
    copied = end;
    ++inStyles;
  }
  if (inStyles != 0) {
    out.append(html, copied);
    html = std::move(out);
  }
  if (log.isVerbose()) log.logDataLong("numReplaced", static_cast<int64_t>(count + inStyles));
  return count + inStyles;
}

std::string getShortContentLocation(std::string_view location) {
  std::string shortForm;
  if (beginsWithIgnoreCase(location, "http:") || beginsWithIgnoreCase(location, "https:")) {
    shortForm = crackUrl(location).path;
  } else if (const size_t slash = location.rfind('/'); slash != location.npos) {
    shortForm = location.substr(slash + 1);
  }
  return shortForm == location ? std::string{} : shortForm;
}

// An attribute's text as the URL it holds: character references read once, as a browser reads them in an
// attribute, and the blanks around it dropped. A reference that is not known stays as text.
std::string attributeUrl(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const auto reference = text[at] == '&' ? readAttributeReference(text.substr(at)) : std::nullopt;
    if (!reference) {
      out += text[at++];
      continue;
    }
    appendUtf8CodePoint(out, reference->character);
    at += reference->length;
  }
  return std::string{trimmed(out, " \t\r\n\f")};
}

// A URL's scheme and host in lower case, which name no case (RFC 3986, section 6.2.2.1); its path, query and
// fragment, which a server reads as they are, stay.
std::string withCaselessPartsLowered(std::string url) {
  if (!hasUrlScheme(url)) return url;
  const size_t colon = url.find(':');
  for (size_t i = 0; i < colon; ++i) url[i] = toLowerAscii(url[i]);
  if (url.compare(colon + 1, 2, "//") != 0) return url;
  const size_t authority = colon + 3;
  const size_t end = std::min(url.find_first_of("/?#", authority), url.size());
  const size_t login = url.rfind('@', end);
  for (size_t i = login != url.npos && login >= authority ? login + 1 : authority; i < end; ++i)
    url[i] = toLowerAscii(url[i]);
  return url;
}

// Whether a page's reference, as written, and a part's location name the same URL in the same spelling.
bool sameUrlText(std::string_view reference, std::string_view location) {
  return withCaselessPartsLowered(std::string{reference}) == withCaselessPartsLowered(std::string{location});
}

// One spelling for each URL (RFC 3986, section 6.2.2.2): an escaped unreserved character decoded, every
// other escape in upper case, and a byte that a URL cannot hold as it is (a blank, '"', a byte above
// ASCII) escaped, as a browser sends it.
std::string comparableUrl(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto unreserved = [](char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; };
  std::string out;
  for (size_t at = 0; at < url.size(); ++at) {
    const auto byte = static_cast<uint8_t>(url[at]);
    if (byte == '%' && at + 2 < url.size() && isHexDigit(url[at + 1]) && isHexDigit(url[at + 2])) {
      const char decoded = static_cast<char>(hexDigitValue(url[at + 1]) * 16 + hexDigitValue(url[at + 2]));
      if (unreserved(decoded)) {
        out += decoded;
      } else {
        out += '%';
        out += toUpperAscii(url[at + 1]);
        out += toUpperAscii(url[at + 2]);
      }
      at += 2;
    } else if (byte <= 0x20 || byte >= 0x7F || byte == '"' || byte == '<' || byte == '>' || byte == '\\' ||
               byte == '^' || byte == '`' || byte == '{' || byte == '|' || byte == '}' || byte == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += url[at];
    }
  }
  return withCaselessPartsLowered(std::move(out));
}

// The URL that a reference in the page names, against the folder of the page's own location; relative
// where the page has none, so that two relative spellings of one name still meet.
std::string resolvedReference(std::string_view base, std::string_view reference) {
  const std::string url = comparableUrl(reference);
  if (base.empty() || hasUrlScheme(url)) return url;
  const std::string from = comparableUrl(base);
  if (beginsWithIgnoreCase(from, "http://") || beginsWithIgnoreCase(from, "https://"))
    return withCaselessPartsLowered(resolveUrl(from, url));
  if (url.starts_with('/')) return url;
  return from + url;
}

// Every src, href and background attribute whose URL, read and resolved, is the part's location: the
// spellings that a text search cannot see ("a&amp;b", "a%20b", "./a") name the part as much as its own.
size_t replaceLocationReferences(std::string& html, std::string_view base, std::string_view location,
                                 std::string_view link) {
  if (location.empty()) return 0;
  const std::string wanted = resolvedReference(base, location);
  return relinkAttributes(html, [&](const LinkAttribute& attribute) -> std::optional<std::string> {
    if (resolvedReference(base, attributeUrl(attribute.value)) == wanted) return std::string{link};
    return std::nullopt;
  });
}

// The part's name parameter where the HTML names it in a src attribute.
size_t replaceWithName(std::string& html, std::string_view name, std::string_view link) {
  return relinkAttributes(html, [&](const LinkAttribute& attribute) -> std::optional<std::string> {
    if (attribute.name == "src" && attribute.quote == '"' && sameUrlText(attribute.value, name))
      return std::string{link};
    return std::nullopt;
  });
}

std::string extractBodyContent(std::string html) {
  if (const size_t head = indexOfNoCase(html, "<head"); head != html.npos) {
    if (const size_t end = indexOfNoCase(html, "</head>", head); end != html.npos)
      html.erase(head, end + 7 - head);
  }
  if (const size_t body = indexOfNoCase(html, "<body"); body != html.npos) {
    if (const size_t close = html.find('>', body); close != html.npos) html.erase(0, close + 1);
  }
  if (const size_t end = indexOfNoCase(html, "</body"); end != html.npos) html.resize(end);
  return html;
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
  if (beginsWithIgnoreCase(base, "file://") && !beginsWithIgnoreCase(base, "file:///"))
    base.replace(0, 7, "file:///");
  return base;
}

void checkFixHtmlContentLocations(std::string& html, std::string& base) {
  if (base.empty()) return;
  std::string canonical = _qvUrlEncode::urlDecode(base);
  replaceAllOccurrences(canonical, " ", "%20");
  replaceChar(canonical, '\\', '/');
  std::string form = base;
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 1) replaceChar(form, '\\', '/');
    if (pass == 2) replaceAllOccurrences(form, " ", "%20");
    if (form != canonical && containsSubstring(html, form)) replaceAllOccurrences(html, form, canonical);
  }
  base = form;
}

std::string convertHtmlToUtf8(const MimeMessage2& htmlPart, std::string html, LogBase& log) {
  LogContextExitor context{log, "convertHtmlToUtf8", log.isVerbose()};
  bool declaresWide = false;
  std::string charset = _qvHtmlHelp::getCharset(html, &declaresWide);
  if (charset.empty() && declaresWide) _qvHtmlHelp::removeCharsetMetaTags(html);
  if (log.isVerbose()) log.logData("htmlCharset", charset);
  if (charset.empty()) {
    _qvHtmlHelp::addCharsetMetaTag(html, "utf-8", log);
    return html;
  }
  if (equalsIgnoreCase(charset, "utf-8")) return html;

  _qvCharset target;
  if (!target.setByName(charset)) return html;
  const int codePage = target.getCodePage();
  if (codePage == codepage::kUtf7) {
    replaceAllOccurrences(html, "utf-7", "utf-8");
    return html;
  }
  if (codePage == codepage::kNone || codePage == codepage::kUtf8) return html;
  log.logInfo("Converting from utf-8 to toCodePage...");
  const DataBuffer converted = textToBytes(htmlPart.getBodyDb().text(), codePage);
  return std::string{converted.text()};
}

}  // namespace

// The parts directory inside the unpack directory, through the checked join whatever it names.
std::optional<std::string> MhtmlUnpack::getPartsDirPath(LogBase& log) const {
  return _qvFilePath::checkedJoin(m_unpackDirectory, withSlashes(m_partsDirectory), log);
}

std::string MhtmlUnpack::getContentFilename(const MimeMessage2& part, LogBase& log) const {
  LogContextExitor context{log, "getContentFilename", log.isVerbose()};
  std::string name = part.contentType().m_name;
  if (name.empty()) {
    const std::string location =
        cutAtQueryOrFragment(part.getHeaderFieldUtf8("Content-Location", log).value_or(""));
    name = std::string{_qvFilePath::getFinalPathPart(location)};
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

std::optional<MhtmlUnpack::PartPaths> MhtmlUnpack::buildPartPath(const MimeMessage2& part, LogBase& log) {
  LogContextExitor context{log, "buildPartPath", log.isVerbose()};
  if (!m_rewriteLinks) {
    const std::string location = part.getHeaderFieldUtf8("Content-Location", log).value_or("");
    if (beginsWithIgnoreCase(location, "http://") || beginsWithIgnoreCase(location, "https://") ||
        beginsWithIgnoreCase(location, "file:/")) {
      return log.fail("Cannot unpack in this mode when Content-Location contains URLs.");
    }
    std::string path = withSlashes(cutAtQueryOrFragment(location));
    path.erase(0, path.find_first_not_of('/'));
    path = withoutWildcards(path);
    return PartPaths{path, path};
  }

  std::string name{_qvFilePath::getFinalPathPart(getContentFilename(part, log))};
  if (name.empty() || name == "." || name == "..")
    name = "qvContent_" + std::to_string(generatedNames.fetch_add(1)) + ".dat";
  if (log.isVerbose()) log.logData("filenameNoPath", name);
  // The link names the file as it is saved, and no two saved names are the same.
  name = uniqueName(withSlashes(withoutWildcards(m_filenamePrefix + _qvFilePath::savedFilename(name, log))),
                    log);

  const auto directoryOf = [](std::string_view directory) {
    std::string path;
    if (!isNone(directory)) {
      path = directory;
      if (!path.ends_with('/')) path += '/';
    }
    return withoutWildcards(withSlashes(path));
  };
  PartPaths paths{directoryOf(m_partsDirectory) + name, {}};
  if (!m_relativePartPaths) paths.file = withoutWildcards(asFileUrl(paths.file));
  const std::string linkDirectory = directoryOf(m_partsUrlPath);
  if (!m_relativeLinkPaths && !beginsWithIgnoreCase(linkDirectory, "http://") &&
      !beginsWithIgnoreCase(linkDirectory, "https://")) {
    // A file URL is a URL path through and through, its folders as much as the name.
    const std::string url = withoutWildcards(asFileUrl(linkDirectory + name));
    const size_t path = url.starts_with("file://") ? 7 : 0;
    paths.link = url.substr(0, path) + asUrlPath(url.substr(path));
    // Keep a drive letter's colon: "file:///C:/dir".
    if (path != 0 && paths.link.size() > 12 && paths.link.compare(9, 3, "%3A") == 0)
      paths.link.replace(9, 3, ":");
  } else {
    paths.link = linkDirectory + asUrlPath(name);
  }
  // The link as the text of a quoted attribute.
  std::string attribute;
  appendXmlEscaped(attribute, paths.link);
  paths.link = std::move(attribute);
  if (log.isVerbose()) {
    log.logData("partPath", paths.file);
    log.logData("htmlPartPath", paths.link);
  }
  return paths;
}

size_t MhtmlUnpack::doHtmlReplacements(const MimeMessage2& part, const std::string& link,
                                       std::string_view base, std::string& html, LogBase& log) const {
  LogContextExitor context{log, "doHtmlReplacements", log.isVerbose()};
  std::string contentId = part.getContentId();
  replaceAnyOf(contentId, "<>", ' ');
  contentId = std::string{trimmed(contentId)};
  const std::string rawLocation = part.getHeaderFieldUtf8("Content-Location", log).value_or("");
  const std::string location = _qvUrlEncode::percentDecode(rawLocation);
  const std::string shortForm = getShortContentLocation(location);
  if (log.isVerbose()) {
    log.logData("CID", contentId);
    log.logData("contentLocation", location);
    log.logData("contentLocation2", shortForm);
  }

  size_t count = 0;
  if (!contentId.empty()) count += replaceCids(html, contentId, link, log);
  std::string relative;
  if (!location.empty()) {
    if (!base.empty() && location.starts_with(base)) {
      relative = location.substr(base.size());
      if (!relative.empty()) count += replaceContentLocationInHtml(html, relative, link);
    }
    count += replaceContentLocationInHtml(html, location, link);
  }
  if (!shortForm.empty() && shortForm != location)
    count += replaceContentLocationInHtml(html, shortForm, link);
  count += replaceLocationReferences(html, base, rawLocation, link);
  if (count == 0 && !part.contentType().m_name.empty())
    count += replaceWithName(html, part.contentType().m_name, link);
  if (count == 0) {
    for (std::string candidate : {relative, location, shortForm}) {
      if (candidate.empty() || !containsAnyOf(candidate, "& ") || containsSubstringNoCase(candidate, "&amp;"))
        continue;
      replaceAllOccurrences(candidate, "&", "&amp;");
      replaceAllOccurrences(candidate, " ", "+");
      count += replaceContentLocationInHtml(html, candidate, link);
      if (count > 0) break;
    }
  }
  return count;
}

bool MhtmlUnpack::unpackMime(std::string& mime, std::string* htmlOut, LogBase& log) {
  LogContextExitor context{log, "unpackMime"};
  if (mime.empty()) return log.fail("MHT is empty.");
  if (m_unpackDirectory.empty()) m_unpackDirectory = ".";
  if (!FileSys::ensureDir(m_unpackDirectory, log)) return log.fail("Unpack directory does not exist.");

  std::optional<std::string> partsDirectory;
  if (m_rewriteLinks && !isNone(m_partsDirectory)) {
    partsDirectory = getPartsDirPath(log);
    if (!partsDirectory) return false;
    log.logData("creatingPartsDir", *partsDirectory);
    if (!FileSys::ensureDir(*partsDirectory, log)) return false;
  }

  MimeMessage2 root;
  const bool parsed = root.loadMimeSb(mime, log);
  std::string{}.swap(mime);
  if (!parsed) return false;

  const MimeMessage2* htmlPart = nullptr;
  const MimeMessage2* container = findMpRelatedPart(root, htmlPart, log);
  log.logDataLong("numRelatedParts", static_cast<int64_t>(container->getNumParts()));

  std::string base = m_rewriteLinks ? getHtmlContentLocation(*htmlPart, log) : "";
  std::string html{htmlPart->getBodyDb().text()};
  log.logDataLong("htmlSize", static_cast<int64_t>(html.size()));
  if (m_rewriteLinks) {
    checkFixHtmlContentLocations(html, base);
    html = convertHtmlToUtf8(*htmlPart, std::move(html), log);
  }

  m_usedNames.clear();
  m_uniqueCounter = 1;
  if (m_writeHtmlFile && !m_htmlFilename.empty() && isNone(m_partsDirectory)) {
    m_usedNames.insert(toLowerAscii(m_htmlFilename));
  }

  bool allWritten = true;
  for (size_t i = 0; i < container->getNumParts(); ++i) {
    const MimeMessage2& part = *container->getPart(i);
    if (&part == htmlPart || part.isMultipartAlternative()) continue;
    LogContextExitor partContext{log, "part_" + std::to_string(i)};

    const auto paths = buildPartPath(part, log);
    if (!paths || paths->file.empty()) {
      if (paths) log.logError("content location is empty.");
      allWritten = false;
      continue;
    }
    if (m_rewriteLinks && doHtmlReplacements(part, paths->link, base, html, log) == 0) {
      log.logData("nothingReplacedFor", paths->link);
    }

    std::optional<std::string> target;
    if (m_relativePartPaths || !m_rewriteLinks) {
      target = _qvFilePath::checkedJoinFilename(m_unpackDirectory, paths->file, log,
                                                _qvFilePath::SavedNameFolders::Keep);
    } else {
      std::string path = paths->file;
      if (path.starts_with("file:///")) path.erase(0, path.size() > 9 && path[9] == ':' ? 8 : 7);
      target = _qvFilePath::checkedJoinFilename(_qvFilePath::stripFinalPathPart(path),
                                                _qvFilePath::getFinalPathPart(path), log);
    }
    if (!target) {
      allWritten = false;
      continue;
    }
    log.logData("writingPartFile", *target);
    if (!FileSys::ensureFile(*target, log)) return false;
    if (!FileSys::writeEntireFile(*target, part.getBodyDb().view(), log)) {
      log.logError("Failed to write part file.");
      allWritten = false;
    }
  }

  if (m_rewriteLinks) {
    toCRLF(html);
    if (!m_keepWholeHtml) html = extractBodyContent(std::move(html));
  }
  if (m_writeHtmlFile) {
    const auto path = _qvFilePath::checkedJoinFilename(m_unpackDirectory, m_htmlFilename, log);
    log.logData("writingHtmlFile", path.value_or(m_htmlFilename));
    if (!path || !FileSys::writeEntireFile(*path, asBytes(html), log))
      return log.fail("Failed to write HTML output file.");
  }
  if (htmlOut) *htmlOut += html;
  log.logDataBool("success", allWritten);
  return allWritten;
}

bool MhtmlUnpack::unpackMhtFile(std::string_view path, LogBase& log) {
  auto content = FileSys::readEntireFile(path, log);
  if (!content) return false;
  std::string text{content->text()};
  std::replace(text.begin(), text.end(), '\0', ' ');
  return unpackMime(text, nullptr, log);
}

}  // namespace quorvan
