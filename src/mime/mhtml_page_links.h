// The links of an MHT page and the parts that they name, read as a browser reads them: the spellings that a
// part is known by, the URL that a link names, and the claims of the parts on the links of a page.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/url_object.h"
#include "core/url_operations.h"
#include "core/utf8.h"
#include "mime/html_relink.h"
#include "mime/mime_message.h"
#include "text/codecs/url_encode.h"
#include "text/convert/charset.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/text_bytes.h"

namespace quorvan::mhtml {

std::string cutAtQueryOrFragment(std::string_view text);
std::string asUrlPath(std::string_view path);
std::string getShortContentLocation(std::string_view location);
std::string withCaselessPartsLowered(std::string url);
std::string comparableUrl(std::string_view url);
std::string withoutDotSegments(const std::string& url);
bool hasHierarchicalScheme(std::string_view url);
std::string withoutUserinfo(std::string url);
std::string withFileRoot(std::string url);
std::string withSlashesInPath(std::string_view link);
std::string resolvedReference(std::string_view base, std::string_view reference);
std::string queryBytes(std::string_view text, int codePage);
std::string sentUrl(std::string url, int codePage);
std::string nameKey(std::string_view text);
std::string writtenFragment(std::string_view fragment);
std::optional<std::string> documentBase(std::string_view location, const std::string& html, int codePage);

class PageLinks;

// A login in a stored location, and the spelling of that location that its places are in.
struct LocatedLogin {
  std::string text;
  LinkLogin at;
};

// What a part is known by, read once from its header.
struct PartKeys {
  std::string contentId;
  std::string rawLocation;
  std::string location;
  std::string shortForm;
  std::string name;
  // The URL that the location names whatever page links to it, where it is one of its own: read once, without
  // a login, which names no other file.
  std::string url;

  // `links`, where given, are the page's, which tell whether the location holds a login (see
  // `PageLinks::loginAt`).
  PartKeys(const MimeMessage2& part, LogBase& log, const PageLinks* links = nullptr)
      : contentId{trimmed(contentIdWithoutBrackets(part.getContentId()))},
        rawLocation{part.getHeaderFieldUtf8("Content-Location", log).value_or("")},
        location{_qvUrlEncode::percentDecode(rawLocation)},
        shortForm{getShortContentLocation(location)},
        name{part.contentType().m_name} {
    if (!rawLocation.empty() && hasUrlScheme(comparableUrl(rawLocation)))
      url = withoutUserinfo(resolvedReference({}, withFileRoot(rawLocation)));
    cutFragment(links);
    if (log.isVerbose()) logLocation(log, links);
  }

  // The URL names the file without the location's fragment, as a link's does: the fragment begins after the
  // host of a login that the location holds, whose password may hold '#'.
  void cutFragment(const PageLinks* links);

  // The location for the log, with the password of a login that it holds masked: one that a page names
  // without "//" is stored at its join.
  void logLocation(LogBase& log, const PageLinks* links) const;

  // The `nameKey`s of every spelling that a link of a page may name the part by.
  std::vector<std::string> nameKeys() const {
    std::vector<std::string> keys;
    if (!contentId.empty()) keys.push_back("cid:" + toLowerAscii(contentId));
    for (std::string text : {rawLocation, location, shortForm, name}) {
      if (text.empty()) continue;
      keys.push_back(nameKey(text));
      replaceAllOccurrences(text, "&", "&amp;");
      replaceAllOccurrences(text, " ", "+");
      keys.push_back(nameKey(text));
    }
    std::ranges::sort(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
  }

  // The texts that a link's value, as it stands or after the page's base, must be for the part to claim it
  // by its text (see `PageLinks::claim`), and its "cid:" key: a link that reads as no URL of a part names
  // the part only so, whatever the names that they share.
  std::vector<std::string> textKeys() const {
    std::vector<std::string> keys;
    if (!contentId.empty()) keys.push_back("cid:" + toLowerAscii(contentId));
    for (const std::string& text : {location, shortForm, name}) {
      if (text.empty()) continue;
      for (const bool amp : {false, true}) {
        std::string spelled = text;
        if (amp) {
          if (!containsAnyOf(spelled, "& ") || containsSubstringNoCase(spelled, "&amp;")) continue;
          replaceAllOccurrences(spelled, "&", "&amp;");
          replaceAllOccurrences(spelled, " ", "+");
        }
        keys.push_back(withCaselessPartsLowered(spelled));
        replaceAllOccurrences(spelled, " ", "%20");
        keys.push_back(withCaselessPartsLowered(std::move(spelled)));
      }
    }
    std::ranges::sort(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
  }
};

// The links of a page, read once from the page as given: each part claims the links that name it, and a link
// claimed once is not claimed again, so that a later part cannot take over a link written for an earlier one
// whatever its location spells. The links are found by their spellings in maps, so that a page of many parts
// is read once. Every part claims the links by the URL that a browser makes of them before any claims one by
// its text or by its bytes as they stand, so that a part named so never takes a link that names another.
class PageLinks {
public:
  // Which spelling of the links a claim reads: the URL that a browser makes of them alone, or their texts as
  // well; or their bytes as they stand.
  enum class By { Url, Reading, Bytes };

  // Which pages a URL's path names a part for: every page, whatever its host, or the pages of that host only.
  enum class PathOf { AnyHost, ItsHost };

  // `html` is in the bytes of `codePage`; its links are read in its characters, against its base element's
  // href where it has one, else against `base`, the folder of its location, and `url`, the location itself
  // where it is a URL of a hierarchical scheme (a link of a query alone names the page's own file).
  PageLinks(const std::string& html, std::string_view base, int codePage, PathOf pathOf = PathOf::AnyHost,
            std::string_view url = {})
      : m_codePage{codePage}, m_pathOf{pathOf} {
    std::optional<std::string> element = documentBase(base, html, codePage);
    m_baseElement = element.has_value();
    m_base = element.value_or(std::string{base});
    m_locationBase = base;
    m_url = element ? m_base : std::string{url.empty() ? base : url};
    if (!url.empty()) m_self = withoutUserinfo(resolvedReference({}, url));
    std::string page{html};
    static_cast<void>(relinkAttributes(
        page,
        [&](const HtmlLink& attribute) {
          if (codePage == codepage::kUtf8) {
            add(Reference{std::string{attribute.name}, std::string{attribute.value}, attribute.quote,
                          htmlAttributeUrl(attribute.value), false});
            return std::nullopt;
          }
          std::string value = bytesToText(asBytes(attribute.value), codePage);
          std::string url = sentUrl(htmlAttributeUrl(value), codePage);
          // Its bytes as they stand name a part too, where the URL that a browser makes of it names none.
          add(Reference{std::string{attribute.name}, std::move(value), attribute.quote, std::move(url),
                        false},
              Spelling{std::string{attribute.value}, htmlAttributeUrl(attribute.value)});
          return std::nullopt;
        },
        [&](std::string_view url) {
          add(Reference{{},
                        {},
                        '\0',
                        codePage == codepage::kUtf8 ? std::string{url}
                                                    : sentUrl(bytesToText(asBytes(url), codePage), codePage),
                        true});
          return std::nullopt;
        },
        codePage, true));
  }

  // The url()s of a style sheet of its own, in UTF-8, read against `base`, the folder of its location, and
  // `url`, the location itself where it is a URL (a url() of a query alone names the sheet's own file).
  struct Sheet {};
  PageLinks(Sheet, const std::string& css, std::string_view base, std::string_view url = {})
      : m_base{base},
        m_locationBase{base},
        m_url{url.empty() ? base : url},
        m_codePage{codepage::kUtf8},
        m_pathOf{PathOf::ItsHost},
        m_sheet{true} {
    std::string sheet{css};
    static_cast<void>(relinkCssSheet(sheet, [&](std::string_view url, size_t) {
      add(Reference{{}, {}, '\0', std::string{url}, true});
      return std::nullopt;
    }));
  }

  // Reads the parts' relative locations against `base`, the folder of the archive's page's location, where
  // these links are another page's or sheet's.
  void readLocationsIn(std::string_view base) { m_locationBase = base; }

  // What a link may name a part by: the URLs that it is read as, and the `nameKey`s of its spellings.
  struct LinkKeys {
    std::vector<std::string> urls;
    std::vector<std::string> names;
    std::vector<std::string> texts;  // Its values, as they stand and after the page's base (see `textKeys`).
  };

  // Where a part's stored location holds a login: where one of the page's links, as the fetch check reads
  // it, names a login before its host without "//" and is stored at its join to the page's folder, however
  // the location spells that join (`storedForm`). A location that a link names otherwise is read as the link
  // alone is, so "http://h/w/1:2.gif?by=me@x.test" names a file of its own; one that no link names may hold a
  // login as `locationLogin` reads it. The login is given in the spelling that it was found in.
  std::optional<LocatedLogin> loginAt(std::string_view location) const {
    for (const std::string& key : storedKeys(location)) {
      if (const auto found = m_storedLogins.find(key); found != m_storedLogins.end())
        return LocatedLogin{key, found->second};
    }
    const std::optional<LinkLogin> login =
        namesStored(location) ? linkLogin(location, false) : locationLogin(location);
    if (!login) return std::nullopt;
    return LocatedLogin{std::string{location}, *login};
  }

  // Whether one of the page's links, joined to the page's location, is the stored location.
  bool namesStored(std::string_view location) const {
    for (const std::string& key : storedKeys(location)) {
      if (m_stored.contains(key) || m_storedLogins.contains(key)) return true;
    }
    return false;
  }

  // A URL as its spellings compare: scheme and host in lower case, without the scheme's own port, dot
  // segments and the percent-escapes of unreserved characters.
  static std::string storedForm(std::string_view url) {
    std::string text;
    text.reserve(url.size());
    for (size_t i = 0; i < url.size(); ++i) {
      if (url[i] == '%' && i + 2 < url.size() && isHexDigit(url[i + 1]) && isHexDigit(url[i + 2])) {
        const char c = static_cast<char>(std::stoi(std::string{url.substr(i + 1, 2)}, nullptr, 16));
        if (isAlpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
          text += c;
          i += 2;
          continue;
        }
      }
      text += url[i];
    }
    if (!hasSchemeAndAuthority(text)) return text;
    const size_t start = text.find("//") + 2;
    const size_t path = std::min(text.find_first_of("/?#", start), text.size());
    std::string head = toLowerAscii(std::string_view{text}.substr(0, path));
    const std::optional<int> port = defaultPortOf(urlScheme(head));
    if (const size_t colon = head.rfind(':'); port && colon > start && head.find(']', colon) == head.npos &&
                                              head.substr(colon + 1) == std::to_string(*port))
      head.resize(colon);
    std::string_view rest = std::string_view{text}.substr(path);
    const size_t cut = std::min(rest.find_first_of("?#"), rest.size());
    if (!rest.starts_with('/')) return head.append(rest);
    return head.append(removeDotSegments(rest.substr(0, cut))).append(rest.substr(cut));
  }

  // The keys of each link: a part that has none of them among its own names none of the page's links.
  const std::vector<LinkKeys>& linkKeys() const { return m_keys; }

  // The links of the page that name the part, as a browser or a mail reader reads them (or by their bytes),
  // now point at `link`.
  size_t claim(const PartKeys& part, const std::string& link, By by, LogBase& log) {
    const Index& index = by == By::Bytes ? m_bytes : m_reading;
    size_t count = 0;
    const auto take = [&](const std::unordered_map<std::string, std::vector<size_t>>& map,
                          const std::string& key, const auto& accepts) {
      const auto found = map.find(key);
      if (found == map.end()) return;
      for (const size_t i : found->second) {
        Reference& reference = m_references[i];
        if (reference.link || !accepts(reference)) continue;
        reference.link = link.empty() ? link : link + reference.fragment;
        ++count;
      }
    };
    const auto any = [](const Reference&) { return true; };
    // A location as it is written, in double quotes, any case; with blanks in it, also its "%20" form. A
    // background may name it without quotes.
    const auto quoted = [](const Reference& reference) {
      return reference.quote == '"' || (reference.quote == '\0' && reference.name == "background");
    };
    const auto byText = [&](std::string_view text) {
      if (text.empty()) return;
      take(index.byText, withCaselessPartsLowered(std::string{text}), quoted);
      std::string escapedBlanks{text};
      replaceAllOccurrences(escapedBlanks, " ", "%20");
      take(index.byText, withCaselessPartsLowered(std::move(escapedBlanks)), quoted);
    };
    const std::string& location = part.location;
    const std::string& shortForm = part.shortForm;

    // "cid:" and the Content-ID, as it is or percent-encoded (RFC 2392), in a link or a style's url().
    if (!part.contentId.empty()) take(index.byContentId, part.contentId, any);
    // The spellings that a text comparison cannot see ("a&amp;b", "a%20b", "./a"), read and resolved.
    const auto byUrl = [&]() {
      if (!part.url.empty()) {
        take(index.byResolved, part.url, any);
      } else if (!part.rawLocation.empty()) {
        take(index.byResolved, withoutUserinfo(resolvedReference(m_locationBase, part.rawLocation)), any);
        // Beside a page at a relative location, a relative location is one from the same root as the page's.
        if (!m_locationBase.empty() && !hasUrlScheme(m_locationBase) && !m_locationBase.starts_with('/'))
          take(index.byResolved, withoutUserinfo(resolvedReference({}, part.rawLocation)), any);
      }
    };
    if (by == By::Url) {
      byUrl();
      if (log.isVerbose()) log.logDataLong("numReplaced", static_cast<int64_t>(count));
      return count;
    }
    std::string relative;
    if (!location.empty()) {
      if (!m_base.empty() && location.starts_with(m_base)) {
        relative = location.substr(m_base.size());
        byText(relative);
      }
      byText(location);
    }
    if (!shortForm.empty() && shortForm != location && namesThisHost(location)) byText(shortForm);
    byUrl();
    // The part's name parameter where the page names it in a src attribute.
    if (count == 0 && !part.name.empty()) {
      take(index.byText, withCaselessPartsLowered(part.name),
           [](const Reference& reference) { return reference.name == "src" && reference.quote == '"'; });
    }
    if (count == 0) {
      for (std::string candidate : {relative, location, shortForm}) {
        if (candidate.empty() || !containsAnyOf(candidate, "& ") ||
            containsSubstringNoCase(candidate, "&amp;"))
          continue;
        replaceAllOccurrences(candidate, "&", "&amp;");
        replaceAllOccurrences(candidate, " ", "+");
        byText(candidate);
        if (count > 0) break;
      }
    }
    if (log.isVerbose()) log.logDataLong("numReplaced", static_cast<int64_t>(count));
    return count;
  }

  // Writes every claimed link into the page, in one pass over it, and every other relative one as the URL
  // that it names (see `unclaimed`). The base element's href is emptied, so that the links written are read
  // from the page's file.
  void write(std::string& html) const {
    size_t next = 0;
    const auto linkOf = [&]() -> std::optional<std::string> {
      const Reference& reference = m_references[next++];
      return reference.link ? reference.link : unclaimed(reference);
    };
    if (m_sheet) {
      static_cast<void>(relinkCssSheet(html, [&](std::string_view, size_t) { return linkOf(); }));
      return;
    }
    static_cast<void>(relinkAttributes(
        html, [&](const HtmlLink&) { return linkOf(); }, [&](std::string_view) { return linkOf(); },
        m_codePage, true, true));
  }

private:
  struct Reference {
    std::string name;   // The attribute's, in lower case; none for a style's url().
    std::string value;  // The attribute's value as written, in UTF-8.
    char quote;
    std::string url;  // As the page's reader reads it.
    bool css;
    std::optional<std::string> link = {};
    std::string fragment = {};  // Kept after the link that takes the place of the URL.
  };

  // A link's value and URL in another spelling than the reference's own.
  struct Spelling {
    std::string value;
    std::string url;
  };

  struct Index {
    std::unordered_map<std::string, std::vector<size_t>> byContentId;
    std::unordered_map<std::string, std::vector<size_t>> byText;
    std::unordered_map<std::string, std::vector<size_t>> byResolved;
  };

  // A relative link that names no written part, read from a page or sheet at a URL or under a base element,
  // names what it named there only as that URL, since it is written elsewhere; one to the page itself names
  // its written file, by the fragment alone. Read from a relative place, or from a URL of an opaque name
  // ("cid:", "mid:", "about:"), against which no relative link names a file, a link stays as it is; so does a
  // sheet's url() of a fragment alone, which names a place in the document that uses the sheet.
  std::optional<std::string> unclaimed(const Reference& reference) const {
    if (reference.url.empty() || m_url.empty() || readsAsItsOwnUrl(m_url, reference.url) ||
        (m_sheet && reference.url.starts_with('#')) ||
        (hasUrlScheme(m_url) ? !hasHierarchicalScheme(m_url) : !m_baseElement))
      return std::nullopt;
    std::string resolved = resolvedReference(m_url, reference.url);
    // Nothing that a link resolves to names the page itself by an empty text, which a reader takes for it.
    if (resolved.empty()) return std::nullopt;
    if (!m_self.empty() && withoutUserinfo(withoutFragment(resolved)) == m_self) return reference.fragment;
    return resolved;
  }

  // Where a link's fragment begins: after the host that follows a login that it names without "//", whose
  // password may hold '#'.
  static size_t fragmentAt(const std::string& url) {
    const std::optional<LinkLogin> login = linkLogin(url, false);
    return url.find('#', login ? login->rest : 0);
  }

  // The URL that a link names a file by: without its fragment, which names a place in that file.
  static std::string withoutFragment(const std::string& url) { return url.substr(0, fragmentAt(url)); }

  // The forms that a stored location is looked up by: as written, and as spellings compare, percent-decoded
  // or not.
  static std::vector<std::string> storedKeys(std::string_view location) {
    return {std::string{location}, storedForm(location), storedForm(_qvUrlEncode::percentDecode(location))};
  }

  // Notes where a link's URL is stored at its join to the page's location, and the login that it holds there
  // where it names one before its host without "//", in the spellings of a location as written and
  // percent-decoded.
  void noteStored(const std::string& url) {
    if (url.empty() || beginsWithIgnoreCase(url, "cid:")) return;
    const std::string file = withoutFragment(url);
    for (const std::string& joined : {resolvedReference(m_url, url), resolvedReference(m_url, file)}) {
      m_stored.insert(joined);
      m_stored.insert(storedForm(joined));
      m_stored.insert(storedForm(_qvUrlEncode::percentDecode(joined)));
    }
    if (file.starts_with("//") || hasSchemeAndAuthority(file) || !linkLogin(file, false)) return;
    std::string_view tail = file;
    if (const std::string_view scheme = urlScheme(tail); !scheme.empty()) {
      // Of another scheme than the page's, it names its host as it stands, and is no join.
      if (!equalsIgnoreCase(scheme, urlScheme(m_base))) return;
      tail.remove_prefix(scheme.size() + 1);
    }
    const std::string folder = m_base.substr(0, m_base.rfind('/') + 1);
    if (folder.empty()) return;
    // As written first, so that a location spelled as the join keeps its spelling.
    for (const int form : {0, 1, 2}) {
      const auto spelled = [&](std::string text) {
        if (form == 0) return text;
        return storedForm(form == 2 ? _qvUrlEncode::percentDecode(text) : text);
      };
      const std::string base = spelled(folder);
      const std::string link = spelled(std::string{tail});
      if (const std::optional<LinkLogin> login = linkLogin(link, false))
        m_storedLogins.emplace(base + link, LinkLogin{base.size() + login->colon, base.size() + login->end,
                                                      base.size() + login->rest});
    }
  }

  void add(Reference reference, const std::optional<Spelling>& also = std::nullopt) {
    noteStored(reference.url);
    const size_t i = m_references.size();
    LinkKeys& keys = m_keys.emplace_back();
    const auto byUrl = [&](Index& index, const std::string& url) {
      // A page and a sheet alike find a part by the URL that the link names without a login, as the part's
      // own is kept: a login names no other file.
      std::string resolved = withoutUserinfo(resolvedReference(m_url, withoutFragment(url)));
      index.byResolved[resolved].push_back(i);
      keys.urls.push_back(std::move(resolved));
    };
    const auto byValue = [&](const std::string& value) {
      keys.texts.push_back(withCaselessPartsLowered(value));
      if (!m_base.empty()) keys.texts.push_back(withCaselessPartsLowered(m_base + value));
    };
    if (beginsWithIgnoreCase(reference.url, "cid:")) {
      const std::string_view id = std::string_view{reference.url}.substr(4);
      m_reading.byContentId[std::string{id}].push_back(i);
      keys.names.push_back("cid:" + toLowerAscii(id));
      keys.texts.push_back(keys.names.back());
      if (std::string decoded = _qvUrlEncode::percentDecode(id); decoded != id) {
        keys.names.push_back("cid:" + toLowerAscii(decoded));
        keys.texts.push_back(keys.names.back());
        m_reading.byContentId[std::move(decoded)].push_back(i);
      }
    } else if (const size_t hash = fragmentAt(reference.url); hash != reference.url.npos) {
      reference.fragment = writtenFragment(std::string_view{reference.url}.substr(hash));
    }
    // A style's url() names the part at the URL that it resolves to, as a link does; it is no attribute that
    // a text names. A sheet's url() of a fragment alone names a place in the document that uses the sheet,
    // so no part.
    if (reference.css && !reference.url.empty() && !beginsWithIgnoreCase(reference.url, "cid:") &&
        !(m_sheet && reference.url.starts_with('#'))) {
      byUrl(m_reading, reference.url);
      keys.names.push_back(nameKey(reference.url));
    }
    if (!reference.css) {
      m_reading.byText[withCaselessPartsLowered(reference.value)].push_back(i);
      // A link that names a login before its host without "//" names, by its text, the part stored at it as
      // written, whatever fragment follows.
      // The file is read from the URL, whose fragment is cut in the form that it was found in.
      if (const size_t hash = fragmentAt(reference.url); hash != reference.url.npos) {
        const std::string_view file = std::string_view{reference.url}.substr(0, hash);
        if (!file.empty() && namesLoginWithoutAuthority(file))
          m_reading.byText[withCaselessPartsLowered(std::string{file})].push_back(i);
      }
      byValue(reference.value);
      byUrl(m_reading, reference.url);
      keys.names.push_back(nameKey(reference.value));
      keys.names.push_back(nameKey(reference.url));
      // A link with no path of its own names the page's own location.
      if (reference.url.empty() || reference.url.starts_with('?') || reference.url.starts_with('#'))
        keys.names.push_back(nameKey(m_url));
    }
    if (also && also->value != reference.value) {
      m_bytes.byText[withCaselessPartsLowered(also->value)].push_back(i);
      byValue(also->value);
      keys.names.push_back(nameKey(also->value));
    }
    if (also && also->url != reference.url) {
      byUrl(m_bytes, also->url);
      keys.names.push_back(nameKey(also->url));
    }
    m_references.push_back(std::move(reference));
  }

  // Whether a location's path, as the page's links name it from the root of a host, names the part: a URL of
  // another host than the page's own does not, where its path names it for pages of its host only.
  bool namesThisHost(const std::string& location) const {
    if (m_pathOf == PathOf::AnyHost || m_base.empty() || !hasUrlScheme(location) || !hasUrlScheme(m_base))
      return true;
    return equalsIgnoreCase(getUrlOrigin(crackUrl(location)), getUrlOrigin(crackUrl(m_base)));
  }

  std::string m_base;
  // What the parts' own relative locations are read against: the folder of the archive's page's location,
  // whatever base element a page holds and whichever page of the archive links to them.
  std::string m_locationBase;
  std::string m_url;  // What its links are resolved against: the base, or the page's own URL.
  bool m_baseElement = false;
  std::string m_self;  // The page's own URL, as `resolvedReference` spells it, where it has one.
  int m_codePage;
  PathOf m_pathOf;
  bool m_sheet = false;
  std::vector<Reference> m_references;
  Index m_reading;
  Index m_bytes;
  std::vector<LinkKeys> m_keys;                               // Of each reference, in its order.
  std::unordered_set<std::string> m_stored;                   // Where the links are stored (`noteStored`).
  std::unordered_map<std::string, LinkLogin> m_storedLogins;  // And those that hold a login there.
};

inline std::optional<LocatedLogin> loginOfLocation(const PageLinks* links, std::string_view location) {
  if (links) return links->loginAt(location);
  const std::optional<LinkLogin> login = locationLogin(location);
  if (!login) return std::nullopt;
  return LocatedLogin{std::string{location}, *login};
}

inline void PartKeys::cutFragment(const PageLinks* links) {
  if (url.empty()) return;
  const std::optional<LocatedLogin> login = loginOfLocation(links, rawLocation);
  const std::string& text = login ? login->text : rawLocation;
  const size_t hash = text.find('#', login ? login->at.rest : 0);
  if (hash == text.npos) return;
  const std::string_view fragment = std::string_view{text}.substr(hash);
  if (url.ends_with(fragment)) url.resize(url.size() - fragment.size());
}

inline void PartKeys::logLocation(LogBase& log, const PageLinks* links) const {
  log.logData("CID", contentId);
  std::string masked;
  if (const std::optional<LocatedLogin> login = loginOfLocation(links, location)) {
    masked =
        login->text.substr(0, login->at.colon + 1).append("****").append(login->text.substr(login->at.end));
  } else {
    masked = withPasswordsMasked(location);
  }
  // And the password of a login in the authority, as the file is named without it.
  masked = withAuthorityPasswordMasked(masked);
  log.logData("contentLocation", masked);
  log.logData("contentLocation2", masked == location ? shortForm : getShortContentLocation(masked));
}

}  // namespace quorvan::mhtml
