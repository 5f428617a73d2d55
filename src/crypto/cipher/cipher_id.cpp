/*
 * Translates between the ids, names and block sizes of ciphers, and between modes and their names,
 * by searching constant tables. Ciphers have two tables: one is searched by id for a single name
 * and block size, the other by name and allows several spellings of one id. The functions keep no
 * state.
 */
#include "crypto/cipher/cipher_id.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/name_table.h"

namespace quorvan {
namespace {

struct CipherEntry {
  CipherId id;
  std::string_view name;
  size_t blockSize;
};

// A name from here need not lead back to its id: Blowfish gives "blowfish", which cipherNames maps
// to RetiredBlowfish, while "blowfish2" selects Blowfish. Likewise TripleDes gives "des", which
// reads back as Des.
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
    {CipherId::TripleDes, "des", 8},
};

// Rows may share an id, as "arc4", "rc4" and "arcfour" do, but a name must occur once to have one
// meaning.
struct CipherName {
  std::string_view name;
  CipherId id;
};

// Each name is taken whole, so that no name holding another's ("aes-rc4") selects a cipher it does not say.
// "des" leaves single or triple DES to the key length; the names of triple DES always mean it.
constexpr CipherName cipherNames[] = {
    {"aes", CipherId::Aes},
    {"rijndael", CipherId::Aes},
    {"chacha20", CipherId::ChaCha},
    {"chacha", CipherId::ChaCha},
    {"twofish", CipherId::Twofish},
    {"blowfish2", CipherId::Blowfish},
    {"blowfish_old", CipherId::OldBlowfish},
    {"des", CipherId::Des},
    {"3des", CipherId::TripleDes},
    {"tripledes", CipherId::TripleDes},
    {"tdes", CipherId::TripleDes},
    {"rc2", CipherId::Rc2},
    {"arc4", CipherId::Arc4},
    {"rc4", CipherId::Arc4},
    {"arcfour", CipherId::Arc4},
    {"pbes1", CipherId::Pbes1},
    {"pbes2", CipherId::Pbes2},
    {"pki", CipherId::Pki},
    {"none", CipherId::None},
    {"blowfish", CipherId::RetiredBlowfish},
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
  // An id without a row, such as AesKeyWrap, gets an empty name and block size 0.
  return entry != std::end(ciphers) ? *entry : CipherEntry{};
}

}  // namespace

std::optional<CipherId> cipherAlgNameToId(std::string_view name) {
  return namedIn(cipherNames, name, &CipherName::id);
}

std::string cipherAlgNamesText() {
  return namesTextOf(cipherNames);
}

std::string_view cipherAlgIdToName(CipherId id) {
  // The entry is a temporary, but its name views a string literal, so the result stays valid.
  return entryOf(id).name;
}

size_t cipherBlockSize(CipherId id) {
  return entryOf(id).blockSize;
}

std::optional<CipherMode> cipherModeNamed(std::string_view name) {
  return namedIn(modes, name, &ModeEntry::mode);
}

std::string_view cipherModeName(CipherMode mode) {
  const auto entry = std::ranges::find(modes, mode, &ModeEntry::mode);
  // Each named CipherMode has a row, so the fallback is reached only by a number cast to the enum,
  // such as 4.
  return entry != std::end(modes) ? entry->name : "ecb";
}

std::string cipherModeNamesText() {
  return namesTextOf(modes);
}

}  // namespace quorvan
