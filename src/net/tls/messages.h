// Reading and writing the handshake messages that have some structure. Views point into the message.
#pragma once

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "net/tls/wire.h"
#include "pki/x509/certificate.h"

namespace quorvan::tls {

class ExtensionList {
public:
  // Reads the block that ends a message; one that is absent is empty. A repeated type fails `in`.
  static ExtensionList read(ByteReader& in, LogBase& log);

  std::optional<ByteView> find(Extension type) const;
  bool has(Extension type) const { return find(type).has_value(); }

private:
  std::vector<std::pair<Extension, ByteView>> m_entries;
};

template <class WriteData>
void writeExtension(Extension type, ByteWriter& out, WriteData&& writeData) {
  out.u16(code(type)).nested(2, writeData);
}

// Whether a list of two-byte numbers holds this one.
bool listHas(ByteView list, uint16_t wanted);

struct HelloFields {
  Version version;  // In a ServerHello with supported_versions, the version named there.
  Random random;
  ByteView sessionId;
  ExtensionList extensions;
};

struct TlsClientHello : HelloFields {
  ByteView cipherSuites;
  ByteView compressionMethods;

  static std::optional<TlsClientHello> parse(ByteView body, LogBase& log);
};

struct TlsServerHello : HelloFields {
  uint16_t cipherSuite;
  uint8_t compressionMethod;

  static std::optional<TlsServerHello> parse(ByteView body, LogBase& log);

  bool isHelloRetryRequest() const;

  // The highest version that the server admits to have passed over, or None (RFC 8446, 4.1.3).
  Version downgradedFrom() const;
};

struct TlsCertificateRequest {
  DataBuffer context;  // TLS 1.3.
  DataBuffer signatureSchemes;
  std::vector<std::string> acceptableCaDns;

  // Also describes the request in the log's JSON data.
  static std::optional<TlsCertificateRequest> parse(ByteView body, Version version, LogBase& log);
};

// The sender's own certificate is the first.
std::optional<CertList> processTlsCertificates(ByteView body, Version version, LogBase& log);

// Up to TLS 1.2.
void buildCertificatesMessage(const CertList& chain, ByteWriter& out, LogBase& log);

}  // namespace quorvan::tls
