#pragma once

#include "auth/sspi.h"

namespace quorvan {

// The source of one login's tokens. Its first step takes no token.
class SecurityPackage {
public:
  // Null for an unknown name, and for credentials that the package cannot use.
  static std::unique_ptr<SecurityPackage> open(std::string_view name, std::string_view target,
                                               const Credentials& credentials, LogBase& log);

  virtual ~SecurityPackage() = default;
  virtual std::optional<SspiStep> step(ByteView serverToken, LogBase& log) = 0;
};

}  // namespace quorvan
