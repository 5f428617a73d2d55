#pragma once

#include <initializer_list>

#include "crypto/hash/hasher.h"

namespace quorvan {

// HMAC (RFC 2104) under one key, for any number of messages: `mac.update(header).update(body).finish()`. The
// key's two padded blocks are hashed once, on construction, and nothing is allocated.
class Hmac {
public:
  Hmac(HashId id, ByteView key);
  Hmac(const Hmac&) = default;
  Hmac& operator=(const Hmac&) = default;
  ~Hmac();

  // False for an id without a digest; every result is then empty.
  bool isValid() const { return m_length != 0; }
  size_t length() const { return m_length; }

  Hmac& update(ByteView data);
  Hmac& update(std::string_view text) { return update(asBytes(text)); }

  // Returns the MAC and starts a new message under the same key. Check it with Digest::matches.
  Digest finish();

  // The XOR of `first`, its MAC, the MAC of that, and so on, `count` values in all: the core of PBKDF2.
  Digest sumOfChain(const Digest& first, int64_t count);

  // Whole messages. The data comes first here, and the key first in the forms with a fixed hash.
  static std::optional<Digest> doHMAC(ByteView data, ByteView key, HashId id);
  static std::optional<Digest> doHMACBufferSet(std::initializer_list<ByteView> pieces, ByteView key,
                                               HashId id);
  [[nodiscard]] static bool doHMACToDb(ByteView data, ByteView key, HashId id, DataBuffer& out);

  static Digest hmacMd5(ByteView key, ByteView data) { return Hmac{HashId::Md5, key}.update(data).finish(); }
  static Digest hmacSha1(ByteView key, ByteView data) {
    return Hmac{HashId::Sha1, key}.update(data).finish();
  }
  static Digest hmacSha256(ByteView key, ByteView data) {
    return Hmac{HashId::Sha256, key}.update(data).finish();
  }
  static Digest hmacSha384(ByteView key, ByteView data) {
    return Hmac{HashId::Sha384, key}.update(data).finish();
  }

private:
  Hasher m_running;
  Hasher m_afterInnerPad;
  Hasher m_afterOuterPad;
  size_t m_length;
};

}  // namespace quorvan
