#include "webdocs/feeds/cls_rss.h"

#include "core/html_entities.h"
#include "files/time/date_parser.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr std::string_view rssTemplate = R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"></rss>)";

// What `GetDateStr` gives for a missing or unreadable date.
constexpr std::string_view zeroDate = "Sun, 00 Jan 0 00:00:00 GMT";

std::string decoded(std::optional<std::string> text) {
  std::string value = std::move(text).value_or("");
  decodeHtmlEntitiesToUtf8(value);
  return value;
}

}  // namespace

Ref<ClsRss> ClsRss::onElement(Ref<ClsXml> element) {
  if (!element) return {};
  auto rss = makeRef<ClsRss>();
  rss->m_doc.standOn(std::move(element));
  return rss;
}

int ClsRss::get_NumChannels() {
  const CritSecExitor lock{*this};
  return m_doc.xml().numChildrenHavingTag("channel");
}

int ClsRss::get_NumItems() {
  const CritSecExitor lock{*this};
  return m_doc.xml().numChildrenHavingTag("item");
}

void ClsRss::NewRss() {
  MethodFrame call{*this, "NewRss"};
  (void)m_doc.loadText(rssTemplate, call.log());
}

bool ClsRss::LoadRssString(const XString& xmlText) {
  MethodFrame call{*this, "LoadRssString"};
  return call.finish(m_doc.loadTextOrFile(xmlText, call.log()));
}

bool ClsRss::LoadRssFile(const XString& path) {
  MethodFrame call{*this, "LoadRssFile"};
  call.log().logData("path", path);
  Ref<ClsXml> loaded = makeRef<ClsXml>();
  if (!loaded->loadXmlFile(path, true, call.log())) return call.fail();
  m_doc.standOn(std::move(loaded));
  return call.finish(true);
}

// A body is always XML text, never the name of a file; one that is not XML fails and the document stays.
bool ClsRss::DownloadRss(const XString& url, ProgressEvent* events) {
  MethodFrame call{*this, "DownloadRss", events};
  auto body = downloadFeed(*this, url, *call.monitor(), call.log());
  return call.finish(body && m_doc.loadBytes(std::move(*body), call.log()));
}

std::optional<XString> ClsRss::ToXmlString() {
  LightFrame call{*this, "ToXmlString"};
  return XString{m_doc.xml().getXml(false)};
}

Ref<ClsRss> ClsRss::GetChannel(int index) {
  LightFrame call{*this, "GetChannel"};
  return onElement(m_doc.nthChild("channel", index));
}

Ref<ClsRss> ClsRss::GetItem(int index) {
  LightFrame call{*this, "GetItem"};
  return onElement(m_doc.nthChild("item", index));
}

Ref<ClsRss> ClsRss::GetImage() {
  LightFrame call{*this, "GetImage"};
  return onElement(m_doc.nthChild("image", 0));
}

Ref<ClsRss> ClsRss::AddNewChannel() {
  LightFrame call{*this, "AddNewChannel"};
  return onElement(m_doc.xml().newChild("channel"));
}

Ref<ClsRss> ClsRss::AddNewItem() {
  LightFrame call{*this, "AddNewItem"};
  return onElement(m_doc.xml().newChild("item"));
}

Ref<ClsRss> ClsRss::AddNewImage() {
  LightFrame call{*this, "AddNewImage"};
  return onElement(m_doc.xml().newChild("image"));
}

int ClsRss::GetCount(const XString& tag) {
  const CritSecExitor lock{*this};
  return m_doc.xml().numChildrenHavingTag(tag);
}

XString ClsRss::GetString(const XString& tag) {
  LightFrame call{*this, "GetString"};
  return XString{decoded(m_doc.xml().getChildContentUtf8(tag))};
}

int ClsRss::GetInt(const XString& tag) {
  const CritSecExitor lock{*this};
  return m_doc.xml().getChildIntValue(tag);
}

XString ClsRss::GetDateStr(const XString& tag) {
  LightFrame call{*this, "GetDateStr"};
  const std::string text = decoded(m_doc.xml().getChildContentUtf8(tag));
  if (text.empty()) return XString{zeroDate};
  const auto date = _qvDateParser::parseRfc822Date(text, call.log());
  return XString{date ? _qvDateParser::generateDateRFC822(*date) : std::string{zeroDate}};
}

XString ClsRss::GetAttr(const XString& tag, const XString& name) {
  LightFrame call{*this, "GetAttr"};
  return XString{decoded(m_doc.xml().getChildAttrValue(tag, name))};
}

void ClsRss::setString(std::string_view tag, std::string_view value) {
  if (Ref<ClsXml> child = m_doc.xml().getNthChildWithTag(tag, 0)) {
    child->put_Content(value);
  } else {
    m_doc.xml().appendNewChild2(tag, value);
  }
}

void ClsRss::SetString(const XString& tag, const XString& value) {
  LightFrame call{*this, "SetString"};
  setString(tag, value);
}

void ClsRss::SetInt(const XString& tag, int value) {
  LightFrame call{*this, "SetInt"};
  setString(tag, std::to_string(value));
}

void ClsRss::SetDateNow(const XString& tag) {
  LightFrame call{*this, "SetDateNow"};
  setString(tag, _qvDateParser::generateCurrentDateRFC822());
}

// A parsed date is stored in GMT; an empty text stands for now. A text that is no date writes nothing.
void ClsRss::SetDateStr(const XString& tag, const XString& dateText) {
  LightFrame call{*this, "SetDateStr"};
  if (trimmed(dateText.view()).empty()) return setString(tag, _qvDateParser::generateCurrentDateRFC822());
  const auto date = _qvDateParser::parseRfc822Date(dateText, call.log());
  if (!date) {
    call.log().logError("The date could not be read, so nothing was written.");
    call.log().logData("date", dateText);
    return;
  }
  setString(tag, _qvDateParser::generateDateRFC822(date->toGmtSysTime()));
}

void ClsRss::SetAttr(const XString& tag, const XString& name, const XString& value) {
  LightFrame call{*this, "SetAttr"};
  if (Ref<ClsXml> child = m_doc.xml().getNthChildWithTag(tag, 0)) child->updateAttribute(name, value);
}

void ClsRss::Remove(const XString& tag) {
  LightFrame call{*this, "Remove"};
  m_doc.xml().removeChildrenWithTag(tag);
}

std::optional<XString> ClsRss::MGetString(const XString& tag, int index) {
  LightFrame call{*this, "MGetString"};
  Ref<ClsXml> child = m_doc.nthChild(tag, index);
  if (!child) return std::nullopt;
  return XString{decoded(child->get_Content())};
}

std::optional<XString> ClsRss::MGetAttr(const XString& tag, int index, const XString& name) {
  LightFrame call{*this, "MGetAttr"};
  Ref<ClsXml> child = m_doc.nthChild(tag, index);
  if (!child) return std::nullopt;
  return XString{decoded(child->getAttrValue(name))};
}

bool ClsRss::MSetString(const XString& tag, int index, const XString& value) {
  LightFrame call{*this, "MSetString"};
  if (index < 0) return false;
  if (Ref<ClsXml> child = m_doc.nthChild(tag, index)) {
    child->put_Content(value);
    return true;
  }
  return index == m_doc.xml().numChildrenHavingTag(tag) && m_doc.xml().appendNewChild2(tag, value);
}

bool ClsRss::MSetAttr(const XString& tag, int index, const XString& name, const XString& value) {
  LightFrame call{*this, "MSetAttr"};
  Ref<ClsXml> child = m_doc.nthChild(tag, index);
  if (!child) return false;
  child->updateAttribute(name, value);
  return true;
}

}  // namespace quorvan
