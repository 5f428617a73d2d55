/*
 * Finds the table entry for a digest, by hash id or by OID, and gives null when the table has
 * none.
 */
#include "pki/cms/cms_digests.h"

#include <algorithm>

#include "crypto/hash/hash.h"

namespace quorvan {
namespace {

constexpr CmsDigest digests[] = {
    {HashId::Sha1, "sha1", "SHA1"},
    {HashId::Md5, "md5", "MD5"},
    {HashId::Md2, "md2", "MD2"},
    {HashId::Sha224, "sha224", "SHA224"},
    {HashId::Sha256, "sha256", "SHA256"},
    {HashId::Sha384, "sha384", "SHA384"},
    {HashId::Sha512, "sha512", "SHA512"},
    {HashId::Sha3_224, "sha3-224", "SHA3-224"},
    {HashId::Sha3_256, "sha3-256", "SHA3-256"},
    {HashId::Sha3_384, "sha3-384", "SHA3-384"},
    {HashId::Sha3_512, "sha3-512", "SHA3-512"},
};

}  // namespace

const CmsDigest* CmsDigest::find(HashId id) {
  const auto* found = std::ranges::find(digests, id, &CmsDigest::id);
  // Points into the constant table, so the caller must not free it.
  return found == std::end(digests) ? nullptr : found;
}

const CmsDigest* CmsDigest::findOid(std::string_view oid) {
  // The OID becomes a hash id first, so both lookups share one table.
  return find(_qvHash::hashIdFromOid(oid));
}

}  // namespace quorvan
