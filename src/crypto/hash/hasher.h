#pragma once

#include "crypto/hash/block_hasher.h"
#include "crypto/hash/hash_id.h"
#include "crypto/hash/hash_tree.h"
#include "crypto/hash/haval.h"

namespace quorvan {

class _qvDataSource;
class DataBuffer;
class LogBase;
class ProgressMonitor;

// A running digest of any algorithm: `Hasher{id}.update(a).update(b).finish()`. A copy continues from the
// same prefix on its own. Only the tree hashes allocate.
class Hasher {
public:
  explicit Hasher(HashId id);
  explicit Hasher(const Haval2& haval);

  // False for an id without a digest. Such a hasher accepts data, and its result is empty.
  bool isValid() const { return m_length != 0; }
  HashId id() const { return m_id; }
  size_t length() const { return m_length; }
  size_t blockSize() const { return m_blocks.algorithm().blockSize; }

  Hasher& update(ByteView data);
  Hasher& update(std::string_view text) { return update(asBytes(text)); }

  // Reads the source to its end, with progress and abort. `copyTo`, when given, receives the same bytes.
  [[nodiscard]] bool digestDataSource(_qvDataSource& source, DataBuffer* copyTo, ProgressMonitor* monitor,
                                      LogBase& log);

  // Returns the digest and starts a new message. The result is empty for an invalid hasher, and for
  // Sha256TreeCombine over anything but one or more whole hashes.
  Digest finish();

  // Erases what the hasher knows of a secret message, before it is destroyed.
  void wipe() { m_blocks.wipe(); }

private:
  friend class Hmac;

  // Assignment, for a prefix of whole blocks of the same algorithm.
  void resumeFrom(const Hasher& prefix);

  bool isTree() const { return m_id == HashId::Sha256Tree || m_id == HashId::Sha256TreeCombine; }
  void updateTree(ByteView data);
  Digest finishTree();

  HashId m_id;
  size_t m_length;
  BlockHasher m_blocks;
  HashTree m_tree;
  size_t m_leafFill = 0;
  Digest m_givenLeaf{32};
};

}  // namespace quorvan
