#include "net/tls/security_params.h"

namespace quorvan::tls {

std::unique_ptr<TlsSecurityParams> TlsSecurityParams::create(const CipherSuite& suite, Version version,
                                                             const TrafficKeys& keys,
                                                             CipherDirection direction, LogBase& log) {
  return suite.cipher.isAead() ? createAeadParams(suite, version, keys)
                               : createMacParams(suite, version, keys, direction, log);
}

std::array<uint8_t, 13> TlsSecurityParams::pseudoHeader(uint64_t sequence, RecordHeader header,
                                                        size_t payloadSize) {
  std::array<uint8_t, 13> bytes;
  storeBe64(bytes.data(), sequence);
  copyBytes(encodeRecordHeader(header, payloadSize), bytes.data() + sizeof sequence);
  return bytes;
}

std::array<uint8_t, recordHeaderSize> encodeRecordHeader(RecordHeader header, size_t fragmentSize) {
  std::array<uint8_t, recordHeaderSize> bytes{code(header.type)};
  storeBe16(&bytes[1], code(header.version));
  storeBe16(&bytes[3], static_cast<uint16_t>(fragmentSize));
  return bytes;
}

}  // namespace quorvan::tls
