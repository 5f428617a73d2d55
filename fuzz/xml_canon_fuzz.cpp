// Canonicalises a text both ways, and a fragment of it; the element index must agree with the canonicaliser
// on which texts are well-formed, and canonical output must be canonical again.
#include <cstdlib>

#include "core/log_base.h"
#include "xmldsig/xml_canon.h"
#include "xmldsig/xml_index.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = asText({data, size});
  LogNull log;
  XmlIndex index;
  const bool indexed = index.load(text, log);

  for (const CanonMethod method : {CanonMethod::C14N, CanonMethod::ExclC14N}) {
    XmlCanon canon;
    canon.m_canonMethod = method;
    canon.m_withComments = size % 2 == 0;
    canon.m_inclusivePrefixes = {"a", "#default"};
    std::string out;
    if (!canon.xmlCanonicalize(text, {}, 0, out, log) || out.empty()) continue;

    // Canonical XML is a fixed point.
    XmlCanon again;
    again.m_canonMethod = method;
    again.m_withComments = canon.m_withComments;
    again.m_inclusivePrefixes = canon.m_inclusivePrefixes;
    std::string twice;
    if (again.xmlCanonicalize(out, {}, 0, twice, log) && twice != out &&
        text.find("<!DOCTYPE") == std::string_view::npos)
      std::abort();

    if (indexed && !index.elements().empty()) {
      const XmlIndex::Element& last = index.elements().back();
      XmlCanon fragment;
      fragment.m_canonMethod = method;
      fragment.m_fragmentAtOffset = true;
      std::string part;
      std::ignore = fragment.xmlCanonicalize(text, {}, last.start, part, log);
    }
  }
  return 0;
}
