#pragma once

#include <string>
#include <string_view>

#include "docmodel/xml/cls_xml.h"
#include "net/http/cls_http_base.h"

namespace quorvan {

class ProgressMonitor;

// A feed's bytes as they came, and the charset that their carrier names.
using FeedBody = _clsHttp::BodyBytes;

// The element of a feed that an Atom or Rss object stands on, in a document that the objects made from it
// share. It remembers the last child that `nthChild` found, so that walking the items costs one step each.
class FeedDocument {
public:
  FeedDocument() : m_xml{makeRef<ClsXml>()} {}

  ClsXml& xml() const { return *m_xml; }

  // Another element, such as one that navigation found.
  void standOn(Ref<ClsXml> xml);

  // The n-th child with a tag of the caller's, for which `ClsXml` has the rules; the built-in tags, which are
  // plain names, walk on from the last one found.
  Ref<ClsXml> nthChild(std::string_view tag, int n);

  // The index, among the children with the tag, of the one just appended with it. Appending many children of
  // one tag counts on from the last index given.
  int indexOfAppended(std::string_view tag);

  // Makes the text the document. Text without an element fails and changes nothing; a file is never read.
  bool loadText(std::string_view text, LogBase& log) { return load(text, false, log); }

  // As a script's own load, where a short text without '<' that ends in ".xml" names a file.
  bool loadTextOrFile(std::string_view text, LogBase& log) { return load(text, true, log); }

  // Bytes read as an XML file's bytes are: text that is not whole in its encoding fails and changes nothing.
  bool loadBytes(FeedBody body, LogBase& log);

private:
  bool load(std::string_view text, bool mayNameFile, LogBase& log);
  bool take(Ref<ClsXml> loaded);

  struct Position {
    TreeNodeRef child;
    const TreeNode* parent;
    std::string tag;
    size_t n;
    size_t index;  // among all children
    size_t siblings = 0;
  };

  void forget() {
    m_last.reset();
    m_appended.reset();
  }

  std::optional<Position> m_last;
  std::optional<Position> m_appended;
  Ref<ClsXml> m_xml;
};

// A separate document parsed from text, or null when the text holds no element. With `mayNameFile`, a
// script's short text without '<' that ends in ".xml" is read from that file.
Ref<ClsXml> parseFeedXml(std::string_view text, bool mayNameFile, LogBase& log);

// The bytes of a separate document, as `FeedDocument::loadBytes` reads them, or null.
Ref<ClsXml> parseFeedBytes(FeedBody body, LogBase& log);

// GETs a feed as bytes. A transport failure or an error status fails. The cache is neither read nor written.
std::optional<FeedBody> downloadFeed(_clsHttp& http, std::string_view url, ProgressMonitor& monitor,
                                     LogBase& log);

}  // namespace quorvan
