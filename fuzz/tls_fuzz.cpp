// What a TLS peer can send: whole streams to both roles, single messages, and protected records.

#include "net/socket/quorvan_socket.h"
#include "net/tls/messages.h"
#include "net/tls/schannel.h"
#include "pki/keys/public_key.h"
#include "replay_stream.h"

using namespace quorvan;
using namespace quorvan::tls;

namespace {

// Has to stay readable as a certificate, because makeServerCert uses the parsed result without
// testing it.
constexpr std::string_view certificateBase64 =
    "MIG+MHICAQEwBQYDK2VwMAwxCjAIBgNVBAMMAXgwHhcNMjYxMjI2MTUxODE0WhcNMjcwMTI1MTUxODE0WjAMMQowCAYDVQQDDAF4"
    "MCowBQYDK2VwAyEAzl86nDEEENgorm9tOX+C4Vs7n15frEPBMhrUaPJBQdgwBQYDK2VwA0EAUGNR717+UU/CSmTxB2u9iTO7QEOU"
    "UrSZtGr60jjRR4B2AEFbmZNo1JM9LtGokdI/Tbhx4GtFsGPiCDTwszdTCg==";

// The server never compares its key with its certificate.
Ref<Certificate> makeServerCert() {
  LogNull log;
  const auto cert = Certificate::createFromBase64(certificateBase64, nullptr, log);
  cert->setPrivateKey(_qvPublicKey{*Rsa2::generateKey(Rsa2::kMinKeyBits, Rsa2::kDefaultExponent, log)});
  return cert;
}

void shakeHands(Role role, ByteView input, LogBase& log) {
  // Built on the first call in either role and then shared, so the RSA key is generated once per
  // process and not for each input.
  static const Ref<Certificate> serverCert = makeServerCert();
  HandshakeConfig config;
  config.role = role;
  // Only the server role gets a chain; the client runs without a certificate of its own.
  if (role == Role::Server) config.ownChain = {serverCert};

  SocketParams sp;
  (void)makeRef<SChannelQuorvan>(makeRef<ReplayStream>(input, 333))->handshake(config, sp, log);
}

// Above all the TLS 1.3 forms, which a stream hides behind its keys.
void parseMessages(ByteView input, LogBase& log) {
  // The layout of these messages depends on the version: TLS 1.2 adds signature algorithms to the
  // certificate request, and TLS 1.3 adds a context and extensions. The same bytes are therefore
  // read under each.
  for (const Version version : {Version::Tls10, Version::Tls12, Version::Tls13}) {
    processTlsCertificates(input, version, log);
    TlsCertificateRequest::parse(input, version, log);
  }
}

void openRecord(ByteView input, LogBase& log) {
  ByteReader in{input};
  // The first byte wraps around the list: with 10 suites, 23 would pick index 3.
  const CipherSuite& suite = allCipherSuites()[in.u8() % allCipherSuites().size()];
  // The second byte picks one of five consecutive codes, SSL 3.0 to TLS 1.3: 7 leaves 2, which is
  // TLS 1.1.
  const auto version = static_cast<Version>(code(Version::Ssl30) + in.u8() % 5);
  if (!suite.worksWith(version)) return;

  TrafficKeys keys;
  // The result of create is used untested below, so the key sizes have to fit the suite, and the
  // version has to be one that it works with.
  keys.key.resize(suite.cipher.keySize);
  keys.iv.resize(suite.cipher.ivSize);
  DataBuffer payload;
  TlsSecurityParams::create(suite, version, keys, CipherDirection::Decrypt, log)
      ->open({ContentType::ApplicationData, version}, in.rest(), payload, log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input{data, size};
  LogNull log;

  shakeHands(Role::Client, input, log);
  shakeHands(Role::Server, input, log);
  parseMessages(input, log);
  openRecord(input, log);
  return 0;
}
