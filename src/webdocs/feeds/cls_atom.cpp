#include "webdocs/feeds/cls_atom.h"

#include <deque>
#include "basics/cls_date_time.h"

#include "core/html_entities.h"
#include "core/wildcard.h"
#include "files/time/date_parser.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr std::string_view feedTemplate =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<feed>\n</feed>";
constexpr std::string_view entryTemplate =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<entry></entry>";

constexpr std::string_view xhtmlType = "application/xhtml+xml";
constexpr std::string_view xmlType = "text/xml";

// RFC 3339 in UTC, without fractions: "2024-03-05T07:08:09Z".
std::string formatAtomDate(const QuorvanSysTime& date) {
  return _qvDateParser::generateIso8601Gmt(date.toGmtSysTime());
}

// A date of an empty text is now; one that is no date is none.
std::optional<QuorvanSysTime> parseDateText(std::string_view text, LogBase& log) {
  if (trimmed(text).empty()) return QuorvanSysTime::getCurrentGmt();
  auto date = _qvDateParser::parseRfc822Date(text, log);
  if (!date) {
    log.logError("The date could not be read, so nothing was written.");
    log.logData("date", text);
  }
  return date;
}

}  // namespace

int ClsAtom::get_NumEntries() {
  const CritSecExitor lock{*this};
  return m_doc.xml().numChildrenHavingTag("entry");
}

void ClsAtom::NewFeed() {
  MethodFrame call{*this, "NewFeed"};
  (void)m_doc.loadText(feedTemplate, call.log());
}

void ClsAtom::NewEntry() {
  MethodFrame call{*this, "NewEntry"};
  (void)m_doc.loadText(entryTemplate, call.log());
}

bool ClsAtom::LoadXml(const XString& xmlText) {
  MethodFrame call{*this, "LoadXml"};
  return call.finish(m_doc.loadTextOrFile(xmlText, call.log()));
}

std::optional<XString> ClsAtom::ToXmlString() {
  LightFrame call{*this, "ToXmlString"};
  return XString{m_doc.xml().getXml(false)};
}

// A body is always XML text, never the name of a file. A failed download, or one that is not XML, leaves an
// empty document.
bool ClsAtom::DownloadAtom(const XString& url, ProgressEvent* events) {
  MethodFrame call{*this, "DownloadAtom", events};
  auto body = downloadFeed(*this, url, *call.monitor(), call.log());
  if (body && m_doc.loadBytes(std::move(*body), call.log())) return call.finish(true);
  m_doc.standOn(makeRef<ClsXml>());
  return call.fail();
}

int ClsAtom::GetElementCount(const XString& tag) {
  const CritSecExitor lock{*this};
  return m_doc.xml().numChildrenHavingTag(tag);
}

bool ClsAtom::HasElement(const XString& tag) {
  const CritSecExitor lock{*this};
  return static_cast<bool>(m_doc.xml().getNthChildWithTag(tag, 0));
}

int ClsAtom::indexOfLast(std::string_view tag) {
  return m_doc.indexOfAppended(tag);
}

int ClsAtom::AddElement(const XString& tag, const XString& text) {
  LightFrame call{*this, "AddElement"};
  if (!m_doc.xml().appendNewChild2(tag, text)) return -1;
  return indexOfLast(tag);
}

int ClsAtom::addDate(std::string_view tag, const QuorvanSysTime& date) {
  if (!m_doc.xml().appendNewChild2(tag, formatAtomDate(date))) return -1;
  return indexOfLast(tag);
}

int ClsAtom::AddElementDateStr(const XString& tag, const XString& dateText) {
  LightFrame call{*this, "AddElementDateStr"};
  const LogContextExitor context{call.log(), "addElementDateStr"};
  const auto date = parseDateText(dateText, call.log());
  return date ? addDate(tag, *date) : -1;
}

// The date object is left holding the same instant in UTC.
int ClsAtom::AddElementDt(const XString& tag, ClsDateTime& date) {
  LightFrame call{*this, "AddElementDt"};
  date.setFromSysTime(date.getSysTime().toGmtSysTime());
  return addDate(tag, date.getSysTime());
}

int ClsAtom::AddElementHtml(const XString& tag, const XString& html) {
  LightFrame call{*this, "AddElementHtml"};
  Ref<ClsXml> child = m_doc.xml().newChild(tag, html);
  if (!child) return -1;
  child->updateAttribute("type", "html");
  return indexOfLast(tag);
}

// The text is parsed first, so that a failure leaves nothing behind.
int ClsAtom::addXml(std::string_view tag, std::string_view xml, std::string_view type, LogBase& log) {
  Ref<ClsXml> loaded = parseFeedXml(xml, true, log);
  if (!loaded) return -1;
  Ref<ClsXml> child = m_doc.xml().newChild(tag);
  if (!child) return -1;
  if (!type.empty()) child->updateAttribute("type", type);
  if (!child->addChildTree(-1, *loaded)) {
    child->RemoveFromTree();
    log.logError("The XML could not be added.");
    return -1;
  }
  return indexOfLast(tag);
}

int ClsAtom::AddElementXHtml(const XString& tag, const XString& xhtml) {
  LightFrame call{*this, "AddElementXHtml"};
  return addXml(tag, xhtml, xhtmlType, call.log());
}

int ClsAtom::AddElementXml(const XString& tag, const XString& xml) {
  LightFrame call{*this, "AddElementXml"};
  return addXml(tag, xml, {}, call.log());
}

bool ClsAtom::update(std::string_view tag, int index, std::string_view text, bool asHtml) {
  Ref<ClsXml> child = m_doc.nthChild(tag, index);
  if (!child) {
    if (index != 0 || !(child = m_doc.xml().newChild(tag, text))) return false;
    if (asHtml) child->updateAttribute("type", "html");
    return true;
  }
  child->put_Content(text);
  if (asHtml) {
    child->updateAttribute("type", "html");
  } else {
    child->removeAttribute("type");
  }
  child->removeAllChildren();
  return true;
}

void ClsAtom::UpdateElement(const XString& tag, int index, const XString& text) {
  LightFrame call{*this, "UpdateElement"};
  update(tag, index, text, false);
}

void ClsAtom::UpdateElementDateStr(const XString& tag, int index, const XString& dateText) {
  LightFrame call{*this, "UpdateElementDateStr"};
  const LogContextExitor context{call.log(), "updateElementDateStr"};
  if (const auto date = parseDateText(dateText, call.log())) update(tag, index, formatAtomDate(*date), false);
}

void ClsAtom::UpdateElementDt(const XString& tag, int index, ClsDateTime& date) {
  LightFrame call{*this, "UpdateElementDt"};
  update(tag, index, formatAtomDate(date.getSysTime()), false);
}

void ClsAtom::UpdateElementHtml(const XString& tag, int index, const XString& html) {
  LightFrame call{*this, "UpdateElementHtml"};
  update(tag, index, html, true);
}

bool ClsAtom::updateXml(std::string_view tag, int index, std::string_view xml, std::string_view type,
                        LogBase& log) {
  Ref<ClsXml> loaded = parseFeedXml(xml, true, log);
  if (!loaded) return false;
  Ref<ClsXml> child = m_doc.nthChild(tag, index);
  if (child) {
    child->put_Content({});
    child->removeAllChildren();
  } else if (index != 0 || !(child = m_doc.xml().newChild(tag))) {
    return false;
  }
  if (!child->addChildTree(-1, *loaded)) return false;
  child->removeAttribute("type");
  child->updateAttribute("type", type);
  return true;
}

void ClsAtom::UpdateElementXHtml(const XString& tag, int index, const XString& xhtml) {
  LightFrame call{*this, "UpdateElementXHtml"};
  updateXml(tag, index, xhtml, xhtmlType, call.log());
}

void ClsAtom::UpdateElementXml(const XString& tag, int index, const XString& xml) {
  LightFrame call{*this, "UpdateElementXml"};
  updateXml(tag, index, xml, xmlType, call.log());
}

// XHTML and XML come back as the markup of the child element; other content with its HTML entities decoded.
std::optional<std::string> ClsAtom::getElement(std::string_view tag, int index) {
  Ref<ClsXml> element = m_doc.nthChild(tag, index);
  if (!element) return std::nullopt;
  const auto type = element->getAttrValue("type");
  if (type && (containsSubstring(*type, "xhtml") || containsSubstring(*type, "xml"))) {
    if (Ref<ClsXml> child = element->getChild(0)) return std::string{trimmed(child->getXmlNoDecl())};
    return element->get_Content();
  }
  std::string content = element->get_Content();
  decodeHtmlEntitiesToUtf8(content);
  return content;
}

std::optional<XString> ClsAtom::GetElement(const XString& tag, int index) {
  LightFrame call{*this, "GetElement"};
  auto text = getElement(tag, index);
  if (!text) return std::nullopt;
  return XString{std::move(*text)};
}

std::optional<XString> ClsAtom::GetElementDateStr(const XString& tag, int index) {
  LightFrame call{*this, "GetElementDateStr"};
  const LogContextExitor context{call.log(), "getElementDateStr"};
  const auto text = getElement(tag, index);
  if (!text) return std::nullopt;
  const auto date = _qvDateParser::parseIso8601(trimmed(*text));
  if (!date) return call.fail("The element holds no date.");
  return XString{_qvDateParser::generateDateRFC822(date->toGmtSysTime())};
}

// Null for a missing element or one that holds no date.
Ref<ClsDateTime> ClsAtom::GetElementDt(const XString& tag, int index) {
  LightFrame call{*this, "GetElementDt"};
  const auto text = getElement(tag, index);
  if (!text) return {};
  const auto date = _qvDateParser::parseIso8601(trimmed(*text));
  if (!date) return call.fail("The element holds no date.");
  return makeRef<ClsDateTime>(date->toGmtSysTime());
}

void ClsAtom::DeleteElement(const XString& tag, int index) {
  LightFrame call{*this, "DeleteElement"};
  if (Ref<ClsXml> element = m_doc.nthChild(tag, index)) element->RemoveFromTree();
}

std::optional<XString> ClsAtom::GetElementAttr(const XString& tag, int index, const XString& name) {
  LightFrame call{*this, "GetElementAttr"};
  Ref<ClsXml> element = m_doc.nthChild(tag, index);
  if (!element) return std::nullopt;
  auto value = element->getAttrValue(name);
  if (!value) return std::nullopt;
  decodeHtmlEntitiesToUtf8(*value);
  return XString{std::move(*value)};
}

void ClsAtom::SetElementAttr(const XString& tag, int index, const XString& name, const XString& value) {
  LightFrame call{*this, "SetElementAttr"};
  if (Ref<ClsXml> element = m_doc.nthChild(tag, index)) element->updateAttribute(name, value);
}

void ClsAtom::DeleteElementAttr(const XString& tag, int index, const XString& name) {
  LightFrame call{*this, "DeleteElementAttr"};
  if (Ref<ClsXml> element = m_doc.nthChild(tag, index)) element->removeAttribute(name);
}

std::optional<XString> ClsAtom::GetTopAttr(const XString& name) {
  MethodFrame call{*this, "GetTopAttr"};
  auto value = m_doc.xml().getAttrValue(name);
  if (!value) return call.fail();
  return call.finish(std::optional<XString>{std::move(*value)});
}

void ClsAtom::SetTopAttr(const XString& name, const XString& value) {
  LightFrame call{*this, "SetTopAttr"};
  m_doc.xml().updateAttribute(name, value);
}

void ClsAtom::AddPerson(const XString& tag, const XString& name, const XString& uri, const XString& email) {
  LightFrame call{*this, "AddPerson"};
  Ref<ClsXml> person = m_doc.xml().newChild(tag);
  if (!person) return;
  if (!name.isEmpty()) person->appendNewChild2("name", name);
  if (!uri.isEmpty()) person->appendNewChild2("uri", uri);
  if (!email.isEmpty()) person->appendNewChild2("email", email);
}

void ClsAtom::UpdatePerson(const XString& tag, int index, const XString& name, const XString& uri,
                           const XString& email) {
  LightFrame call{*this, "UpdatePerson"};
  Ref<ClsXml> person = m_doc.nthChild(tag, index);
  if (!person) return;
  person->updateChildContent("name", name);
  person->updateChildContent("uri", uri);
  person->updateChildContent("email", email);
}

std::optional<XString> ClsAtom::GetPersonInfo(const XString& tag, int index, const XString& part) {
  LightFrame call{*this, "GetPersonInfo"};
  Ref<ClsXml> person = m_doc.nthChild(tag, index);
  if (!person) return std::nullopt;
  auto text = person->getChildContentUtf8(part);
  if (!text) return std::nullopt;
  return XString{std::move(*text)};
}

void ClsAtom::DeletePerson(const XString& tag, int index) {
  LightFrame call{*this, "DeletePerson"};
  if (Ref<ClsXml> person = m_doc.nthChild(tag, index)) person->RemoveFromTree();
}

void ClsAtom::AddLink(const XString& rel, const XString& href, const XString& title, const XString& type) {
  LightFrame call{*this, "AddLink"};
  Ref<ClsXml> link = m_doc.xml().newChild("link");
  if (!link) return;
  link->addAttribute("rel", rel);
  link->addAttribute("href", href);
  if (!title.isEmpty()) link->addAttribute("title", title);
  if (!type.isEmpty()) link->addAttribute("type", type);
}

// Breadth first, so that a feed's own links come before those of its entries.
std::optional<XString> ClsAtom::GetLinkHref(const XString& relPattern) {
  MethodFrame call{*this, "GetLinkHref"};
  std::optional<std::string> href;
  {
    const XmlTreeLock lock;
    std::deque<const TreeNode*> queue{&m_doc.xml().node()};
    for (; !queue.empty() && !href; queue.pop_front()) {
      const TreeNode& node = *queue.front();
      const auto rel = node.getAttributeValue("rel");
      if (node.tagMatches("link") && rel && wildcardMatch(*rel, relPattern, Case::Ignore)) {
        if (const auto value = node.getAttributeValue("href")) href.emplace(*value);
        if (!href) break;
      }
      for (const TreeNode* child : node.children()) queue.push_back(child);
    }
  }
  if (!href) return call.fail();
  return call.finish(std::optional<XString>{std::move(*href)});
}

void ClsAtom::AddEntry(const XString& xmlText) {
  LightFrame call{*this, "AddEntry"};
  if (Ref<ClsXml> loaded = parseFeedXml(xmlText, true, call.log())) m_doc.xml().addChildTree(-1, *loaded);
}

Ref<ClsAtom> ClsAtom::GetEntry(int index) {
  LightFrame call{*this, "GetEntry"};
  Ref<ClsXml> entry = m_doc.nthChild("entry", index);
  if (!entry) return {};
  auto atom = makeRef<ClsAtom>();
  atom->m_doc.standOn(std::move(entry));
  return atom;
}

}  // namespace quorvan
