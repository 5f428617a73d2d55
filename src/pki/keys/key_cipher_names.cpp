/*
 * Maps the names that callers give for ciphers, PFX schemes and PRFs to OIDs, through one table
 * that is searched by kind. The same table supplies the text that lists the accepted names, so a
 * new row changes both the lookup and the message.
 */
#include "pki/keys/key_cipher_names.h"

#include "core/ascii.h"
#include "core/string_ops.h"
#include "pki/asn1/oids.h"

namespace quorvan {
namespace {

using Kind = KeyCipherName::Kind;

// Each spelling that the references give, and those of OpenSSL's options and PEM headers.
constexpr KeyCipherName names[] = {
    {"aes128", Kind::Cipher, oids::aes128Cbc},
    {"aes-128", Kind::Cipher, oids::aes128Cbc},
    {"aes128-cbc", Kind::Cipher, oids::aes128Cbc},
    {"aes-128-cbc", Kind::Cipher, oids::aes128Cbc},
    {"aes192", Kind::Cipher, oids::aes192Cbc},
    {"aes-192", Kind::Cipher, oids::aes192Cbc},
    {"aes192-cbc", Kind::Cipher, oids::aes192Cbc},
    {"aes-192-cbc", Kind::Cipher, oids::aes192Cbc},
    {"aes256", Kind::Cipher, oids::aes256Cbc},
    {"aes-256", Kind::Cipher, oids::aes256Cbc},
    {"aes256-cbc", Kind::Cipher, oids::aes256Cbc},
    {"aes-256-cbc", Kind::Cipher, oids::aes256Cbc},
    {"3des", Kind::Cipher, oids::desEde3Cbc},
    {"des3", Kind::Cipher, oids::desEde3Cbc},
    {"3des-cbc", Kind::Cipher, oids::desEde3Cbc},
    {"des-ede3-cbc", Kind::Cipher, oids::desEde3Cbc},
    {"pbeWithSHAAnd3_KeyTripleDES_CBC", Kind::PfxScheme, oids::pbeWithShaAnd3KeyTripleDes},
    {"pbeWithSHAAnd3-KeyTripleDES-CBC", Kind::PfxScheme, oids::pbeWithShaAnd3KeyTripleDes},
    {"pbes2", Kind::PfxScheme, oids::pbes2},
    // The PRFs that PBES2 is written with. HMAC-MD5 and the bare digests' OIDs, which some files carry, are
    // only read.
    {"hmacWithSha1", Kind::Prf, oids::hmacWithSha1},
    {"hmacSha1", Kind::Prf, oids::hmacWithSha1},
    {"sha1", Kind::Prf, oids::hmacWithSha1},
    {"hmacWithSha224", Kind::Prf, oids::hmacWithSha224},
    {"hmacSha224", Kind::Prf, oids::hmacWithSha224},
    {"sha224", Kind::Prf, oids::hmacWithSha224},
    {"hmacWithSha256", Kind::Prf, oids::hmacWithSha256},
    {"hmacSha256", Kind::Prf, oids::hmacWithSha256},
    {"sha256", Kind::Prf, oids::hmacWithSha256},
    {"hmacWithSha384", Kind::Prf, oids::hmacWithSha384},
    {"hmacSha384", Kind::Prf, oids::hmacWithSha384},
    {"sha384", Kind::Prf, oids::hmacWithSha384},
    {"hmacWithSha512", Kind::Prf, oids::hmacWithSha512},
    {"hmacSha512", Kind::Prf, oids::hmacWithSha512},
    {"sha512", Kind::Prf, oids::hmacWithSha512},
};

// Ciphers and schemes must match a row's spelling apart from case, which is why "aes128" and
// "aes-128" have separate rows. For a PRF the '-' and '_' are removed from the given name only:
// "HMAC-SHA-256" becomes "HMACSHA256" and matches "hmacSha256". A PRF row must therefore be
// spelled without them.
bool matches(const KeyCipherName& row, std::string_view given) {
  if (row.kind != Kind::Prf) return equalsIgnoreCase(row.name, given);
  if (given == row.oid) return true;
  std::string compact{given};
  removeAnyOf(compact, "-_");
  return equalsIgnoreCase(row.name, compact);
}

}  // namespace

// Only rows of the wanted kind count, so "pbes2" asked for as a cipher gives null. The pointer
// leads into the constant table and stays valid; the caller does not own it.
const KeyCipherName* findKeyCipherName(std::string_view name, Kind kind) {
  const std::string_view given = trimmed(name);
  for (const KeyCipherName& row : names) {
    if (row.kind == kind && matches(row, given)) return &row;
  }
  return nullptr;
}

std::string keyCipherNamesText(Kind kind) {
  std::string text = "The names are";
  const char* separator = " ";
  for (const KeyCipherName& row : names) {
    if (row.kind != kind) continue;
    text.append(separator).append(1, '"').append(row.name).append(1, '"');
    separator = ", ";
  }
  if (kind != Kind::Prf) return text + ", in any case.";

  text += ", in any case, with or without '-' and '_', or the OIDs";
  separator = " ";
  std::string_view last;
  for (const KeyCipherName& row : names) {
    // Only the previous OID is remembered, so rows that share one must stay next to each other.
    // The three SHA-1 rows then give their OID once.
    if (row.kind != kind || row.oid == last) continue;
    text.append(separator).append(row.oid);
    last = row.oid;
    separator = ", ";
  }
  return text + ".";
}

}  // namespace quorvan
