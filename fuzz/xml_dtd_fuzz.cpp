// Reads a DOCTYPE, asks whether the text of every reference that follows it is known, in text and in an
// attribute value, and expands each; and normalises attribute values by the declared types. Each default of
// "a" is the one asked for by its name.
#include <cstdlib>

#include "core/log_base.h"
#include "docmodel/xml/xml_dtd.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  _qvXmlDtd dtd;
  auto rest = dtd.loadDtd(asText({data, size}), log);

  if (rest) {
    std::ignore = dtd.checkReferences(*rest, log);
    // What expands as an attribute value passes the check of an attribute value: an entity whose text holds
    // '<' fails both.
    std::string expanded;
    if (dtd.appendAttrValue(*rest, expanded, log) &&
        !dtd.checkReferences(*rest, log, _qvXmlDtd::Context::Attribute))
      std::abort();
  }

  std::vector<StringPair> attributes;
  std::ignore = dtd.getDefaultAttrs("a", attributes, log);
  // Each default, and the rest of the text, as the value of an attribute of "a".
  std::string value;
  for (const auto& [name, raw] : attributes) {
    if (dtd.getDefaultAttr("a", name) != raw) std::abort();
    std::ignore = dtd.appendAttrValue("a", name, raw, value, log);
  }
  if (rest) std::ignore = dtd.appendAttrValue("a", "b", *rest, value, log);

  std::string out;
  const auto context = size % 2 == 0 ? _qvXmlDtd::Context::Text : _qvXmlDtd::Context::Attribute;
  while (rest && rest->find('&') != std::string_view::npos) {
    rest = dtd.emitEntityRef(rest->substr(rest->find('&')), context, out, log);
  }
  return 0;
}
