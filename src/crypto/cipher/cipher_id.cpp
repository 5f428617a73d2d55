#include "crypto/cipher/cipher_id.h"

#include <algorithm>

#include "core/ascii.h"
#include "crypto/hash/hash.h"

namespace quorvan {
namespace {

struct CipherEntry {
  CipherId id;
  std::string_view name;
  size_t blockSize;
};

constexpr CipherEntry ciphers[] = {
    {CipherId::Pki, "pki", 0},
    {CipherId::Aes, "aes", 16},
    {CipherId::OldBlowfish, "blowfish_old", 8},
    {CipherId::Twofish, "twofish", 16},
    {CipherId::None, "none", 1},
    {CipherId::Blowfish, "blowfish", 8},
    {CipherId::Des, "des", 8},
    {CipherId::Rc2, "rc2", 8},
    {CipherId::Arc4, "arc4", 1},
    {CipherId::Pbes1, "pbes1", 0},
    {CipherId::Pbes2, "pbes2", 0},
    {CipherId::ChaCha, "chacha", 1},
    {CipherId::RetiredBlowfish, "", 8},
    {CipherId::TripleDes, "", 8},
};

enum class Match { Whole, Start, Anywhere };

struct NameRule {
  std::string_view word;
  CipherId id;
  Match match = Match::Whole;

  bool accepts(std::string_view name) const {
    if (match == Match::Anywhere) return name.find(word) != name.npos;
    return match == Match::Start ? name.starts_with(word) : name == word;
  }
};

constexpr NameRule nameRules[] = {
    {"aes", CipherId::Aes},
    {"rijn", CipherId::Aes, Match::Start},
    {"rjin", CipherId::Aes, Match::Start},
    {"blowfish2", CipherId::Blowfish},
    {"pbes1", CipherId::Pbes1},
    {"pbes2", CipherId::Pbes2},
    {"twofish", CipherId::Twofish},
    {"des", CipherId::Des},
    {"3des", CipherId::Des},
    {"tripledes", CipherId::Des},
    {"tdes", CipherId::Des},
    {"rc2", CipherId::Rc2},
    {"chacha", CipherId::ChaCha, Match::Start},
    {"rc4", CipherId::Arc4, Match::Anywhere},
    {"arcfour", CipherId::Arc4, Match::Anywhere},
    {"pki", CipherId::Pki},
    {"none", CipherId::None},
    {"blowfish", CipherId::RetiredBlowfish},
    {"blowfish_old", CipherId::OldBlowfish},
};

struct ModeEntry {
  CipherMode mode;
  std::string_view name;
};

constexpr ModeEntry modes[] = {
    {CipherMode::Cbc, "cbc"}, {CipherMode::Ecb, "ecb"}, {CipherMode::Cfb, "cfb"},   {CipherMode::Ofb, "ofb"},
    {CipherMode::Ctr, "ctr"}, {CipherMode::Gcm, "gcm"}, {CipherMode::Aead, "aead"},
};

CipherEntry entryOf(CipherId id) {
  const auto entry = std::ranges::find(ciphers, id, &CipherEntry::id);
  return entry != std::end(ciphers) ? *entry : CipherEntry{};
}

}  // namespace

std::optional<CipherId> cipherAlgNameToId(std::string_view name) {
  const std::string plain = normalizeAlgorithmName(name);
  for (const NameRule& rule : nameRules) {
    if (rule.accepts(plain)) return rule.id;
  }
  return std::nullopt;
}

std::string cipherAlgNamesText() {
  return "The names are \"aes\", \"chacha20\", \"twofish\", \"blowfish2\", \"blowfish_old\", \"des\", "
         "\"3des\", "
         "\"tripledes\", \"tdes\", \"rc2\", \"arc4\", \"pbes1\", \"pbes2\", \"pki\", \"none\" and "
         "\"blowfish\", in any case "
         "and with or without '-'.";
}

std::string_view cipherAlgIdToName(CipherId id) {
  return entryOf(id).name;
}

size_t cipherBlockSize(CipherId id) {
  return entryOf(id).blockSize;
}

std::optional<CipherMode> cipherModeNamed(std::string_view name) {
  const std::string_view given = trimmed(name);
  for (const ModeEntry& entry : modes) {
    if (equalsIgnoreCase(entry.name, given)) return entry.mode;
  }
  return std::nullopt;
}

std::string_view cipherModeName(CipherMode mode) {
  const auto entry = std::ranges::find(modes, mode, &ModeEntry::mode);
  return entry != std::end(modes) ? entry->name : "ecb";
}

std::string cipherModeNamesText() {
  std::string text = "The names are";
  const char* separator = " ";
  for (const ModeEntry& entry : modes) {
    text.append(separator).append(1, '"').append(entry.name).append(1, '"');
    separator = ", ";
  }
  return text + ", in any case.";
}

}  // namespace quorvan
