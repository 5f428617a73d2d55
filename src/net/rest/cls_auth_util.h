#pragma once

#include "runtime/cls_base.h"

namespace quorvan {

// `AuthUtil`: request signatures that some APIs ask for beside the usual schemes.
class ClsAuthUtil final : public ClsBase {
public:
  std::optional<XString> WalmartSignature(const XString& requestUrl, const XString& consumerId,
                                          const XString& privateKey, const XString& requestMethod);
};

}  // namespace quorvan
