#pragma once

#include "runtime/cls_base.h"

namespace quorvan {

class ClsPrivateKey;
class ClsPublicKey;

// `Jwt`: JSON Web Tokens (RFC 7519), passed in and out as text. A token is a credential, so it is never
// logged.
class ClsJwt final : public ClsBase {
public:
  bool get_AutoCompact() const { return m_autoCompact; }
  void put_AutoCompact(bool compact) { m_autoCompact = compact; }

  std::optional<std::string> CreateJwt(std::string_view header, std::string_view claims,
                                       std::string_view key);
  std::optional<std::string> CreateJwtPk(std::string_view header, std::string_view claims,
                                         const ClsPrivateKey& key);

  // These check the signature and nothing else.
  bool VerifyJwt(std::string_view token, std::string_view key);
  bool VerifyJwtPk(std::string_view token, const ClsPublicKey& key);

  // These do not check the signature.
  bool IsTimeValid(std::string_view token, int leeway);
  std::optional<std::string> GetHeader(std::string_view token);
  std::optional<std::string> GetPayload(std::string_view token);

  int64_t GenNumericDate(int offset);

private:
  std::atomic<bool> m_autoCompact = true;
};

}  // namespace quorvan
