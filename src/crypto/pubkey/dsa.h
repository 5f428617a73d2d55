#pragma once

#include "crypto/pubkey/dss_signature.h"
#include "crypto/pubkey/signature_check.h"

namespace quorvan {

class LogBase;

// The numbers of a DSA key (FIPS 186-4). They may come from anywhere: every operation checks them first.
struct dsa_key {
  bool isPrivate = false;
  QuorvanBignum p;
  QuorvanBignum q;
  QuorvanBignum g;
  QuorvanBignum y;
  QuorvanBignum x;

  size_t getBitLength() const { return p.bitLength(); }
  dsa_key publicPart() const { return {false, p, q, g, y, 0}; }
};

namespace _qvDsa {

// New parameters and a key pair over them. The sizes of q and p are in bytes.
std::optional<dsa_key> generateKey(int groupSize, int modulusSize, LogBase& log);

// A new key pair over the p, q and g of `parameters`, which are tested first.
std::optional<dsa_key> generateKeyFromParameters(const dsa_key& parameters, LogBase& log);

// Sets y from x and marks the key private, for the forms that leave y out.
[[nodiscard]] bool derivePublicValue(dsa_key& key, LogBase& log);

// Whether p and q are prime and all the numbers fit each other.
[[nodiscard]] bool verifyKey(const dsa_key& key, LogBase& log);

std::optional<DataBuffer> signHash(ByteView digest, SignatureForm form, const dsa_key& key, LogBase& log);
SignatureCheck verifyHash(ByteView signature, SignatureForm form, ByteView digest, const dsa_key& key,
                          LogBase& log);

// Takes the raw form, alone or inside an "ssh-dss" signature blob.
SignatureCheck dssVerifySig(ByteView signature, ByteView digest, const dsa_key& key, LogBase& log);

}  // namespace _qvDsa
}  // namespace quorvan
