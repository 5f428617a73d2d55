// The binary packet protocol (RFC 4253, section 6), from payloads to bytes and back. It does no I/O.
#pragma once

#include "net/ssh/compression.h"
#include "net/ssh/packet_cipher.h"

namespace quorvan {

// What both directions have: the cipher, the sequence number, and whether compression has begun.
class SshPacketDirection {
public:
  // Delayed compression begins with the next packet.
  void noteLogin() { m_loggedIn = true; }

protected:
  [[nodiscard]] bool install(const SshPacketKeys& keys, CipherDirection direction, LogBase& log);
  bool compresses() const;

  std::unique_ptr<SshPacketCipher> m_cipher = SshPacketCipher::plain();
  uint32_t m_sequence = 0;

private:
  SshCompressionAlgorithm::Start m_compression = SshCompressionAlgorithm::Start::Never;
  bool m_loggedIn = false;
};

class SshPacketWriter : public SshPacketDirection {
public:
  [[nodiscard]] bool installNewKeys(const SshPacketKeys& keys, LogBase& log);

  // Appends the packet whose payload is `head` followed by `body`. After a failure `out` must not be sent.
  [[nodiscard]] bool write(ByteView head, ByteView body, DataBuffer& out, LogBase& log);

private:
  bool appendPadding(size_t count, DataBuffer& out, LogBase& log);

  SshCompressor m_compressor;
  DataBuffer m_randomStock;
};

class SshPacketReader : public SshPacketDirection {
public:
  static constexpr size_t maxPacketLength = 36'864;

  enum class Result { Packet, NeedMore, Corrupt };

  [[nodiscard]] bool installNewKeys(const SshPacketKeys& keys, LogBase& log);

  // Where received bytes are to be appended.
  DataBuffer& input();
  bool hasInput() const { return m_input.size() > m_usedSize; }

  // The payload is not empty, and is valid until the next call of `read` or `input`.
  Result read(ByteView& payload, LogBase& log);

  uint32_t lastSequenceNumber() const { return m_sequence - 1; }

private:
  bool isValidLength(uint32_t length) const;
  Result unwrap(ByteView packet, ByteView& payload, LogBase& log);
  Result reject(LogBase& log);

  DataBuffer m_input;
  size_t m_usedSize = 0;
  std::optional<uint32_t> m_length;  // of the packet that is arriving
  bool m_rejecting = false;
  SshDecompressor m_decompressor;
};

}  // namespace quorvan
