#include "webdocs/feeds/feed_document.h"

#include "net/http/cls_http_base.h"
#include "net/http/http_fields.h"

namespace quorvan {
namespace {

// The parser names the root of a text without elements so.
constexpr std::string_view placeholderRoot = "empty";

bool isPlainTag(std::string_view tag) {
  return !tag.empty() && !containsAnyOf(tag, "|*:[");
}

}  // namespace

namespace {

Ref<ClsXml> unlessEmpty(Ref<ClsXml> xml, bool namesPlaceholder, LogBase& log) {
  if (xml->get_Tag() == placeholderRoot && !namesPlaceholder) return log.fail("The text is not XML.");
  return xml;
}

bool namesPlaceholder(std::string_view text) {
  return containsSubstring(text, "<empty");
}

}  // namespace

Ref<ClsXml> parseFeedXml(std::string_view text, bool mayNameFile, LogBase& log) {
  auto xml = makeRef<ClsXml>();
  if (mayNameFile) {
    if (!xml->loadTextOrFile(text, true, log)) return log.fail("The XML file could not be read.");
  } else {
    xml->loadXml(text);
  }
  return unlessEmpty(std::move(xml), namesPlaceholder(text), log);
}

Ref<ClsXml> parseFeedBytes(FeedBody body, LogBase& log) {
  // A document whose root really is "empty" says so in its bytes, where they are 8-bit text.
  const bool placeholder = namesPlaceholder(body.bytes.text());
  auto xml = makeRef<ClsXml>();
  if (!xml->loadXmlBytes(std::move(body.bytes), true, body.charset, log)) return nullptr;
  return unlessEmpty(std::move(xml), placeholder, log);
}

void FeedDocument::standOn(Ref<ClsXml> xml) {
  forget();
  m_xml = std::move(xml);
}

bool FeedDocument::load(std::string_view text, bool mayNameFile, LogBase& log) {
  return take(parseFeedXml(text, mayNameFile, log));
}

bool FeedDocument::loadBytes(FeedBody body, LogBase& log) {
  return take(parseFeedBytes(std::move(body), log));
}

bool FeedDocument::take(Ref<ClsXml> loaded) {
  if (!loaded) return false;
  forget();
  m_xml->takeTree(*loaded);
  return true;
}

Ref<ClsXml> FeedDocument::nthChild(std::string_view tag, int n) {
  if (n < 0) return {};
  if (!isPlainTag(tag)) return m_xml->getNthChildWithTag(tag, n);

  const XmlTreeLock lock;
  const TreeNode& parent = m_xml->node();
  const auto children = parent.children();
  size_t index = 0;
  size_t count = 0;
  // The remembered child still stands where it stood, so the count of those before it holds.
  if (m_last && m_last->parent == &parent && m_last->tag == tag && m_last->n <= static_cast<size_t>(n) &&
      m_last->index < children.size() && children[m_last->index] == &*m_last->child) {
    index = m_last->index;
    count = m_last->n;
  }
  for (; index < children.size(); ++index) {
    TreeNode& child = *children[index];
    if (!child.tagMatches(tag)) continue;
    if (count++ == static_cast<size_t>(n)) {
      m_last = Position{TreeNodeRef{child}, &parent, std::string{tag}, static_cast<size_t>(n), index};
      return m_xml->createFromTn(&child);
    }
  }
  return {};
}

int FeedDocument::indexOfAppended(std::string_view tag) {
  const XmlTreeLock lock;
  const TreeNode& parent = m_xml->node();
  const auto children = parent.children();
  if (!isPlainTag(tag) || children.empty() || !children.back()->tagMatches(tag))
    return m_xml->numChildrenHavingTag(tag) - 1;

  // Nothing changed but the one child appended, when the last child counted still stands where it stood.
  size_t n = 0;
  if (m_appended && m_appended->parent == &parent && m_appended->tag == tag &&
      children.size() == m_appended->siblings + 1 && children[m_appended->index] == &*m_appended->child) {
    n = m_appended->n + 1;
  } else {
    n = parent.numChildrenHavingTag(tag) - 1;
  }
  const size_t last = children.size() - 1;
  m_appended = Position{TreeNodeRef{*children.back()}, &parent, std::string{tag}, n, last, children.size()};
  return static_cast<int>(n);
}

std::optional<FeedBody> downloadFeed(_clsHttp& http, std::string_view url, ProgressMonitor& monitor,
                                     LogBase& log) {
  http.put_MimicFireFox(true);
  HttpControl& control = http.httpControl();
  control.cache.fetches = false;
  control.cache.updates = false;
  log.logData("url", maskedUrl(url));

  Partial<FeedBody> body = http.httpRequestBytes("GET", url, &monitor, log);
  if (!body) return std::nullopt;
  return std::move(body.value);
}

}  // namespace quorvan
