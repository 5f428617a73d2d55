#pragma once

// The `cert` elements of a vault document. Only `compressedDer` is read back; the rest is for people.

#include "pki/x509/certificate.h"

namespace quorvan {

class TreeNode;

TreeNode& appendVaultEntry(TreeNode& parent, const QuorvanX509& cert, LogBase& log);
Ref<Certificate> readVaultEntry(const TreeNode& element, LogBase& log);

}  // namespace quorvan
