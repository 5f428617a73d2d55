#pragma once

#include "net/http/cls_http_base.h"
#include "webdocs/feeds/feed_document.h"

namespace quorvan {

// One element of an RSS 2.0 document: the root, a channel, an item or an image. Navigation gives objects on
// child elements of the same document, so changes through any of them are seen by all. Tags are whatever the
// caller names; nothing is checked against RSS.
class ClsRss final : public _clsHttp {
public:
  int get_NumChannels();
  int get_NumItems();

  void NewRss();
  bool LoadRssString(const XString& xmlText);
  bool LoadRssFile(const XString& path);
  bool DownloadRss(const XString& url, ProgressEvent* events);
  std::optional<XString> ToXmlString();

  Ref<ClsRss> GetChannel(int index);
  Ref<ClsRss> GetItem(int index);
  Ref<ClsRss> GetImage();
  Ref<ClsRss> AddNewChannel();
  Ref<ClsRss> AddNewItem();
  Ref<ClsRss> AddNewImage();

  int GetCount(const XString& tag);
  XString GetString(const XString& tag);
  int GetInt(const XString& tag);
  XString GetDateStr(const XString& tag);
  XString GetAttr(const XString& tag, const XString& name);
  void SetString(const XString& tag, const XString& value);
  void SetInt(const XString& tag, int value);
  void SetDateNow(const XString& tag);
  void SetDateStr(const XString& tag, const XString& dateText);
  void SetAttr(const XString& tag, const XString& name, const XString& value);
  void Remove(const XString& tag);

  std::optional<XString> MGetString(const XString& tag, int index);
  std::optional<XString> MGetAttr(const XString& tag, int index, const XString& name);
  bool MSetString(const XString& tag, int index, const XString& value);
  bool MSetAttr(const XString& tag, int index, const XString& name, const XString& value);

private:
  Ref<ClsRss> onElement(Ref<ClsXml> element);
  void setString(std::string_view tag, std::string_view value);

  FeedDocument m_doc;
};

}  // namespace quorvan
