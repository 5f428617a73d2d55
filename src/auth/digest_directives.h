#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hash/digest.h"

// What HTTP Digest and the SASL mechanism DIGEST-MD5 have in common.
namespace quorvan {

class LogBase;

// A list such as `Digest realm="a, b", qop=auth`.
struct DigestChallenge {
  struct Directive {
    std::string_view name;
    std::string value;
  };

  // A word that is not a directive names a scheme and starts a new challenge. The first challenge holds what
  // comes before any scheme. The results point into `text`.
  static std::vector<DigestChallenge> parseAll(std::string_view text);

  // The first value of that name, whatever its case; empty when there is none.
  std::string_view operator[](std::string_view name) const;

  // Whether the server does without integrity protection: it offers "auth", or names no qop at all.
  bool allowsPlainAuth() const;

  std::string_view scheme;
  std::vector<Directive> directives;
};

class DirectiveWriter {
public:
  explicit DirectiveWriter(std::string_view separator) : m_separator{separator} {}

  DirectiveWriter& bare(std::string_view name, std::string_view value);
  DirectiveWriter& quoted(std::string_view name, std::string_view value);

  // Fails when a value would break the line.
  std::optional<std::string> finish(LogBase& log) const;

private:
  std::string_view m_separator;
  std::string m_text;
};

// Every response is the first for its nonce.
inline constexpr std::string_view kFirstNonceCount = "00000001";
inline constexpr std::string_view kQopAuth = "auth";

// The MD5 of the parts with colons between them.
Digest md5OfJoined(std::initializer_list<std::string_view> parts);

// `preset`, or 16 random bytes in an encoding when that is empty.
std::optional<std::string> makeClientNonce(std::string_view preset, std::string_view encoding, LogBase& log);

// RFC 2617, section 3.2.2.1. Without a client nonce it is the form of RFC 2069, which has no qop.
std::string digestCalcResponse(const Digest& ha1, std::string_view nonce, std::string_view clientNonce,
                               std::string_view method, std::string_view uri);

}  // namespace quorvan
