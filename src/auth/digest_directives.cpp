#include "auth/digest_directives.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/log_base.h"
#include "core/split.h"
#include "crypto/hash/hasher.h"
#include "crypto/random/quorvan_rand.h"

namespace quorvan {
namespace {

constexpr size_t kClientNonceSize = 16;
constexpr std::string_view kSeparators = " \t\r\n,";

std::string_view takeUntilAnyOf(std::string_view& text, std::string_view ends) {
  const std::string_view taken = text.substr(0, text.find_first_of(ends));
  text.remove_prefix(taken.size());
  return taken;
}

// A token, or a quoted string without its quotes and escapes.
std::string takeValue(std::string_view& text) {
  if (!text.starts_with('"')) return std::string{takeUntilAnyOf(text, kSeparators)};

  std::string value;
  size_t at = 1;
  for (; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] == '\\' && at + 1 < text.size()) ++at;
    value += text[at];
  }
  text.remove_prefix(std::min(at + 1, text.size()));
  return value;
}

}  // namespace

std::vector<DigestChallenge> DigestChallenge::parseAll(std::string_view text) {
  std::vector<DigestChallenge> challenges(1);
  while (!(text = trimmedLeft(text, kSeparators)).empty()) {
    const std::string_view name = takeUntilAnyOf(text, " \t\r\n,=");
    text = trimmedLeft(text);

    if (text.starts_with('=')) {
      text = trimmedLeft(text.substr(1));
      challenges.back().directives.push_back({name, takeValue(text)});
    } else {
      challenges.emplace_back().scheme = name;
    }
  }
  return challenges;
}

std::string_view DigestChallenge::operator[](std::string_view name) const {
  for (const Directive& directive : directives) {
    if (equalsIgnoreCase(directive.name, name)) return directive.value;
  }
  return {};
}

bool DigestChallenge::allowsPlainAuth() const {
  const std::string_view offers = (*this)["qop"];
  const auto isAuth = [](std::string_view offer) { return equalsIgnoreCase(offer, kQopAuth); };
  return offers.empty() || std::ranges::any_of(splitAndTrim(offers, ','), isAuth);
}

DirectiveWriter& DirectiveWriter::bare(std::string_view name, std::string_view value) {
  if (!m_text.empty()) m_text += m_separator;
  m_text.append(name).append("=").append(value);
  return *this;
}

DirectiveWriter& DirectiveWriter::quoted(std::string_view name, std::string_view value) {
  bare(name, "\"");
  for (const char c : value) {
    if (c == '"' || c == '\\') m_text += '\\';
    m_text += c;
  }
  m_text += '"';
  return *this;
}

std::optional<std::string> DirectiveWriter::finish(LogBase& log) const {
  if (containsAnyOf(m_text, lineBreakChars))
    return log.fail("A value of the digest response contains a line break.");
  return m_text;
}

Digest md5OfJoined(std::initializer_list<std::string_view> parts) {
  Hasher hasher{HashId::Md5};
  std::string_view separator;
  for (const std::string_view part : parts) {
    hasher.update(separator).update(part);
    separator = ":";
  }

  const Digest digest = hasher.finish();
  hasher.wipe();
  return digest;
}

std::optional<std::string> makeClientNonce(std::string_view preset, std::string_view encoding, LogBase& log) {
  if (!preset.empty()) return std::string{preset};

  std::optional<std::string> nonce = QuorvanRand::randomEncoded(kClientNonceSize, encoding);
  if (!nonce) return log.fail("Failed to generate a random client nonce.");
  return nonce;
}

std::string digestCalcResponse(const Digest& ha1, std::string_view nonce, std::string_view clientNonce,
                               std::string_view method, std::string_view uri) {
  const std::string secret = toHexLower(ha1);
  const std::string ha2 = toHexLower(md5OfJoined({method, uri}));
  if (clientNonce.empty()) return toHexLower(md5OfJoined({secret, nonce, ha2}));
  return toHexLower(md5OfJoined({secret, nonce, kFirstNonceCount, clientNonce, kQopAuth, ha2}));
}

}  // namespace quorvan
