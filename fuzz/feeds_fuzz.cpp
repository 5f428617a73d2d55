// RSS and Atom documents, read through every kind of element access.

#include <cstdlib>

#include "basics/cls_date_time.h"
#include "webdocs/feeds/cls_atom.h"
#include "webdocs/feeds/cls_rss.h"

using namespace quorvan;

namespace {

// Loads the input first as RSS and then as Atom, and calls the getters on whatever loads. The RSS
// walk goes from the document through its channels to their items, and the Atom walk goes over the
// entries. This limit holds for the children of one element, not for the whole walk.
constexpr int maxWalked = 64;

void walkRss(ClsRss& rss, int depth) {
  (void)rss.GetString("title");
  (void)rss.GetDateStr("pubDate");
  (void)rss.GetAttr("enclosure", "url");
  (void)rss.MGetString("category", 1);
  (void)rss.GetInt("ttl");
  // Depth 0 is the document, 1 a channel and 2 an item, which is read but not descended into. At
  // most 64 * 64 = 4096 items are visited.
  if (depth > 1) return;
  for (int i = 0; i < maxWalked; ++i) {
    Ref<ClsRss> child = depth == 0 ? rss.GetChannel(i) : rss.GetItem(i);
    // The first missing child ends the level.
    if (!child) break;
    walkRss(*child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  // A text without markup may name a local file.
  if (text.find('<') == std::string_view::npos) return 0;

  ClsRss rss;
  if (rss.LoadRssString(text)) walkRss(rss, 0);
  (void)rss.ToXmlString();

  ClsAtom atom;
  if (!atom.LoadXml(text)) return 0;
  (void)atom.GetLinkHref("alt*");
  for (int i = 0; i < maxWalked; ++i) {
    Ref<ClsAtom> entry = atom.GetEntry(i);
    if (!entry) break;
    (void)entry->GetElement("content", 0);
    (void)entry->GetElementDateStr("updated", 0);
    (void)entry->GetElementDt("published", 0);
    (void)entry->GetElementAttr("link", 0, "href");
    (void)entry->GetPersonInfo("author", 0, "name");
  }
  (void)atom.AddElementXml("x", text);
  (void)atom.ToXmlString();
  return 0;
}
