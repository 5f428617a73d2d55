// Signature fields and key records of DKIM and DomainKeys, in whole messages.

#include "core/log_base.h"
#include "crypto/pubkey/rsa.h"
#include "mail/smtppop/dkim.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = asText({data, size});
  LogNull log;
  static const _qvPublicKey known = [] {
    LogNull quiet;
    _qvPublicKey key;
    (void)key.assign(Rsa2::generateKey(1024, Rsa2::kDefaultExponent, quiet));
    return key.publicPart();
  }();

  // The key of every signature is known, so that verifying asks no name server; a record in the input may
  // still bring one of its own.
  const std::string message = QuorvanDkim::verifiedForm(input);
  DkimKeyTable keys;
  for (const std::string_view field : {"DKIM-Signature", "DomainKey-Signature"}) {
    for (size_t index = 0; index < 2; ++index) {
      if (const auto name = QuorvanDkim::signatureKeyName(index, message, field)) keys[*name] = known;
    }
  }
  if (auto key = QuorvanDkim::keyFromRecord(input, log)) keys[{"s", "d"}] = std::move(*key);

  for (size_t index = 0; index < 2; ++index) {
    DkimReport dkim, domainKey;
    (void)QuorvanDkim::verifyDkimSignedMime(index, message, dkim, keys, log);
    (void)QuorvanDkim::verifyDomainKeySignedMime(index, message, domainKey, keys, log);
  }
  (void)QuorvanDkim::computeBodyHash(message, true, HashId::Sha256, 7, log);
  (void)QuorvanDkim::getDomainKeysHdrFieldOrder(message, input.substr(0, 64), log);
  return 0;
}
