#include "mime/mhtml_page_links.h"

namespace quorvan::mhtml {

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

std::string getShortContentLocation(std::string_view location) {
  std::string shortForm;
  if (beginsWithIgnoreCase(location, "http:") || beginsWithIgnoreCase(location, "https:")) {
    shortForm = crackUrl(location).path;
  } else if (const size_t slash = location.rfind('/'); slash != location.npos) {
    shortForm = location.substr(slash + 1);
  }
  return shortForm == location ? std::string{} : shortForm;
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

// The URL with the "." and ".." segments of its path taken out (RFC 3986, section 5.2.4); a relative path
// stays relative.
std::string withoutDotSegments(const std::string& url) {
  size_t from = 0;
  if (hasUrlScheme(url)) {
    from = url.find(':') + 1;
    if (url.compare(from, 2, "//") == 0) from = std::min(url.find('/', from + 2), url.size());
  }
  const size_t to = std::min(url.find_first_of("?#", from), url.size());
  const std::string_view path = std::string_view{url}.substr(from, to - from);
  if (path.find('.') == path.npos) return url;
  std::string kept = removeDotSegments(path);
  if (!path.starts_with('/')) kept.erase(0, 1);
  return url.substr(0, from) + kept + url.substr(to);
}

// Whether a URL's scheme is one whose URLs have a path that a relative link joins (http, https, ftp, file,
// ws, wss), as against one of an opaque name ("cid:", "mid:", "about:", "data:").
bool hasHierarchicalScheme(std::string_view url) {
  const std::string scheme = toLowerAscii(urlScheme(url));
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "file" || scheme == "ws" ||
         scheme == "wss";
}

// A file URL in the spelling of one from the root of the local host ("file:///C:/dir") where its authority is
// no host but a drive letter or a local path ("file://C:/dir", "file://\\dir"), or where it has none
// ("file:/dir", "file:dir"); one that names a host ("file://srv/share") keeps it, as a browser reads it.
std::string withFileRoot(std::string url) {
  if (!beginsWithIgnoreCase(url, "file:") || beginsWithIgnoreCase(url, "file:///")) return url;
  const std::string_view rest = std::string_view{url}.substr(5);
  if (!rest.starts_with("//")) {
    if (!rest.starts_with('\\')) url.replace(0, rest.starts_with('/') ? 6 : 5, "file:///");
    return url;
  }
  const std::string_view path = rest.substr(2);
  const bool drive = path.size() >= 2 && isAlpha(path[0]) && (path[1] == ':' || path[1] == '|') &&
                     (path.size() == 2 || path[2] == '/' || path[2] == '\\');
  if (drive || path.empty() || path.starts_with('\\')) url.replace(0, 7, "file:///");
  return url;
}

// A URL without the login of its authority ("user:password@"), which names no other file.
std::string withoutUserinfo(std::string url) {
  const size_t authority = url.find("://");
  if (authority == url.npos || !hasUrlScheme(url)) return url;
  const size_t end = std::min(url.find_first_of("/?#", authority + 3), url.size());
  const size_t login = url.rfind('@', end);
  if (login != url.npos && login >= authority + 3 && login < end)
    url.erase(authority + 3, login - authority - 2);
  return url;
}

// A link's '\' as '/' before its query, as a browser reads a link of no scheme or of a hierarchical one.
std::string withSlashesInPath(std::string_view link) {
  std::string out{link};
  if (hasUrlScheme(out) && !hasHierarchicalScheme(out)) return out;
  const size_t end = std::min(out.find_first_of("?#"), out.size());
  std::replace(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(end), '\\', '/');
  return out;
}

// The URL that a reference in the page names, against the folder of the page's own location; relative
// where the page has none, or where it is at a URL of an opaque name, so that two relative spellings of one
// name still meet.
std::string resolvedReference(std::string_view base, std::string_view reference) {
  const std::string url = comparableUrl(withSlashesInPath(reference));
  if (base.empty()) return withoutDotSegments(url);
  const std::string from = comparableUrl(base);
  if (hasSchemeAndAuthority(from) && hasHierarchicalScheme(from))
    return readsAsItsOwnUrl(from, url) ? withoutDotSegments(url)
                                       : withCaselessPartsLowered(joinedUrl(from, url));
  if (hasUrlScheme(url) || url.starts_with('/') || hasUrlScheme(from)) return withoutDotSegments(url);
  return withoutDotSegments(from + url);
}

// What a page's links are resolved against where its base element stands: the element's href, itself
// resolved against the folder of the page's location, as a browser reads it; nothing where the page has none,
// or where the href names a "javascript:" or "data:" URL, which a browser passes over for the page's own. A
// URL is kept whole, as the location is; any other base is taken to its folder, since a link with a path
// joins that.
std::optional<std::string> documentBase(std::string_view location, const std::string& html, int codePage) {
  const std::optional<std::string> written = htmlBaseHref(html, codePage);
  if (!written) return std::nullopt;
  std::string href = codePage == codepage::kUtf8
                         ? htmlAttributeUrl(*written)
                         : sentUrl(htmlAttributeUrl(bytesToText(asBytes(*written), codePage)), codePage);
  href.resize(std::min(href.find('#'), href.size()));
  if (href.empty()) return std::nullopt;
  std::string base = withFileRoot(resolvedReference(location, href));
  if (beginsWithIgnoreCase(base, "javascript:") || beginsWithIgnoreCase(base, "data:")) return std::nullopt;
  // A URL is joined whole, so that a link of a query alone keeps the base's file name.
  if (beginsWithIgnoreCase(base, "http://") || beginsWithIgnoreCase(base, "https://")) return base;
  base = cutAtQueryOrFragment(base);
  const size_t authority = base.find("://");
  if (authority != base.npos && base.find('/', authority + 3) == base.npos) return base + "/";
  base.resize(base.rfind('/') == base.npos ? 0 : base.rfind('/') + 1);
  return base;
}

// A query's text in the bytes of `codePage` as a browser sends it: a character that the code page lacks as
// the percent-encoded decimal character reference that stands for it ("%26%23" N "%3B"). A browser reads a
// page labelled US-ASCII, Latin-1 or windows-1252 as windows-1252, whose five unassigned bytes (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) stand for the controls of their numbers: every byte of the page stands in the query as it
// is, and a character beyond Latin-1 that windows-1252 holds goes as its byte there ("\u20AC" as 0x80).
std::string queryBytes(std::string_view text, int codePage) {
  const bool latin =
      codePage == codepage::kUsAscii || codePage == codepage::kLatin1 || codePage == codepage::kAnsi;
  if (latin) codePage = codepage::kLatin1;
  DataBuffer out;
  if (appendTextAsBytes(text, codePage, out)) return std::string{out.text()};
  out.clear();
  std::string run;
  const auto flush = [&]() {
    if (!run.empty() && !appendTextAsBytes(run, codePage, out)) out.append(asBytes(run));
    run.clear();
  };
  for (size_t at = 0; at < text.size();) {
    const size_t from = at;
    const std::optional<char32_t> character = decodeUtf8Char(text, at);
    if (!character) {
      // Not UTF-8: taken as it is, as the reader of the page took it.
      at = from + 1;
      run += text[from];
      continue;
    }
    const std::string_view one = text.substr(from, at - from);
    DataBuffer probe;
    // The code pages that a page is read in carry ASCII.
    if (*character < 0x80 || appendTextAsBytes(one, codePage, probe)) {
      run += one;
      continue;
    }
    flush();
    if (latin && appendTextAsBytes(one, codepage::kAnsi, out)) continue;
    out.append(asBytes("%26%23" + std::to_string(static_cast<uint32_t>(*character)) + "%3B"));
  }
  flush();
  return std::string{out.text()};
}

// A link's URL as a browser sends it from a page in `codePage`: its path and fragment in UTF-8, its query in
// the page's charset.
std::string sentUrl(std::string url, int codePage) {
  // A browser reads a page labelled ISO-2022-KR as no text it can show, and would make every URL of it in
  // UTF-8; its writer would put the designation of the set that SO shifts to before the query's '?'.
  if (codePage == codepage::kUtf8 || codePage == codepage::kIso2022Kr) return url;
  const size_t query = url.find('?');
  if (query == url.npos || url.find('#') < query) return url;
  const size_t end = std::min(url.find('#', query), url.size());
  url.replace(query, end - query, queryBytes(std::string_view{url}.substr(query, end - query), codePage));
  return url;
}

// A key that every spelling of a name that a page's link and a part can share maps to alike (the last
// segment of its path, in lower case, escapes as a URL compares them): a page looks up by it only the parts
// that one of its links may name.
std::string nameKey(std::string_view text) {
  std::string url = comparableUrl(withSlashesInPath(text));
  url.resize(std::min(url.find_first_of("?#"), url.size()));
  if (const size_t slash = url.rfind('/'); slash != url.npos) url.erase(0, slash + 1);
  if (url == "." || url == "..") url.clear();
  return toLowerAscii(url);
}

// A fragment as a link writes it after the file that it names: every byte that a URL cannot hold as it is
// escaped, so that it reads alike in every charset.
std::string writtenFragment(std::string_view fragment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : fragment) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '\\') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quorvan::mhtml
