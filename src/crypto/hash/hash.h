#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/hash/digest.h"
#include "crypto/hash/hash_id.h"

namespace quorvan {

class _qvDataSource;
class DataBuffer;
class LogBase;
class ProgressMonitor;

// The registry of hash algorithms: whole-message digests, names and OIDs by id. Hasher takes a message in
// pieces.
struct _qvHash {
  // Every form fails, with no output, for an id that has no digest. The Db forms append.
  static std::optional<Digest> doHash(ByteView data, HashId id);
  static std::optional<Digest> doHashBufferSet(std::initializer_list<ByteView> pieces, HashId id);
  [[nodiscard]] static bool doHashToDb(ByteView data, HashId id, DataBuffer& out);

  // Reads the source to its end, with progress and abort. `copyTo`, when given, receives the same bytes.
  static std::optional<Digest> hashDataSource(_qvDataSource& source, HashId id, DataBuffer* copyTo,
                                              ProgressMonitor* monitor, LogBase& log);

  static bool hasDigest(HashId id);
  static size_t hashLen(HashId id);
  static size_t blockSize(HashId id);

  // "SHA-256", and "SHA256".
  static std::string_view hashName(HashId id);
  static std::string hashNameNoDash(HashId id);
  static void logHashAlg(HashId id, LogBase& log);

  // Both match by substring, so "rsa-sha256" is SHA-256. An unknown name is HashId::Unknown to the strict
  // form, which is the one for names from a message, file or peer; the other gives SHA-1.
  static HashId hashIdFromNameStrict(std::string_view name);
  static HashId hashIdFromName(std::string_view name);

  // The strict form for a caller's choice: an unknown name fails with "Unsupported hash algorithm.".
  static std::optional<HashId> hashIdNamed(std::string_view name, LogBase& log);

  // The whole name of a digest that can be computed, apart from case, blanks, '-', '_' and the word
  // "digest": "SHA-256", "sha3-384", "RIPEMD160". Anything else, "sha512/256" or "rsa-sha256", is
  // HashId::Unknown. For the names that choose how a signature is made or checked.
  static HashId hashIdFromWholeName(std::string_view name);

  // Dotted text; empty for an id without an OID.
  static std::string_view getHashOid(HashId id);
  static std::string_view hashOidFromName(std::string_view name) { return getHashOid(hashIdFromName(name)); }

  // HashId::Unknown unless the OID is that of a digest which can be computed.
  static HashId hashIdFromOid(std::string_view oid);
};

// The names of the `HashAlgorithm` properties, such as "sha256" and "sha3-256". These match whole, apart from
// case and hyphens; anything else is HashId::Unknown, which has the name "sha1".
HashId hashAlgNameToId(std::string_view name);
std::string_view hashAlgIdToName(HashId id);

// The digest of a `HashAlgorithm` name, or a failure "Unsupported hash algorithm.".
std::optional<HashId> hashSettingNamed(std::string_view name, LogBase& log);

// The value of a `HashAlgorithm` property. A name that is none of the above is kept as it was written, so
// that it reads back so, and fails the next operation that needs the digest, rather than hashing with
// another.
class HashSetting {
public:
  explicit HashSetting(HashId id) : m_id{id} {}

  void set(std::string_view name);
  std::string name() const;
  // The digest, or a failure "Unsupported hash algorithm.".
  std::optional<HashId> id(LogBase& log) const;
  // HashId::Unknown for a name that is not known.
  HashId knownId() const { return m_id; }

private:
  HashId m_id;
  std::string m_unknownName;
};

// Trimmed, in lower case and without hyphens: the form in which properties compare algorithm names.
std::string normalizeAlgorithmName(std::string_view name);

// For protocols that fix their digest.
Digest md4(ByteView data);
Digest md5(ByteView data);
Digest sha1(ByteView data);
Digest sha256(ByteView data);
Digest sha384(ByteView data);
Digest sha512(ByteView data);

// MD4 of the UTF-16LE form of a UTF-8 password, as NTLM stores it.
Digest hashNtPassword(std::string_view password);

// The 8-byte fold of an MD4, MD5 or SHA-1 digest for one-time passwords (RFC 2289, appendix A).
Digest foldForOneTimePassword(const Digest& digest);

}  // namespace quorvan
