#pragma once

#include <optional>

#include "core/log_base.h"

namespace quorvan {

// The outcome of verifying a signature. Only `Valid` means yes.
enum class [[nodiscard]] SignatureCheck : uint8_t{
    Unusable,  // The check could not run: the signature does not decode, or the key is bad. The log says why.
    Mismatch,
    Valid,
};

constexpr SignatureCheck validIf(bool matches) {
  return matches ? SignatureCheck::Valid : SignatureCheck::Mismatch;
}

// The answer of a check that ran, or nothing for one that could not.
constexpr std::optional<bool> answerOf(SignatureCheck check) {
  if (check == SignatureCheck::Unusable) return std::nullopt;
  return check == SignatureCheck::Valid;
}

inline SignatureCheck unusableSignature(std::string_view reason, LogBase& log) {
  log.logError(reason);
  return SignatureCheck::Unusable;
}

}  // namespace quorvan
