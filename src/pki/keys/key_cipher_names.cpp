#include "pki/keys/key_cipher_names.h"

#include "core/ascii.h"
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
};

}  // namespace

const KeyCipherName* findKeyCipherName(std::string_view name, Kind kind) {
  const std::string_view given = trimmed(name);
  for (const KeyCipherName& row : names) {
    if (row.kind == kind && equalsIgnoreCase(row.name, given)) return &row;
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
  return text + ", in any case.";
}

}  // namespace quorvan
