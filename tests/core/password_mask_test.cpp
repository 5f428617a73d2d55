#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/string_ops.h"
#include "core/url_object.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;

// The masker as it read before it was made to take each '@' in constant or logarithmic time: one scan of the
// rest of the text for every '@'. Kept as it stood, to show the faster one gives the same text for every
// shape.
namespace before {

constexpr std::string_view schemesWithoutAuthority[] = {"mailto",     "news", "urn", "data",
                                                        "javascript", "tel",  "sip", "sips"};

bool isSchemeWithoutAuthority(std::string_view scheme) {
  return std::ranges::any_of(schemesWithoutAuthority,
                             [&](std::string_view name) { return equalsIgnoreCase(scheme, name); });
}

bool isHostChar(char c) {
  return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '%';
}

bool isLocalPath(std::string_view text) {
  if (text.find("://") != npos || text.starts_with("//")) return false;
  if (text.starts_with('/') || text.starts_with("./") || text.starts_with("../")) return true;
  return text.size() > 2 && isAlpha(text[0]) && text[1] == ':' && (text[2] == '/' || text[2] == '\\');
}

std::optional<std::pair<size_t, size_t>> loginOfRefusedUrl(std::string_view url) {
  size_t start = 0;
  if (hasSchemeAndAuthority(url) || url.starts_with("//")) {
    start = url.find("//") + 2;
  } else if (isSchemeWithoutAuthority(urlScheme(url))) {
    return std::nullopt;
  }
  const size_t authorityEnd = std::min(url.find_first_of("/?#", start), url.size());
  const size_t colon = url.find(':', start);
  if (colon >= authorityEnd || url.substr(start, authorityEnd - start).find('@') != npos) return std::nullopt;
  const UrlObject parts = crackUrl(url);
  if (parts.portOutOfRange.empty() && parts.unreadPort.empty() && !parts.host.empty()) return std::nullopt;
  const size_t last = url.rfind('@');
  if (last == npos || last < colon) return std::nullopt;
  const auto hostEnd = [&](size_t at) { return std::min(url.find_first_of("/?#", at + 1), url.size()); };
  for (size_t at = last; at != npos && at > colon; at = url.rfind('@', at - 1)) {
    const std::string_view host = url.substr(at + 1, hostEnd(at) - at - 1);
    if (!host.empty() &&
        std::ranges::all_of(host, [](char c) { return isHostChar(c) || c == ':' || c == '[' || c == ']'; }))
      return std::pair{colon, hostEnd(at)};
  }
  return std::pair{colon, hostEnd(last)};
}

std::string withPasswordsMasked(std::string_view url) {
  if (isLocalPath(url)) return std::string{url};
  if (const auto login = loginOfRefusedUrl(url))
    return std::string{url.substr(0, login->first + 1)}.append("****").append(url.substr(login->second));
  const std::string_view scheme = urlScheme(url);
  const size_t end = hasSchemeAndAuthority(url) ? std::min(url.find_first_of("?#"), url.size()) : url.size();
  std::string masked;
  size_t copied = 0;
  for (size_t at = url.find('@'); at < end; at = url.find('@', at + 1)) {
    const size_t slash = url.rfind('/', at);
    size_t start = slash == npos || slash < copied ? copied : slash + 1;
    if (start == 0 && !scheme.empty()) {
      if (url.substr(scheme.size() + 1, at - scheme.size() - 1).find(':') != npos) {
        start = scheme.size() + 1;
      } else if (isSchemeWithoutAuthority(scheme)) {
        continue;
      }
    }
    const size_t colon = url.find(':', start);
    if (colon >= at) continue;
    const size_t segmentEnd = std::min(url.find('/', at), end);
    at = url.rfind('@', segmentEnd - 1);
    masked.append(url.substr(copied, colon + 1 - copied)).append("****");
    copied = at;
  }
  return masked.append(url.substr(copied));
}

}  // namespace before

// Every text of one to five of these pieces, alone and after a scheme and authority or a bare "//", and a few
// that name a scheme without an authority, is masked as it was; but where the authority after "//" ends in
// '@' before a '?' or '#' and a later '@' follows, a password that ends in '@' is masked through that host.
TEST(PasswordMask, EveryShortShapeIsMaskedAsBefore) {
  const auto endsInAtBeforeCut = [](const std::string& text) {
    const size_t start = text.find("//");
    if (start == npos) return false;
    const size_t end = text.find_first_of("/?#", start + 2);
    return end != npos && text[end] != '/' && text[end - 1] == '@' && text.find('@', end) != npos;
  };
  const std::vector<std::string> pieces = {"u", ":", "S3cr", "/", "@", "?", "#", "[", "]", "h"};
  const std::vector<std::string> prefixes = {"", "http://", "//", "mailto:", "ftp:"};
  std::vector<std::string> shapes = {""};
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> next;
    for (const std::string& shape : level)
      for (const std::string& piece : pieces) next.push_back(shape + piece);
    shapes.insert(shapes.end(), next.begin(), next.end());
    level = std::move(next);
  }
  size_t differing = 0;
  for (const std::string& prefix : prefixes) {
    for (const std::string& shape : shapes) {
      const std::string text = prefix + shape;
      if (endsInAtBeforeCut(text)) continue;
      const std::string expected = before::withPasswordsMasked(text);
      const std::string masked = withPasswordsMasked(text);
      if (masked != expected && differing++ < 10)
        ADD_FAILURE() << text << " -> " << masked << ", was " << expected;
    }
  }
  EXPECT_EQ(differing, 0u);
}

// Long texts of many '@', where a scan of the rest for each would take minutes, give the same text as well.
TEST(PasswordMask, LongHostileTextsAreMaskedAsBefore) {
  const std::string ats(3000, '@');
  std::string colonAts;
  for (int i = 0; i < 1500; ++i) colonAts += ":@";
  for (const std::string& text : {ats, colonAts, "http://" + ats, "http://u:S3cr/" + ats,
                                  "http://u:S3cr?" + ats, "http://u:S3cr/" + colonAts, "//u:S3cr/r" + ats,
                                  "u:S3cr@" + ats, "http://u:S3cr@h/" + colonAts + "x:y@z/" + ats})
    EXPECT_EQ(withPasswordsMasked(text), before::withPasswordsMasked(text)) << text.substr(0, 20);
}

// A page's link that names a login before its host without "//" is stored at its join, after the page's path:
// there, as the link reads, its password may hold '#', '?' and '@', and is masked whole. Other texts are
// masked as they always were, and the ordinary reading is kept where the text is no such location.
TEST(PasswordMask, StoredLinkMasksALoginAfterThePath) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"http://h.test/dir/u:Sec#9ret@x.test/p.gif", "http://h.test/dir/u:****@x.test/p.gif"},
      {"http://h.test/dir/u:Sec?9ret@x.test/p.gif#top", "http://h.test/dir/u:****@x.test/p.gif#top"},
      {"http://h.test/dir/u:S@c#9ret@x.test/p.gif", "http://h.test/dir/u:****@x.test/p.gif"},
      {"http://h.test/dir/u:Sec9ret@x.test/p.gif", "http://h.test/dir/u:****@x.test/p.gif"},
      {"u:Sec#9ret@x.test/p.gif", "u:****/p.gif"},
      {"http://u:Sec#9ret@x.test/p.gif", withPasswordsMasked("http://u:Sec#9ret@x.test/p.gif")},
      {"http://h.test/dir/p.gif?a=b@c", "http://h.test/dir/p.gif?a=b@c"},
      {"http://h.test/a:b/c.gif#x@y", "http://h.test/a:b/c.gif#x@y"},
      // A password that ends in '@' before its '#'.
      {"//u:S3c@#9ret@x.test/p.gif", "//u:****/p.gif"},
      {"http://u:S3c@?9ret@x.test/p.gif", "http://u:****/p.gif"},
      // No login cut at a '?' or '#': read as any URL is.
      {"http://h.test/w/1:2.gif?by=me@x.test", "http://h.test/w/1:2.gif?by=me@x.test"},
      {"http://h.test/img/12:00@2x.png", withPasswordsMasked("http://h.test/img/12:00@2x.png")},
      {"http://h.test/img/a_b:c@d.png#top", withPasswordsMasked("http://h.test/img/a_b:c@d.png#top")},
  };
  for (const auto& [text, masked] : rows) EXPECT_EQ(withPasswordsMasked(text, true), masked) << text;
  EXPECT_EQ(withPasswordsMasked("http://h.test/wiki/File:X?to=a@b.test/y"),
            "http://h.test/wiki/File:X?to=a@b.test/y");
  const std::string ats(3000, '@');
  for (const std::string& text : {"http://h/d/u:S#" + ats, "http://h/d/u:S?" + ats + "/" + ats, "u:S#" + ats})
    EXPECT_EQ(withPasswordsMasked(text, true).find("S#"), npos) << text.substr(0, 20);
}

// Where no page tells, a location whose last segment a '?' or '#' cut after a ':' is masked up to the host
// after a later '@', which an ordinary name of that form loses to the log; others as a stored link is. A
// segment that cannot begin a scheme is a path whatever follows it.
TEST(PasswordMask, StoredLocationErrsTowardMasking) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"http://h.test/dir/u:Sec?9ret@x.test", "http://h.test/dir/u:****"},
      {"http://h.test/dir/u:Sec?9ret@x.test?a=1", "http://h.test/dir/u:****?a=1"},
      {"http://h.test/w/1:2.gif?by=me@x.test", "http://h.test/w/1:2.gif?by=me@x.test"},
      {"http://h.test/cam/snap_12:00.jpg#by=cam@x.test", "http://h.test/cam/snap_12:00.jpg#by=cam@x.test"},
      {"http://h.test/dir/u:Sec#9ret@x.test/p.gif", "http://h.test/dir/u:****@x.test/p.gif"},
      {"http://h.test/dir/p.gif?a=b@c", "http://h.test/dir/p.gif?a=b@c"},
      {"u:Sec#9ret@x.test/p.gif", "u:****/p.gif"},
  };
  for (const auto& [text, masked] : rows) EXPECT_EQ(withStoredLoginMasked(text), masked) << text;
  const std::string ats(200000, '@');
  EXPECT_EQ(withStoredLoginMasked("http://h/d/u:S?" + ats + "x").find("S?"), npos);
}

}  // namespace
}  // namespace quorvan
