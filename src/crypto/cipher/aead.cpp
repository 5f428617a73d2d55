/*
 * Runs messages through a cipher and an authenticator that derived classes supply as
 * applyKeyStream and authenticate. A one-shot call and a message in pieces take the same path:
 * start, the data, finish. The tag covers the ciphertext in both directions.
 */
#include "crypto/cipher/aead.h"

#include <algorithm>

namespace quorvan {
namespace {

// The cipher and the authenticator take turns, so that the second finds the bytes in the first-level cache.
constexpr size_t turnSize = 16384;

ByteView turnAt(ByteView data, size_t offset) {
  return data.subspan(offset, std::min(data.size() - offset, turnSize));
}

}  // namespace

Aead::Tag Aead::seal(ByteView nonce, ByteView additionalData, ByteView plain, uint8_t* out) {
  start(nonce, additionalData);
  encrypt(plain, out);
  return finish();
}

bool Aead::open(ByteView nonce, ByteView additionalData, ByteView sealed, ByteView tag, uint8_t* out) {
  start(nonce, additionalData);
  decrypt(sealed, out);
  if (finishAndCheck(tag)) return true;

  std::fill_n(out, sealed.size(), 0);
  return false;
}

void Aead::encrypt(ByteView in, uint8_t* out) {
  for (size_t offset = 0; offset < in.size(); offset += turnSize) {
    const ByteView turn = turnAt(in, offset);
    applyKeyStream(turn, out + offset);
    authenticate({out + offset, turn.size()});
  }
}

void Aead::decrypt(ByteView in, uint8_t* out) {
  for (size_t offset = 0; offset < in.size(); offset += turnSize) {
    const ByteView turn = turnAt(in, offset);
    // Authentication comes first here because decrypting in place overwrites the ciphertext.
    authenticate(turn);
    applyKeyStream(turn, out + offset);
  }
}

bool Aead::finishAndCheck(ByteView tag) {
  const Tag computed = finish();
  // A short tag is compared with the first bytes of the computed one, and the length check keeps
  // an empty tag from matching.
  return tag.size() >= minTagSize && tag.size() <= tagSize &&
         constantTimeEqual({computed.data(), tag.size()}, tag);
}

}  // namespace quorvan
