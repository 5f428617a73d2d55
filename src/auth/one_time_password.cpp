#include "auth/one_time_password.h"

#include "core/ascii.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/hasher.h"

namespace quorvan {
namespace {

constexpr int kMaxSequenceNumber = 9999;
constexpr size_t kGroupSize = 2;

HashId hashOf(std::string_view algorithm) {
  if (containsSubstringNoCase(algorithm, "md5")) return HashId::Md5;
  return containsSubstringNoCase(algorithm, "md4") ? HashId::Md4 : HashId::Sha1;
}

}  // namespace

std::optional<std::string> computeOtp(std::string_view passPhrase, std::string_view seed, int sequenceNumber,
                                      std::string_view algorithm, LogBase& log) {
  if (sequenceNumber < 0 || sequenceNumber > kMaxSequenceNumber) {
    return log.fail("The S/KEY sequence number is out of range.", "sequenceNumber", sequenceNumber);
  }

  Hasher hasher{hashOf(algorithm)};
  Digest password = foldForOneTimePassword(hasher.update(toLowerAscii(seed)).update(passPhrase).finish());
  for (int i = 0; i < sequenceNumber; ++i)
    password = foldForOneTimePassword(hasher.update(password).finish());
  hasher.wipe();

  std::string text;
  for (size_t at = 0; at < password.size(); at += kGroupSize) {
    appendHex(text, password.view().subspan(at, kGroupSize));
    text += ' ';
  }
  return text;
}

}  // namespace quorvan
