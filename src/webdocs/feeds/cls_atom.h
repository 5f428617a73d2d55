#pragma once

#include "net/http/cls_http_base.h"
#include "webdocs/feeds/feed_document.h"

namespace quorvan {

class ClsDateTime;

// An Atom feed or entry: element-level access to the children of one element, by tag and an index among
// those with the tag. The "type" attribute records how content is held: "html" as escaped text, XHTML and
// XML as child elements. `GetEntry` gives an object on an entry inside the feed's own document.
class ClsAtom final : public _clsHttp {
public:
  int get_NumEntries();

  void NewFeed();
  void NewEntry();
  bool LoadXml(const XString& xmlText);
  std::optional<XString> ToXmlString();
  bool DownloadAtom(const XString& url, ProgressEvent* events);

  int GetElementCount(const XString& tag);
  bool HasElement(const XString& tag);
  int AddElement(const XString& tag, const XString& text);
  int AddElementDateStr(const XString& tag, const XString& dateText);
  int AddElementDt(const XString& tag, ClsDateTime& date);
  int AddElementHtml(const XString& tag, const XString& html);
  int AddElementXHtml(const XString& tag, const XString& xhtml);
  int AddElementXml(const XString& tag, const XString& xml);
  void UpdateElement(const XString& tag, int index, const XString& text);
  void UpdateElementDateStr(const XString& tag, int index, const XString& dateText);
  void UpdateElementDt(const XString& tag, int index, ClsDateTime& date);
  void UpdateElementHtml(const XString& tag, int index, const XString& html);
  void UpdateElementXHtml(const XString& tag, int index, const XString& xhtml);
  void UpdateElementXml(const XString& tag, int index, const XString& xml);
  std::optional<XString> GetElement(const XString& tag, int index);
  std::optional<XString> GetElementDateStr(const XString& tag, int index);
  Ref<ClsDateTime> GetElementDt(const XString& tag, int index);
  void DeleteElement(const XString& tag, int index);

  std::optional<XString> GetElementAttr(const XString& tag, int index, const XString& name);
  void SetElementAttr(const XString& tag, int index, const XString& name, const XString& value);
  void DeleteElementAttr(const XString& tag, int index, const XString& name);
  std::optional<XString> GetTopAttr(const XString& name);
  void SetTopAttr(const XString& name, const XString& value);

  void AddPerson(const XString& tag, const XString& name, const XString& uri, const XString& email);
  void UpdatePerson(const XString& tag, int index, const XString& name, const XString& uri,
                    const XString& email);
  std::optional<XString> GetPersonInfo(const XString& tag, int index, const XString& part);
  void DeletePerson(const XString& tag, int index);

  void AddLink(const XString& rel, const XString& href, const XString& title, const XString& type);
  std::optional<XString> GetLinkHref(const XString& relPattern);
  void AddEntry(const XString& xmlText);
  Ref<ClsAtom> GetEntry(int index);

private:
  int indexOfLast(std::string_view tag);
  int addDate(std::string_view tag, const QuorvanSysTime& date);
  bool update(std::string_view tag, int index, std::string_view text, bool asHtml);
  bool updateXml(std::string_view tag, int index, std::string_view xml, std::string_view type, LogBase& log);
  int addXml(std::string_view tag, std::string_view xml, std::string_view type, LogBase& log);
  std::optional<std::string> getElement(std::string_view tag, int index);

  FeedDocument m_doc;
};

}  // namespace quorvan
