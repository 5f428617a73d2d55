#include "crypto/hash/hasher.h"

#include <utility>

#include "crypto/hash/algorithms.h"
#include "crypto/hash/registry.h"

namespace quorvan {
namespace {

constexpr size_t treeLeafSize = 1 << 20;

}  // namespace

Hasher::Hasher(HashId id)
    : m_id{id},
      m_length{hashEntry(id).algorithm ? hashEntry(id).length : 0},
      m_blocks{isValid() ? *hashEntry(id).algorithm : _qvSha1} {}

Hasher::Hasher(const Haval2& haval)
    : m_id{HashId::Haval}, m_length{haval.algorithm().digestSize}, m_blocks{haval.algorithm()} {}

Hasher& Hasher::update(ByteView data) {
  if (isTree()) {
    updateTree(data);
  } else {
    m_blocks.update(data);
  }
  return *this;
}

Digest Hasher::finish() {
  Digest digest = isTree() ? finishTree() : m_blocks.finish();
  digest.truncate(m_length);
  return digest;
}

void Hasher::resumeFrom(const Hasher& prefix) {
  if (isTree()) {
    *this = prefix;
  } else {
    m_blocks.resumeFrom(prefix.m_blocks);
  }
}

void Hasher::updateTree(ByteView data) {
  const bool leavesAreGiven = m_id == HashId::Sha256TreeCombine;
  const size_t leafSize = leavesAreGiven ? m_givenLeaf.size() : treeLeafSize;

  while (!data.empty()) {
    const ByteView piece = data.first(std::min(data.size(), leafSize - m_leafFill));
    data = data.subspan(piece.size());
    if (leavesAreGiven) {
      copyBytes(piece, m_givenLeaf.data() + m_leafFill);
    } else {
      m_blocks.update(piece);
    }

    m_leafFill = (m_leafFill + piece.size()) % leafSize;
    if (m_leafFill == 0) m_tree.addLeaf(leavesAreGiven ? m_givenLeaf : m_blocks.finish());
  }
}

Digest Hasher::finishTree() {
  const bool hasPartialLeaf = std::exchange(m_leafFill, 0) > 0;
  if (m_id == HashId::Sha256TreeCombine) {
    const Digest root = m_tree.takeRoot();
    return hasPartialLeaf ? Digest{} : root;
  }

  if (hasPartialLeaf || m_tree.empty()) m_tree.addLeaf(m_blocks.finish());
  return m_tree.takeRoot();
}

}  // namespace quorvan
