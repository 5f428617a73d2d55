// The numbers of the protocol, and their names for the log.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan {
class LogBase;
}

namespace quorvan::tls {

enum class Role : uint8_t { Client, Server };

constexpr Role peerOf(Role role) {
  return role == Role::Client ? Role::Server : Role::Client;
}

enum class Version : uint16_t {
  None = 0,
  Ssl30 = 0x0300,
  Tls10 = 0x0301,
  Tls11 = 0x0302,
  Tls12 = 0x0303,
  Tls13 = 0x0304,
};

enum class ContentType : uint8_t { ChangeCipherSpec = 20, Alert = 21, Handshake = 22, ApplicationData = 23 };

enum class HandshakeType : uint16_t {
  HelloRequest = 0,
  ClientHello = 1,
  ServerHello = 2,
  HelloVerifyRequest = 3,
  NewSessionTicket = 4,
  EndOfEarlyData = 5,
  EncryptedExtensions = 8,
  Certificate = 11,
  ServerKeyExchange = 12,
  CertificateRequest = 13,
  ServerHelloDone = 14,
  CertificateVerify = 15,
  ClientKeyExchange = 16,
  Finished = 20,
  CertificateUrl = 21,
  CertificateStatus = 22,
  KeyUpdate = 24,
  MessageHash = 254,

  // A record type of its own on the wire, but it has its place in the order of the messages.
  ChangeCipherSpec = 256,
};

enum class Extension : uint16_t {
  ServerName = 0,
  StatusRequest = 5,
  SupportedGroups = 10,
  EcPointFormats = 11,
  SignatureAlgorithms = 13,
  Alpn = 16,
  Padding = 21,
  ExtendedMasterSecret = 23,
  RecordSizeLimit = 28,
  SupportedVersions = 43,
  Cookie = 44,
  PskKeyExchangeModes = 45,
  KeyShare = 51,
  RenegotiationInfo = 0xFF01,
};

enum class NamedGroup : uint16_t {
  Secp256k1 = 22,
  Secp256r1 = 23,
  Secp384r1 = 24,
  Secp521r1 = 25,
  X25519 = 29
};

enum class AlertLevel : uint8_t { Warning = 1, Fatal = 2 };

enum class Alert : uint8_t {
  CloseNotify = 0,
  UnexpectedMessage = 10,
  BadRecordMac = 20,
  RecordOverflow = 22,
  HandshakeFailure = 40,
  BadCertificate = 42,
  UnsupportedCertificate = 43,
  CertificateUnknown = 46,
  IllegalParameter = 47,
  DecodeError = 50,
  DecryptError = 51,
  InsufficientSecurity = 71,
  InternalError = 80,
  InappropriateFallback = 86,
  NoRenegotiation = 100,
  MissingExtension = 109,
};

// The values of `ConnectFailReason` and `AcceptFailReason` that come from TLS.
enum class Reason : int {
  Internal = 100,
  SendClientHello = 101,
  UnexpectedMessage = 102,
  NoServerHello = 103,
  NoServerCert = 104,
  MajorVersion = 105,
  ServerCertInvalid = 106,
  ServerVersion = 107,
  ServerCertRequirement = 108,
  ReadHandshake = 109,
  NoClientKey = 112,
  SendCertificateVerify = 113,
  SendServerFinished = 114,
  SendClientFinished = 115,
  BadFinished = 116,
  NoCommonVersion = 117,
  BuildServerHello = 118,
  NoClientHello = 119,
  SendServerFlight = 120,
  ClientCert = 121,
  ClientKeyExchange = 123,
  ClientCertificateVerify = 124,
  Ssl2Hello = 125,
  PinMismatch = 126,
  Tls13 = 127,
};

inline constexpr size_t recordHeaderSize = 5;
inline constexpr size_t messageHeaderSize = 4;
inline constexpr size_t maxPlaintextSize = 16384;
inline constexpr size_t masterSecretSize = 48;
inline constexpr size_t maxSessionIdSize = 32;
inline constexpr uint8_t nullCompression = 0;
inline constexpr uint8_t uncompressedPoints = 0;
inline constexpr uint8_t namedCurveType = 3;
inline constexpr uint8_t ocspStatusType = 1;

// RFC 7507: the suite that marks a client's retry with a lower version.
inline constexpr uint16_t fallbackScsv = 0x5600;

using Random = std::array<uint8_t, 32>;

// The number that stands for a value on the wire.
template <class Code>
constexpr auto code(Code value) {
  return static_cast<std::underlying_type_t<Code>>(value);
}

// "TLS 1.2" and so on, or "NONE".
std::string_view versionName(Version version);

void logHandshakeMessageType(std::string_view tag, HandshakeType type, LogBase& log);
void logHelloExtension(Extension type, size_t size, LogBase& log);
void logAlert(AlertLevel level, Alert description, LogBase& log);

// These write only while `Global.VerboseTls` is set.
bool isTracing();
void trace(std::string_view text, LogBase& log);
void trace(std::string_view tag, std::string_view value, LogBase& log);

}  // namespace quorvan::tls
