#pragma once

#include <vector>

#include "crypto/hash/digest.h"

namespace quorvan {

// Combines SHA-256 leaf hashes pairwise into one root; an odd hash moves up unchanged. Only the roots of the
// complete subtrees are kept, one for each set bit of the number of leaves.
class HashTree {
public:
  void addLeaf(Digest leaf);
  bool empty() const { return m_leaves == 0; }

  // Returns the root, which is empty without leaves, and starts a new tree.
  Digest takeRoot();

private:
  Digest joinWithLastSubtree(const Digest& right);

  std::vector<Digest> m_subtrees;
  uint64_t m_leaves = 0;
};

}  // namespace quorvan
