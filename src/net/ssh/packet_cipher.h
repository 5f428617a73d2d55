#pragma once

#include <memory>

#include "net/ssh/negotiation.h"

namespace quorvan {

// What a key exchange yields for one direction.
struct SshPacketKeys {
  SshPacketAlgorithms algorithms;
  DataBuffer iv = DataBuffer::secure();
  DataBuffer cipherKey = DataBuffer::secure();
  DataBuffer macKey = DataBuffer::secure();
  bool restartsSequence = false;
};

// Encrypts and authenticates the packets of one direction in place. A packet includes its length field.
class SshPacketCipher {
public:
  struct Layout {
    size_t blockSize = 8;
    size_t tagSize = 0;
    size_t unpaddedSize = 0;  // at the start, and not counted when the packet is padded to whole blocks
    size_t headSize = 4;      // what `openLength` needs
    bool isCbc = false;
  };

  virtual ~SshPacketCipher() = default;

  // For the packets before the first NEWKEYS.
  static std::unique_ptr<SshPacketCipher> plain();
  static std::unique_ptr<SshPacketCipher> create(const SshPacketKeys& keys, CipherDirection direction,
                                                 LogBase& log);

  const Layout& layout() const { return m_layout; }

  [[nodiscard]] virtual bool seal(uint32_t sequence, MutableBytes packet, uint8_t* tag, LogBase& log) = 0;

  // Each once for a packet, in this order.
  virtual std::optional<uint32_t> openLength(uint32_t sequence, MutableBytes head, LogBase& log) = 0;
  [[nodiscard]] virtual bool open(uint32_t sequence, MutableBytes packet, ByteView tag, LogBase& log) = 0;

protected:
  explicit SshPacketCipher(const Layout& layout) : m_layout{layout} {}

private:
  const Layout m_layout;
};

}  // namespace quorvan
