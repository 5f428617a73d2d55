// The names and OIDs of the hash algorithms.
#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/registry.h"

namespace quorvan {
namespace {

// Rows whose digest is another's, cut or put to another use: no signature is made with them.
constexpr HashId derivedDigests[] = {HashId::Haval, HashId::Sha1_96, HashId::Sha256Tree,
                                     HashId::Sha256TreeCombine};

}  // namespace

std::string normalizeAlgorithmName(std::string_view name) {
  std::string withoutHyphens{name};
  std::erase(withoutHyphens, '-');
  return toLowerAscii(trimmed(withoutHyphens));
}

std::string_view _qvHash::hashName(HashId id) {
  return hashEntry(id).displayName;
}

std::string _qvHash::hashNameNoDash(HashId id) {
  std::string name{hashName(id)};
  std::erase(name, '-');
  return name;
}

void _qvHash::logHashAlg(HashId id, LogBase& log) {
  log.logData("hashAlg", hashName(id));
}

namespace {

// Lower case, without blanks, '-', '_' and the word "digest": "SHA-256" and "sha256 digest" are "sha256". A
// NUL stays, so a name that holds one is no name of the table; nor is one that holds a CR or LF anywhere,
// which is not trimmed away: a setting so given keeps its text, and each call that would use it fails.
std::string plainHashName(std::string_view name) {
  if (containsAnyOf(name, "\r\n")) return {};
  std::string plain = normalizeAlgorithmName(name);
  removeAnyOf(plain, " \t_");
  replaceAllOccurrences(plain, "digest", "");
  return plain;
}

// The one table of hash names: the display and setting names of every row, compared whole in their plain
// form, and "sha3" for SHA3-256. Nothing is matched inside a longer name, so "sha512/256", "sha256foo" and
// "hmac-sha256" name nothing. HAVAL is a name only to the settings, whose owner computes it with its own
// parameters; the registry's row of that id is not HAVAL.
HashId hashIdOfName(std::string_view name, bool setting = false) {
  const std::string plain = plainHashName(name);
  if (plain.empty()) return HashId::Unknown;
  if (plain == "sha3") return HashId::Sha3_256;
  // The table's names hold no "digest", so their plain form needs no copy.
  const auto samePlain = [&](std::string_view tableName) {
    size_t at = 0;
    for (const char c : tableName) {
      if (c == '-' || c == ' ' || c == '_') continue;
      if (at == plain.size() || plain[at] != toLowerAscii(c)) return false;
      ++at;
    }
    return at == plain.size();
  };
  for (const HashEntry& entry : hashEntries()) {
    if (entry.id == HashId::Unknown || entry.id == HashId::None || (entry.id == HashId::Haval && !setting))
      continue;
    if (samePlain(entry.displayName) || samePlain(entry.settingName)) return entry.id;
  }
  return HashId::Unknown;
}

}  // namespace

HashId _qvHash::hashIdFromNameStrict(std::string_view name) {
  return hashIdOfName(name);
}

HashId _qvHash::hashIdFromWholeName(std::string_view name) {
  const HashId id = hashIdOfName(name);
  if (!hashEntry(id).algorithm || std::ranges::find(derivedDigests, id) != std::end(derivedDigests))
    return HashId::Unknown;
  return id;
}

HashId _qvHash::hashIdFromName(std::string_view name) {
  const HashId id = hashIdOfName(name);
  return id == HashId::Unknown ? HashId::Sha1 : id;
}

std::optional<HashId> _qvHash::hashIdNamed(std::string_view name, LogBase& log) {
  const HashId id = hashIdOfName(name);
  if (id == HashId::Unknown) return log.fail("Unsupported hash algorithm.", "hashAlgorithm", name);
  return id;
}

std::string_view _qvHash::getHashOid(HashId id) {
  return hashEntry(id).oid;
}

HashId _qvHash::hashIdFromOid(std::string_view oid) {
  for (const HashEntry& entry : hashEntries()) {
    if (!oid.empty() && entry.oid == oid && entry.algorithm) return entry.id;
  }
  return HashId::Unknown;
}

HashId hashAlgNameToId(std::string_view name) {
  return hashIdOfName(name, true);
}

std::string_view hashAlgIdToName(HashId id) {
  const std::string_view name = hashEntry(id).settingName;
  return name.empty() ? "sha1" : name;
}

std::string micalgName(HashId id) {
  if (id == HashId::Sha1) return "sha1";
  if (id == HashId::Md5) return "md5";
  return toLowerAscii(_qvHash::hashName(id));
}

std::optional<HashId> hashSettingNamed(std::string_view name, LogBase& log) {
  const HashId id = hashAlgNameToId(name);
  if (id == HashId::Unknown) return log.fail("Unsupported hash algorithm.", "hashAlgorithm", name);
  return id;
}

void HashSetting::set(std::string_view name) {
  m_id = hashAlgNameToId(name);
  m_unknownName = m_id == HashId::Unknown ? std::string{name} : std::string{};
}

std::string HashSetting::name() const {
  return m_id == HashId::Unknown ? m_unknownName : std::string{hashAlgIdToName(m_id)};
}

std::optional<HashId> HashSetting::id(LogBase& log) const {
  if (m_id == HashId::Unknown) return hashSettingNamed(m_unknownName, log);
  return m_id;
}

}  // namespace quorvan
