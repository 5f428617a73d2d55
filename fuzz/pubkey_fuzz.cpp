// Hostile keys, groups, points, signatures and ciphertexts: a selector byte, then fields with 16-bit lengths.
#include "core/byte_reader.h"
#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/ecc_key.h"
#include "crypto/pubkey/ed25519.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/pubkey/x25519.h"

using namespace quorvan;

namespace {

// Set by the top bit of the selector. A proof of primality takes seconds under the sanitizers, and would
// leave the mutations of a prime modulus no time for anything else.
bool provesPrimes = false;

// Each call consumes one length-prefixed field, so the order of the calls decides which number
// gets which bytes.
QuorvanBignum number(ByteReader& in) {
  return QuorvanBignum::fromBytes(in.prefixed16());
}

void fuzzRsa(ByteReader& in, LogBase& log) {
  const auto hash = static_cast<HashId>(in.u8() % 24);
  const auto mgfHash = static_cast<HashId>(in.u8() % 24);
  const ByteView digest = in.prefixed16();
  const ByteView block = in.prefixed16();
  // A braced list is evaluated from left to right, so the fields are read in the order of the
  // key's members.
  const rsa_key key{true,       number(in), number(in), number(in), number(in),
                    number(in), number(in), number(in), number(in)};

  for (const auto& padding :
       {RsaSignaturePadding::pkcs1(hash), RsaSignaturePadding::pss(hash, mgfHash, 222)}) {
    (void)Rsa2::verifyHashEx(block, digest, padding, key, log);
    // The private operations run on the same unchecked numbers as the public ones, so they meet
    // keys whose parts do not belong together.
    Rsa2::padAndSignHash(digest, padding, key, log);
  }
  for (const auto& padding : {RsaEncryptionPadding::pkcs1(), RsaEncryptionPadding::oaep(hash, mgfHash)}) {
    Rsa2::encryptWithPadding(digest, padding, key, log);
    Rsa2::decryptWithPadding(block, padding, key, log);
  }
  if (provesPrimes) (void)Rsa2::verifyPrivateKey(key, log);
}

void fuzzDsa(ByteReader& in, LogBase& log) {
  const ByteView digest = in.prefixed16();
  const ByteView signature = in.prefixed16();
  const dsa_key key{true, number(in), number(in), number(in), number(in), number(in)};
  (void)_qvDsa::verifyHash(signature, SignatureForm::Der, digest, key, log);
  (void)_qvDsa::dssVerifySig(signature, digest, key, log);
  if (provesPrimes) (void)_qvDsa::verifyKey(key, log);
  _qvDsa::signHash(digest, SignatureForm::Der, key, log);
}

void fuzzDh(ByteReader& in, LogBase& log) {
  // Read in its own statement because the order in which function arguments are evaluated is not
  // fixed; two reads inside the setPG call could swap p and the second number.
  const QuorvanBignum p = number(in);
  QuorvanDh dh;
  // The peer's value is read only once the group has been accepted and a key made in it.
  if (dh.setPG(p, number(in), log) && dh.create_E(0, log)) dh.computeSharedSecret(number(in), log);
}

void fuzzEcc(ByteReader& in, LogBase& log) {
  // The modulo keeps the index within the table of curves, whatever the byte.
  const _qvEccCurve& curve = _qvEccCurve::all()[in.u8() % _qvEccCurve::all().size()];
  const ByteView digest = in.prefixed16();
  const ByteView signature = in.prefixed16();
  const auto peer = _qvEccKey::fromEncodedPoint(curve, in.prefixed16(), log);
  const auto own = _qvEccKey::fromScalar(curve, number(in), log);
  if (peer) (void)peer->eccVerifyHash(signature, digest, log);
  // Both keys lie on the same curve here; the agreement needs the peer's point and our scalar to
  // have been accepted.
  if (peer && own) own->sharedSecret(*peer, log);
}

void fuzzCurve25519(ByteReader& in, LogBase& log) {
  const ByteView point = in.prefixed16();
  const ByteView signature = in.prefixed16();
  // The bytes after the two fields serve twice: as the signed message here and as the private key
  // below, hence the peek first.
  if (const auto key = _qvEd25519::fromPublicKey(point)) (void)key->verify(signature, in.peekRest());
  x25519SharedSecret(in.rest(), point, log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The position in this table is what the selector means, so reordering or adding an entry
  // changes which target a saved input reaches.
  constexpr void (*kTargets[])(ByteReader&, LogBase&) = {fuzzRsa, fuzzDsa, fuzzDh, fuzzEcc, fuzzCurve25519};
  ByteReader in{{data, size}};
  LogNull log;
  const uint8_t selector = in.u8();
  // Set anew for each input, since the flag outlives the call. A selector of 0x81 turns the proofs
  // on and picks entry 1, fuzzDsa; 0x07 leaves them off and picks 7 % 5 = 2, fuzzDh.
  provesPrimes = (selector & 0x80) != 0;
  kTargets[(selector & 0x7f) % std::size(kTargets)](in, log);
  return 0;
}
