/*
 * Makes or checks a DSA key and uses it to sign and verify digests that the caller has already
 * computed. The key lives in the base class, where generation and import both put it, and each use
 * of it first goes through hasKey. Digests and signatures pass through the text encoding named in
 * the call.
 */
#include "pki/pubkey/cls_dsa.h"

#include "pki/asn1/pem_coder.h"
#include "pki/keys/dsa_parameters.h"
#include "pki/pubkey/encoded_values.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

constexpr int kMinKeyBits = 512;
constexpr int kMaxKeyBits = 4096;
constexpr int kKeyBitsStep = 64;

// The bytes of q, as FIPS 186-4 pairs it with p.
constexpr int groupSizeFor(int numBits) {
  // So 1984 bits gives a q of 160 bits, and 2048 gives 256.
  return numBits < 2048 ? 20 : 32;
}

}  // namespace

bool ClsDsa::GenerateKey(int numBits) {
  MethodFrame call{*this, "GenerateKey"};
  if (numBits < kMinKeyBits || numBits > kMaxKeyBits || numBits % kKeyBitsStep != 0) {
    return call.fail("The DSA key size must be a multiple of 64 from 512 to 4096.");
  }
  // The multiple of 64 makes the division exact: 1024 bits become 128 bytes, while 1000 has been
  // refused above.
  return call.finish(m_key.assign(_qvDsa::generateKey(groupSizeFor(numBits), numBits / 8, call.log())));
}

// Takes p, q and g from the first PEM block and makes a new key in that group; a failure at one
// stage skips the later ones.
bool ClsDsa::GenerateKeyFromParamsPem(const XString& pem) {
  MethodFrame call{*this, "GenerateKeyFromParamsPem"};
  const auto block = PemCoder::firstBlock(pem, call.log());
  const auto parameters = block ? readDsaParameters(block->decodeBody(), call.log()) : std::nullopt;
  return call.finish(parameters && m_key.assign(_qvDsa::generateKeyFromParameters(*parameters, call.log())));
}

bool ClsDsa::VerifyKey() {
  MethodFrame call{*this, "VerifyKey"};
  // hasKey must come first, as it establishes that there is a DSA key to dereference.
  return call.finish(hasKey(call.log()) && _qvDsa::verifyKey(*m_key.getDsaKey(), call.log()));
}

std::optional<XString> ClsDsa::SignHashENC(const XString& encodedHash, const XString& encoding) {
  MethodFrame call{*this, "SignHashENC"};
  const auto digest = decodeArgument(encodedHash, encoding, call.log());
  if (!digest || !hasKey(call.log())) return call.fail();
  return call.finish(
      encodeResult(_qvDsa::signHash(*digest, m_form, *m_key.getDsaKey(), call.log()), encoding));
}

bool ClsDsa::VerifyHashENC(const XString& encodedHash, const XString& encodedSig, const XString& encoding) {
  MethodFrame call{*this, "VerifyHashENC"};
  if (!checkableEncoding(encoding, call.log())) return call.fail();
  const auto digest = decodeArgument(encodedHash, encoding, call.log());
  const auto signature = decodeArgument(encodedSig, encoding, call.log());
  if (!digest || !signature || !hasKey(call.log())) return call.fail();
  // The signature is read in the form set by RawSignature, so it must match the one used in
  // signing. A mismatch is reported as a verdict, unlike unreadable input, which fails the call
  // above.
  return call.storedVerdict(_qvDsa::verifyHash(*signature, m_form, *digest, *m_key.getDsaKey(), call.log()) ==
                            SignatureCheck::Valid);
}

}  // namespace quorvan
