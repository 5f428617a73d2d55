// The names and OIDs of the hash algorithms.
#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "crypto/hash/hash.h"
#include "crypto/hash/registry.h"

namespace quorvan {
namespace {

// A name has the id of the first rule whose words it all contains, so longer names come before their
// prefixes.
struct NameRule {
  HashId id;
  std::string_view words[3];

  bool matches(std::string_view name) const {
    return std::ranges::all_of(words, [&](std::string_view word) { return name.find(word) != name.npos; });
  }
};

constexpr NameRule substringRules[] = {
    {HashId::Sha1_96, {"sha196"}},
    {HashId::Sha1, {"sha1"}},
    {HashId::Sha384, {"sha384"}},
    {HashId::Sha3_256, {"sha3", "256"}},
    {HashId::Sha3_384, {"sha3", "384"}},
    {HashId::Sha3_512, {"sha3", "512"}},
    {HashId::Sha3_224, {"sha3", "224"}},
    {HashId::Sha3_256, {"sha3"}},
    {HashId::Sha256TreeCombine, {"sha256", "tree", "combine"}},
    {HashId::Sha256Tree, {"sha256", "tree"}},
    {HashId::Sha256, {"sha256"}},
    {HashId::Sha512, {"sha512"}},
    {HashId::Sha224, {"sha224"}},
    {HashId::Ripemd128, {"ripemd128"}},
    {HashId::Ripemd160, {"ripemd160"}},
    {HashId::Ripemd256, {"ripemd256"}},
    {HashId::Ripemd320, {"ripemd320"}},
    {HashId::Md5, {"md5"}},
    {HashId::Md2, {"md2"}},
    {HashId::Md4, {"md4"}},
    {HashId::Gost, {"gost"}},
};

// What a `HashAlgorithm` property accepts besides the whole names.
constexpr NameRule settingRules[] = {
    {HashId::Sha3_256, {"sha3", "256"}},
    {HashId::Sha3_384, {"sha3", "384"}},
    {HashId::Sha3_512, {"sha3", "512"}},
    {HashId::Sha3_224, {"sha3", "224"}},
    {HashId::Sha3_256, {"sha3"}},
    {HashId::Gost, {"gost"}},
    {HashId::Sha256Tree, {"sha256treehash"}},
    {HashId::Sha256TreeCombine, {"sha256treecombine"}},
};

// Rows whose digest is another's, cut or put to another use: no signature is made with them.
constexpr HashId derivedDigests[] = {HashId::Haval, HashId::Sha1_96, HashId::Sha256Tree,
                                     HashId::Sha256TreeCombine};

HashId firstMatch(std::span<const NameRule> rules, std::string_view name, HashId otherwise) {
  const auto rule = std::ranges::find_if(rules, [&](const NameRule& each) { return each.matches(name); });
  return rule == rules.end() ? otherwise : rule->id;
}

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

// Lower case, without blanks, '-', '_' and the word "digest": "SHA-256" and "sha256 digest" are "sha256".
std::string plainHashName(std::string_view name) {
  std::string plain = normalizeAlgorithmName(name);
  removeAnyOf(plain, " \t_");
  replaceAllOccurrences(plain, "digest", "");
  return plain;
}

}  // namespace

HashId _qvHash::hashIdFromNameStrict(std::string_view name) {
  return firstMatch(substringRules, plainHashName(name), HashId::Unknown);
}

HashId _qvHash::hashIdFromWholeName(std::string_view name) {
  const std::string plain = plainHashName(name);
  if (plain.empty()) return HashId::Unknown;
  for (const HashEntry& entry : hashEntries()) {
    if (!entry.algorithm || std::ranges::find(derivedDigests, entry.id) != std::end(derivedDigests)) continue;
    if (plain == plainHashName(entry.displayName) || plain == plainHashName(entry.settingName))
      return entry.id;
  }
  return plain == "sha3" ? HashId::Sha3_256 : HashId::Unknown;
}

HashId _qvHash::hashIdFromName(std::string_view name) {
  const HashId id = hashIdFromNameStrict(name);
  return id == HashId::Unknown ? HashId::Sha1 : id;
}

std::optional<HashId> _qvHash::hashIdNamed(std::string_view name, LogBase& log) {
  const HashId id = hashIdFromNameStrict(name);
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
  const std::string plain = normalizeAlgorithmName(name);
  for (const HashEntry& entry : hashEntries()) {
    if (!plain.empty() && entry.settingName == plain) return entry.id;
  }
  return firstMatch(settingRules, plain, HashId::Unknown);
}

std::string_view hashAlgIdToName(HashId id) {
  const std::string_view name = hashEntry(id).settingName;
  return name.empty() ? "sha1" : name;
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
