#include "crypto/hash/hash_tree.h"

#include "crypto/hash/algorithms.h"

namespace quorvan {

void HashTree::addLeaf(Digest leaf) {
  for (int joins = std::countr_one(m_leaves++); joins > 0; --joins) leaf = joinWithLastSubtree(leaf);
  m_subtrees.push_back(leaf);
}

Digest HashTree::takeRoot() {
  if (empty()) return {};

  Digest root = m_subtrees.back();
  m_subtrees.pop_back();
  while (!m_subtrees.empty()) root = joinWithLastSubtree(root);
  m_leaves = 0;
  return root;
}

Digest HashTree::joinWithLastSubtree(const Digest& right) {
  BlockHasher pair{_qvSha2::sha256};
  pair.update(m_subtrees.back());
  pair.update(right);
  m_subtrees.pop_back();
  return pair.finish();
}

}  // namespace quorvan
