// Signature fields and key records of DKIM and DomainKeys, in whole messages.

#include "core/log_base.h"
#include "mail/smtppop/dkim.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = asText({data, size});
  LogNull log;

  // A record carries its key in p=; the message's own fields name selector and domain.
  DkimKeyTable keys;
  if (auto key = QuorvanDkim::keyFromRecord(input, log)) keys[{"s", "d"}] = std::move(*key);

  const std::string message = std::string{input} + "\r\n";
  for (size_t index = 0; index < 2; ++index) {
    DkimReport dkim, domainKey;
    (void)QuorvanDkim::verifyDkimSignedMime(index, message, dkim, keys, log);
    (void)QuorvanDkim::verifyDomainKeySignedMime(index, message, domainKey, keys, log);
  }
  (void)QuorvanDkim::computeBodyHash(message, true, HashId::Sha256, 7, log);
  (void)QuorvanDkim::getDomainKeysHdrFieldOrder(message, input.substr(0, 64), log);
  return 0;
}
