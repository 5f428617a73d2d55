/*
 * Turns the caller's settings into the protocol versions and cipher suites that a handshake may
 * use. A protocol setting is looked up in a table of version ranges. A cipher list is first
 * expanded, either to the default set or to the suites of its keywords. Then the suites that the
 * highest version or the log's options rule out are erased, and a server's default list is sorted
 * by strength. Nothing is kept between calls, so the options are read afresh each time.
 */
#include "net/tls/policy.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/split.h"

namespace quorvan::tls {
namespace {

struct RangeRow {
  SslProtocol protocol;
  std::string_view description;
  VersionRange range;
};

constexpr RangeRow ranges[] = {
    // SSL 3.0 (RFC 7568), TLS 1.0 and TLS 1.1 (RFC 8996) only when a setting names a range that holds them:
    // a text that is not known gives this default, which must not bring them back.
    {SslProtocol::Default, "TLS 1.2 or higher", {Version::Tls12, Version::Tls13}},
    {SslProtocol::Ssl30OrHigher, "SSL 3.0 or higher", {Version::Ssl30, Version::Tls13}},
    {SslProtocol::Ssl30, "SSL 3.0 exact", {Version::Ssl30, Version::Ssl30}},
    {SslProtocol::Tls10, "TLS 1.0 exact", {Version::Tls10, Version::Tls10}},
    {SslProtocol::Tls11, "TLS 1.1 exact", {Version::Tls11, Version::Tls11}},
    {SslProtocol::Tls12, "TLS 1.2 exact", {Version::Tls12, Version::Tls12}},
    {SslProtocol::Tls13, "TLS 1.3 exact", {Version::Tls13, Version::Tls13}},
    {SslProtocol::Tls10OrHigher, "TLS 1.0 or higher", {Version::Tls10, Version::Tls13}},
    {SslProtocol::Tls11OrHigher, "TLS 1.1 or higher", {Version::Tls11, Version::Tls13}},
    {SslProtocol::Tls12OrHigher, "TLS 1.2 or higher", {Version::Tls12, Version::Tls13}},
    {SslProtocol::Tls13OrHigher, "TLS 1.3 or higher", {Version::Tls13, Version::Tls13}},
    {SslProtocol::Tls12OrLower, "TLS 1.2 or lower", {Version::Tls10, Version::Tls12}},
    {SslProtocol::Tls11OrLower, "TLS 1.1 or lower", {Version::Tls10, Version::Tls11}},
    {SslProtocol::Tls10OrLower, "TLS 1.0 or lower", {Version::Ssl30, Version::Tls10}},
};

struct CipherKeyword {
  std::string_view word;
  CipherId cipher;
  size_t keySize;
};

// A word may have several rows, and each matching row adds its suites in turn. The two rows of AES
// therefore put the 256-bit suites before the 128-bit ones, whatever the order of the suite table.
constexpr CipherKeyword cipherKeywords[] = {
    {"RC4", CipherId::Arc4, 16},       {"ARC4", CipherId::Arc4, 16},
    {"ARCFOUR", CipherId::Arc4, 16},   {"3DES-CBC", CipherId::TripleDes, 24},
    {"3DES", CipherId::TripleDes, 24}, {"AES128-CBC", CipherId::Aes, 16},
    {"AES128", CipherId::Aes, 16},     {"AES256-CBC", CipherId::Aes, 32},
    {"AES256", CipherId::Aes, 32},     {"AES", CipherId::Aes, 32},
    {"AES", CipherId::Aes, 16},
};

// These words are accepted but add no suite, so they are not logged as unrecognized. A list of
// nothing else gives an empty result.
constexpr std::string_view keywordsWithoutSuites[] = {"RSA512", "RSA1024", "RSA2048", "SECURE-RENEGOTIATION"};

// Works by exclusion: a cipher newly added to the suite table counts as weak until it is named
// here.
bool isWeak(const CipherSuite& suite) {
  return suite.cipher.id != CipherId::Aes && suite.cipher.id != CipherId::ChaCha;
}

bool isSwitchedOff(const CipherSuite& suite, Version highest, const LogBase& log) {
  // The highest version decides: a range of TLS 1.0 to 1.2 keeps the GCM suites, while TLS 1.1
  // exact loses them. A GCM suite that passes must still pass the key exchange tests below.
  if (suite.cipher.mode == RecordMode::Gcm && (highest < Version::Tls12 || log.hasOption("TLS_NO_GCM")))
    return true;
  if (suite.keyExchange == KeyExchange::DheRsa) return log.hasOption("TLS_NO_DHE");
  return suite.isEcdhe() && !isEcdheAllowed(log);
}

// How a server ranks the default suites, lowest first: forward secrecy, then an AEAD cipher, and the weak
// ciphers last of all.
int serverRank(const CipherSuite* suite) {
  if (isWeak(*suite)) return 4;
  const bool isAead = suite->cipher.mode == RecordMode::Gcm || suite->cipher.mode == RecordMode::ChaChaPoly;
  // ECDHE with GCM gives 0, ECDHE without an AEAD cipher 1, RSA with GCM 2 and RSA without an AEAD
  // cipher 3.
  return (suite->keyExchange == KeyExchange::Rsa ? 2 : 0) + (isAead ? 0 : 1);
}

// The suites of one word come in table order, and a suite that is already listed keeps its earlier
// place. "AES128, AES" gives the 128-bit suites and then the 256-bit ones; the second AES row
// finds nothing new.
template <class Test>
void addSuites(SuiteList& list, Test qualifies) {
  for (const CipherSuite& suite : allCipherSuites()) {
    const auto isSame = [&](const CipherSuite* listed) { return listed->id == suite.id; };
    if (qualifies(suite) && std::ranges::none_of(list, isSame)) list.push_back(&suite);
  }
}

// False for a word that means nothing.
bool addSuitesOfKeyword(SuiteList& list, std::string_view word, Role role) {
  if (word.starts_with("TLS_")) {
    addSuites(list, [&](const CipherSuite& suite) { return suite.name == word; });
    return true;
  }
  // For a server this word falls through to the tables below, has no row there and is reported as
  // unknown.
  if (word == "GCM" && role == Role::Client) {
    addSuites(list, [](const CipherSuite& suite) { return suite.cipher.mode == RecordMode::Gcm; });
    return true;
  }

  bool known = std::ranges::count(keywordsWithoutSuites, word) != 0;
  for (const CipherKeyword& keyword : cipherKeywords) {
    if (keyword.word != word) continue;
    known = true;
    addSuites(list, [&](const CipherSuite& suite) {
      return suite.cipher.id == keyword.cipher && suite.cipher.keySize == keyword.keySize;
    });
  }
  return known;
}

SuiteList defaultSuites(bool withoutWeak, LogBase& log) {
  trace(withoutWeak ? "Using best-practices for TLS cipher suites."
                    : "Allowing all default SSL/TLS cipher suites.",
        log);

  SuiteList list;
  for (const CipherSuite& suite : allCipherSuites()) {
    if (!withoutWeak || !isWeak(suite)) list.push_back(&suite);
  }
  return list;
}

// The caller's words set the order of the result. "all" has its meaning only as the whole list: in
// "all, RC4" it is logged as unrecognized, and just the RC4 suites are added.
SuiteList namedSuites(std::string_view keywords, Role role, LogBase& log) {
  if (log.isVerbose()) log.logData("allowedTlsCiphers", keywords);

  SuiteList list;
  for (const std::string_view word : splitAndTrim(keywords, ',')) {
    if (!addSuitesOfKeyword(list, toUpperAscii(word), role)) log.logData("unrecognizedAllowedCipher", word);
  }
  return list;
}

}  // namespace

VersionRange protocolRange(SslProtocol protocol, LogBase& log) {
  const RangeRow* row = std::ranges::find(ranges, protocol, &RangeRow::protocol);
  // The fallback goes by position, so a row put before the first one would change what an unlisted
  // setting allows.
  if (row == std::end(ranges)) row = ranges;

  trace("tlsProtocol", row->description, log);
  log.setLastJsonString("tls.params.allowConnectionOnlyIfServerChooses", row->description);
  return row->range;
}

SuiteList allowedSuites(std::string_view keywords, Role role, Version highest, LogBase& log) {
  // RC4, DES and triple DES (RFC 7465, and 64-bit blocks) come only when "all" or their names ask for them.
  const bool withoutWeak = trimmed(keywords).empty() || (role == Role::Client && isBestPractices(keywords));
  SuiteList list =
      isDefaultCipherList(keywords) ? defaultSuites(withoutWeak, log) : namedSuites(keywords, role, log);
  // This also removes suites that the caller gave by their full names, and keeps the order of the
  // rest. The result can be empty, as when a list names only GCM suites and the highest version is
  // TLS 1.1.
  std::erase_if(list, [&](const CipherSuite* suite) { return isSwitchedOff(*suite, highest, log); });
  // The table keeps the order of the client's hello. A server chooses, and takes the strongest suite that
  // the client offers; a list of the caller's own keeps its order.
  if (role == Role::Server && isDefaultCipherList(keywords)) std::ranges::stable_sort(list, {}, serverRank);
  return list;
}

bool isEcdheAllowed(const LogBase& log) {
  return !log.hasOption("TLS_NO_ECDHE");
}

bool isDefaultCipherList(std::string_view keywords) {
  const std::string_view word = trimmed(keywords);
  return word.empty() || equalsIgnoreCase(word, "all") || isBestPractices(word);
}

bool isBestPractices(std::string_view keywords) {
  return equalsIgnoreCase(trimmed(keywords), "best-practices");
}

}  // namespace quorvan::tls
