#pragma once

#include <optional>

#include "runtime/cls_base.h"

namespace quorvan {

// The script's `XmlDSig`: the verifier of XML signatures, and canonical XML on request.
class ClsXmlDSig final : public ClsBase {
public:
  // "EXCL_C14N", in any case, is exclusive canonicalisation; anything else is inclusive Canonical XML 1.0.
  std::optional<XString> CanonicalizeXml(const XString& xml, const XString& version, bool withComments);
  // An empty `fragmentId` means the whole document. `prefixList` is the space-separated InclusiveNamespaces
  // PrefixList of exclusive canonicalisation, ignored for inclusive.
  std::optional<XString> CanonicalizeFragment(const XString& xml, const XString& fragmentId,
                                              const XString& version, const XString& prefixList,
                                              bool withComments);
};

}  // namespace quorvan
