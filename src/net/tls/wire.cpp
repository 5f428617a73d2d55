/*
 * Turns protocol numbers into log text and gates the trace output. The logging functions share one
 * lookup over small tables of code and name, and a number that no table knows is still logged.
 */
#include "net/tls/wire.h"

#include <algorithm>
#include <span>

#include "core/log_base.h"
#include "runtime/settings.h"

namespace quorvan::tls {
namespace {

// The code is a plain int, so one lookup serves enums of different widths, up to 65281 for an
// extension.
struct Name {
  int code;
  std::string_view text;
};

// `MessageHash`, 254, has no row, so it would be logged as invalid and by number.
constexpr Name messageNames[] = {
    {0, "HelloRequest"},        {1, "ClientHello"},      {2, "ServerHello"},
    {3, "HelloVerifyRequest"},  {4, "NewSessionTicket"}, {5, "EndOfEarlyData"},
    {8, "EncryptedExtensions"}, {11, "Certificate"},     {12, "ServerKeyExchange"},
    {13, "CertificateRequest"}, {14, "ServerHelloDone"}, {15, "CertificateVerify"},
    {16, "ClientKeyExchange"},  {20, "Finished"},        {21, "CertificateUrl"},
    {22, "CertificateStatus"},  {24, "KeyUpdate"},       {256, "ChangeCipherSpec"},
};

// Not the same set as `Extension`: 35 and 13172 have a name only here, while `Alpn` (16) and
// `Cookie` (44) have no row and appear as numbers.
constexpr Name extensionNames[] = {
    {0, "server_name"},
    {5, "status_request"},
    {10, "elliptic_curves"},
    {11, "ec_point_formats"},
    {13, "signature_algorithms"},
    {21, "padding"},
    {23, "extended_master_secret"},
    {28, "record_size_limit"},
    {35, "SessionTicket"},
    {43, "supported_versions"},
    {45, "psk_key_exchange_modes"},
    {51, "key_share"},
    {13172, "next_protocol_negotiation"},
    {65281, "renegotiation_info"},
};

constexpr Name levelNames[] = {{1, "warning"}, {2, "fatal"}};

// `Alert::MissingExtension` has no row and is logged as 109.
constexpr Name alertNames[] = {
    {0, "close notify"},
    {10, "unexpected message"},
    {20, "bad record mac"},
    {21, "decryption failed"},
    {22, "record overflow"},
    {30, "decompression failure"},
    {40, "handshake failure"},
    {42, "bad certificate"},
    {43, "unsupported certificate"},
    {44, "certificate revoked"},
    {45, "certificate expired"},
    {46, "certificate unknown"},
    {47, "illegal parameter"},
    {48, "unknown certificate authority"},
    {49, "access denied"},
    {50, "decode error"},
    {51, "decrypt error"},
    {60, "export restriction"},
    {70, "protocol version"},
    {71, "insufficient security"},
    {80, "internal error"},
    {86, "inappropriate fallback"},
    {90, "user canceled"},
    {100, "no renegotiation"},
    {112, "SNI unrecognized name"},
};

// A code without a name is logged as its number.
void logName(std::string_view tag, std::span<const Name> names, int code, LogBase& log) {
  // Linear, and the first match wins, so a second row with the same code would never be used.
  for (const Name& name : names) {
    if (name.code == code) return log.logData(tag, name.text);
  }
  log.logDataLong(tag, code);
}

}  // namespace

std::string_view versionName(Version version) {
  switch (version) {
    case Version::Ssl30: return "SSL 3.0";
    case Version::Tls10: return "TLS 1.0";
    case Version::Tls11: return "TLS 1.1";
    case Version::Tls12: return "TLS 1.2";
    case Version::Tls13: return "TLS 1.3";
    // Reached by `None` and also by a number outside the enum, such as a version cast from what a
    // peer sent.
    default: return "NONE";
  }
}

void logHandshakeMessageType(std::string_view tag, HandshakeType type, LogBase& log) {
  // An unknown type gets the error and then, through `logName`, its number, so the log shows what
  // arrived.
  if (std::ranges::count(messageNames, code(type), &Name::code) == 0)
    log.logError("Invalid code for handshake message.");
  logName(tag, messageNames, code(type), log);
}

void logHelloExtension(Extension type, size_t size, LogBase& log) {
  logName("HelloExtension", extensionNames, code(type), log);
  log.logDataLong("HelloExtensionLen", size);
}

void logAlert(AlertLevel level, Alert description, LogBase& log) {
  // A close notify is the normal end of a connection, so it appears only in a verbose log.
  if (description == Alert::CloseNotify && !log.isVerbose()) return;

  // Needs a name: an unnamed temporary would be destroyed at once, and the two entries below would
  // fall outside the context.
  const LogContextExitor context{log, "TlsAlert"};
  logName("level", levelNames, code(level), log);
  logName("descrip", alertNames, code(description), log);
}

// A caller can ask this first, to avoid building a text that `trace` would drop.
bool isTracing() {
  return QvSettings::verboseTls;
}

void trace(std::string_view text, LogBase& log) {
  if (isTracing()) log.logInfo(text);
}

void trace(std::string_view tag, std::string_view value, LogBase& log) {
  if (isTracing()) log.logData(tag, value);
}

}  // namespace quorvan::tls
