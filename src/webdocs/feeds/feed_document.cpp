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

Ref<ClsXml> parseFeedXml(std::string_view text, bool mayNameFile, LogBase& log) {
  auto xml = makeRef<ClsXml>();
  if (mayNameFile) {
    if (!xml->LoadXml2(text, true)) return log.fail("The XML file could not be read.");
  } else {
    xml->loadXml(text);
  }
  if (xml->get_Tag() == placeholderRoot && !containsSubstring(text, "<empty"))
    return log.fail("The text is not XML.");
  return xml;
}

void FeedDocument::standOn(Ref<ClsXml> xml) {
  forget();
  m_xml = std::move(xml);
}

bool FeedDocument::load(std::string_view text, bool mayNameFile, LogBase& log) {
  Ref<ClsXml> loaded = parseFeedXml(text, mayNameFile, log);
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

std::optional<std::string> downloadFeed(_clsHttp& http, std::string_view url, ProgressMonitor& monitor,
                                        LogBase& log) {
  http.put_MimicFireFox(true);
  HttpControl& control = http.httpControl();
  control.cache.fetches = false;
  control.cache.updates = false;
  log.logData("url", maskedUrl(url));

  Partial<XString> body = http.httpRequestStr("GET", url, &monitor, log);
  if (!body) return std::nullopt;
  return std::move(body.value.getUtf8Sb_rw());
}

}  // namespace quorvan
