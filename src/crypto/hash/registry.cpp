/*
 * Holds the constant table that ties each hash id to its names, result length, algorithm, OID and
 * abort text, and hands out either one row or the whole table. Lookup uses the number of the id as
 * an index, without comparing the id stored in the row, so a row out of place would silently give
 * the wrong hash. The table has static storage, so references and spans into it stay valid while
 * the program runs.
 */
#include "crypto/hash/registry.h"

#include "crypto/hash/algorithms.h"

namespace quorvan {
namespace {

// Shared by full SHA-1 and its 96-bit form, which run the same algorithm and differ in length: 20
// bytes against 12.
constexpr std::string_view sha1Aborted = "Digest SHA1 aborted by application";
constexpr std::string_view sha3Aborted = "SHA3 aborted by application";
constexpr std::string_view treeAborted = "SHA256 tree hash aborted by application";

// In the order of the ids.
constexpr HashEntry entries[] = {
    {HashId::Unknown, "None", "", 16, nullptr, "", ""},
    {HashId::Sha1, "SHA-1", "sha1", 20, &_qvSha1, "1.3.14.3.2.26", sha1Aborted},
    {HashId::Sha384, "SHA-384", "sha384", 48, &_qvSha2::sha384, "2.16.840.1.101.3.4.2.2",
     "SHA-384 aborted by application"},
    {HashId::Sha512, "SHA-512", "sha512", 64, &_qvSha2::sha512, "2.16.840.1.101.3.4.2.3",
     "SHA-512 aborted by application"},
    {HashId::Md2, "MD2", "md2", 16, &_qvMd2, "1.2.840.113549.2.2", "Digest MD2 aborted by application"},
    {HashId::Md5, "MD5", "md5", 16, &_qvMd5, "1.2.840.113549.2.5", "Digest MD5 aborted by application"},
    // Stored MACs made under the name "haval" depend on this being SHA-1.
    {HashId::Haval, "HAVAL", "haval", 16, &_qvSha1, "", "Haval hash aborted by application"},
    {HashId::Sha256, "SHA-256", "sha256", 32, &_qvSha2::sha256, "2.16.840.1.101.3.4.2.1",
     "SHA-256 aborted by application"},
    {HashId::Md4, "MD4", "md4", 16, &_qvMd4, "", "MD4 aborted by application"},
    {HashId::Ripemd128, "RIPEMD128", "ripemd128", 16, &Ripemd128, "", "RIPEMD128 aborted by application"},
    {HashId::Ripemd160, "RIPEMD160", "ripemd160", 20, &Ripemd160, "1.3.36.3.2.1",
     "RIPEMD160 aborted by application"},
    {HashId::Ripemd256, "RIPEMD256", "ripemd256", 32, &Ripemd256, "", "RIPEMD256 aborted by application"},
    {HashId::Ripemd320, "RIPEMD320", "ripemd320", 40, &Ripemd320, "", "RIPEMD320 aborted by application"},
    {HashId::Gost, "GOST", "GOST R 34.11-94", 16, nullptr, "1.2.643.2.2.9", ""},
    {HashId::None, "None", "", 16, nullptr, "", ""},
    {HashId::Sha1_96, "SHA1_96", "", 12, &_qvSha1, "", sha1Aborted},
    {HashId::SslShaMd5, "ssl_shamd5", "", 16, nullptr, "", ""},
    {HashId::Sha256Tree, "SHA256-TREE-HASH", "sha256-tree-hash", 32, &_qvSha2::sha256, "", treeAborted},
    {HashId::Sha256TreeCombine, "SHA256-TREE-COMBINE", "sha256-tree-combine", 32, &_qvSha2::sha256, "",
     treeAborted},
    {HashId::Sha3_224, "SHA3-224", "sha3-224", 28, &_qvSha3::sha224, "2.16.840.1.101.3.4.2.7", sha3Aborted},
    {HashId::Sha3_256, "SHA3-256", "sha3-256", 32, &_qvSha3::sha256, "2.16.840.1.101.3.4.2.8", sha3Aborted},
    {HashId::Sha3_384, "SHA3-384", "sha3-384", 48, &_qvSha3::sha384, "2.16.840.1.101.3.4.2.9", sha3Aborted},
    {HashId::Sha3_512, "SHA3-512", "sha3-512", 64, &_qvSha3::sha512, "2.16.840.1.101.3.4.2.10", sha3Aborted},
    {HashId::Sha224, "SHA-224", "sha224", 28, &_qvSha2::sha224, "2.16.840.1.101.3.4.2.4",
     "SHA-224 aborted by application"},
};

}  // namespace

// The length of a row can be smaller than the digest size of its algorithm, so callers that want
// the row's result must cut to it, as Hmac does.
const HashEntry& hashEntry(HashId id) {
  const auto index = static_cast<size_t>(id);
  // With 24 rows, ids 0 to 23 find their own row and 24 falls back to row 0. A negative number
  // turns into a huge index and takes the same way.
  return entries[index < std::size(entries) ? index : 0];
}

// The span includes the rows with a null algorithm, and names in it are not unique: two rows
// display "None", and several have an empty setting name.
std::span<const HashEntry> hashEntries() {
  return entries;
}

}  // namespace quorvan
