#pragma once

#include "crypto/pubkey/dh.h"
#include "runtime/cls_base.h"

namespace quorvan {

// `Dh`: one side of a Diffie-Hellman exchange, in group 14 until another is chosen. Numbers are hex.
class ClsDh final : public ClsBase {
public:
  ClsDh();

  XString get_P() const;
  XString get_G() const;

  bool UseGroup(int groupNumber);
  bool SetPG(const XString& pHex, const XString& gHex);

  // Both results are padded to the length of p.
  std::optional<XString> CreateE(int numBits);
  std::optional<XString> ComputeSecret(const XString& peerHex);

private:
  std::optional<XString> paddedHex(const QuorvanBignum& number) const;

  QuorvanDh m_dh;
};

}  // namespace quorvan
