#include "crypto/hash/hash.h"

#include "core/data_buffer.h"
#include "core/utf8.h"
#include "crypto/hash/hasher.h"
#include "crypto/hash/registry.h"

namespace quorvan {

std::optional<Digest> _qvHash::doHash(ByteView data, HashId id) {
  return doHashBufferSet({data}, id);
}

std::optional<Digest> _qvHash::doHashBufferSet(std::initializer_list<ByteView> pieces, HashId id) {
  Hasher hasher{id};
  for (const ByteView piece : pieces) hasher.update(piece);
  return hasher.finish().unlessEmpty();
}

bool _qvHash::doHashToDb(ByteView data, HashId id, DataBuffer& out) {
  const auto digest = doHash(data, id);
  if (digest) out.append(*digest);
  return digest.has_value();
}

bool _qvHash::hasDigest(HashId id) {
  return hashEntry(id).algorithm != nullptr;
}

size_t _qvHash::hashLen(HashId id) {
  return hashEntry(id).length;
}

size_t _qvHash::blockSize(HashId id) {
  return Hasher{id}.blockSize();
}

Digest md4(ByteView data) {
  return Hasher{HashId::Md4}.update(data).finish();
}

Digest md5(ByteView data) {
  return Hasher{HashId::Md5}.update(data).finish();
}

Digest sha1(ByteView data) {
  return Hasher{HashId::Sha1}.update(data).finish();
}

Digest sha256(ByteView data) {
  return Hasher{HashId::Sha256}.update(data).finish();
}

Digest sha384(ByteView data) {
  return Hasher{HashId::Sha384}.update(data).finish();
}

Digest sha512(ByteView data) {
  return Hasher{HashId::Sha512}.update(data).finish();
}

Digest hashNtPassword(std::string_view password) {
  std::u16string units = utf8ToUtf16(password);
  const MutableBytes bytes{reinterpret_cast<uint8_t*>(units.data()), 2 * units.size()};
  const Digest digest = md4(bytes);
  secureWipe(bytes);
  return digest;
}

Digest foldForOneTimePassword(const Digest& digest) {
  constexpr size_t foldedSize = 8;
  Digest folded{foldedSize};
  for (size_t i = 0; i < digest.size(); ++i) folded.data()[i % foldedSize] ^= digest[i];

  // The RFC writes the folded words of SHA-1 low byte first, although the digest has them high byte first.
  if (digest.size() == _qvHash::hashLen(HashId::Sha1)) {
    for (uint8_t* word : {folded.data(), folded.data() + 4}) storeLe32(word, loadBe32(word));
  }
  return folded;
}

}  // namespace quorvan
