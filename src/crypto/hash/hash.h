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

  // Every name below goes through one table: the display and setting names of the rows ("SHA-256", "sha256",
  // "sha3-384", "RIPEMD160", "sha256-tree-hash"...) and "sha3", compared whole apart from case, blanks, '-',
  // '_' and the word "digest". A longer text that holds a name ("rsa-sha256", "sha512/256"), a NUL or the
  // empty name is none of them.

  // HashId::Unknown for a name that is not in the table; for names from a message, file or peer.
  static HashId hashIdFromNameStrict(std::string_view name);
  // SHA-1 for a name that is not in the table, for the few places whose format has that default.
  static HashId hashIdFromName(std::string_view name);

  // For a caller's choice: a name that is not in the table fails with "Unsupported hash algorithm.".
  static std::optional<HashId> hashIdNamed(std::string_view name, LogBase& log);

  // Only the names of digests that can be computed and sign: HashId::Unknown for HAVAL, SHA1_96, the tree
  // hashes and GOST as for a name that is not in the table. For the names that choose how a signature is
  // made or checked.
  static HashId hashIdFromWholeName(std::string_view name);

  // Dotted text; empty for an id without an OID.
  static std::string_view getHashOid(HashId id);
  static std::string_view hashOidFromName(std::string_view name) { return getHashOid(hashIdFromName(name)); }

  // HashId::Unknown unless the OID is that of a digest which can be computed.
  static HashId hashIdFromOid(std::string_view oid);
};

// The names of the `HashAlgorithm` properties, such as "sha256" and "sha3-256": the same table and rule as
// above; anything else is HashId::Unknown, which has the name "sha1".
HashId hashAlgNameToId(std::string_view name);
std::string_view hashAlgIdToName(HashId id);
// The micalg name of a digest in an S/MIME multipart/signed Content-Type (RFC 8551, section 3.4.3.2):
// "sha-256", "sha1", "md5".
std::string micalgName(HashId id);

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
