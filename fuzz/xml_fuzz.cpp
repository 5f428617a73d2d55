// The first line serves as a path and as the state of a traversal, and the rest is XML.
#include "basics/cls_string_builder.h"
#include "core/string_ops.h"
#include "docmodel/xml/cls_xml.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = separateAt(asText({data, size}), "\n");
  if (!input) return 0;
  const auto [path, text] = *input;

  LogNull log;
  ClsXml xml;
  xml.loadXml(text, size % 2 == 0);
  xml.getXmlBytes(log);
  xml.AccumulateTagContent("*", path);
  for (auto hit = xml.SearchAllForContent(nullptr, "*"); hit; hit = xml.SearchAllForContent(hit.get(), "*")) {
    hit->get_TagPath();
  }

  const auto cursor = xml.GetSelf();
  ClsStringBuilder state;
  state.append(path);
  cursor->NextInTraversal2(state);
  cursor->QuorvanPath(path);

  // Cursors must survive whatever happens to their elements.
  const auto child = xml.FindOrAddNewChild(path);
  if (child) child->SwapTree(*cursor);
  cursor->RemoveChild(path);
  const auto extracted = xml.ExtractChildByName(path, "", "");
  if (extracted) extracted->AddChildTree(*cursor);
  xml.PruneTag(path);
  xml.SortByContent(true);
  cursor->GetRoot()->GetXml();
  return 0;
}
