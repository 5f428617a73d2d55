#pragma once

#include <memory>

#include "core/data_buffer.h"
#include "net/tls/cipher_suites.h"

namespace quorvan::tls {

struct RecordHeader {
  ContentType type;
  Version version;
};

// The keys of one direction.
struct TrafficKeys {
  DataBuffer macKey = DataBuffer::secure();
  DataBuffer key = DataBuffer::secure();
  DataBuffer iv = DataBuffer::secure();
};

// The protection of the records of one direction: one key schedule and a sequence number. A record passes
// through the cipher once, from where it lies to where it is wanted.
class TlsSecurityParams {
public:
  virtual ~TlsSecurityParams() = default;

  static std::unique_ptr<TlsSecurityParams> create(const CipherSuite& suite, Version version,
                                                   const TrafficKeys& keys, CipherDirection direction,
                                                   LogBase& log);

  // Appends a whole record.
  [[nodiscard]] virtual bool seal(RecordHeader header, ByteView payload, DataBuffer& out, LogBase& log) = 0;

  // Appends the payload and gives its true type. A record that is not authentic appends nothing, and neither
  // the result nor the time taken tells what was wrong with it.
  virtual std::optional<ContentType> open(RecordHeader header, ByteView fragment, DataBuffer& out,
                                          LogBase& log) = 0;

protected:
  // What the MAC or the tag covers besides the payload, up to TLS 1.2.
  static std::array<uint8_t, 13> pseudoHeader(uint64_t sequence, RecordHeader header, size_t payloadSize);

  uint64_t m_sequence = 0;
};

std::array<uint8_t, recordHeaderSize> encodeRecordHeader(RecordHeader header, size_t fragmentSize);

// The two families: GCM and ChaCha20-Poly1305; and a MAC under CBC or a stream cipher.
std::unique_ptr<TlsSecurityParams> createAeadParams(const CipherSuite& suite, Version version,
                                                    const TrafficKeys& keys);
std::unique_ptr<TlsSecurityParams> createMacParams(const CipherSuite& suite, Version version,
                                                   const TrafficKeys& keys, CipherDirection direction,
                                                   LogBase& log);

}  // namespace quorvan::tls
