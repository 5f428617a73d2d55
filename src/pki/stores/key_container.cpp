/*
 * Keeps each private key in a PEM file whose path is worked out once, from location and name.
 * Storing puts a header line before the PEM block if the key must not be exported, and loading
 * turns the text before the block back into that policy. The two sides must agree on the header,
 * as nothing else records the policy.
 */
#include "pki/stores/key_container.h"

#include "core/ascii.h"
#include "files/fs/file_sys.h"
#include "pki/asn1/pem_coder.h"
#include "pki/keys/key_files.h"
#include "pki/keys/public_key.h"
#include "platform/user_state.h"

namespace quorvan {
namespace {

constexpr std::string_view exportableHeader = "Exportable";

// A policy that cannot be understood forbids the export.
bool allowsExport(std::string_view preamble) {
  // `store` writes no header for an exportable key, so a preamble that never mentions the word
  // allows the export. Once it is mentioned, only a readable "yes" will do: "Exportable no",
  // without a colon, yields no header value and so forbids it.
  if (!containsSubstringNoCase(preamble, exportableHeader)) return true;
  return equalsIgnoreCase(findStoreHeader(preamble, exportableHeader).value_or(""), "yes");
}

}  // namespace

void MsKeyProvInfo::msPrivateKeyInfo(LogBase& log) const {
  log.logData("keyName", keyContainer);
  log.logData("storageProvider", provider);
  log.logDataBool("machineKeyset", location == StoreLocation::LocalMachine);
  log.logDataBool("keyExchange", keySpec == KeySpec::KeyExchange);
}

KeyContainer::KeyContainer(StoreLocation location, std::string_view name)
    : m_location{location}, m_path{keyContainerPath(location, name)} {}

bool KeyContainer::exists() const {
  return FileSys::getStatus(m_path).has_value();
}

std::optional<StoredKey> KeyContainer::load(LogBase& log) const {
  const auto text = readKeyFile(m_path, log);
  if (!text) return log.fail("Unable to acquire private key.");

  const auto block = PemCoder::firstBlock(text->text(), log);
  _qvPublicKey key;
  // The order is needed: the block must exist before it is dereferenced, and the key must be
  // loaded before it can be asked whether it is private. The last test turns away a file that
  // holds just a public key.
  if (!block || !key.loadPemBlock(*block, {}, log) || !key.isPrivateKey()) {
    return log.fail("The key container does not hold a private key.");
  }
  return StoredKey{std::make_shared<const _qvPublicKey>(std::move(key)), allowsExport(block->preamble)};
}

bool KeyContainer::store(const _qvPublicKey& key, bool exportable, LogBase& log) const {
  // `keyContainerPath` gives an empty path when the name or the directory is missing; it has to be
  // caught before anything is written.
  if (m_path.empty()) return log.fail("The key container has no name, or the user no home directory.");
  auto pem = key.toPrivateKeyPem(PrivateKeyForm::Pkcs8, log);
  if (!pem) return false;

  DataBuffer content = DataBuffer::secure();
  if (!exportable) content.appendStr(storeHeaderLine(exportableHeader, "no"));
  content.appendStr(*pem);
  // The PEM text is now in the secure buffer, so the plain string that carried the private key is
  // overwritten and does not linger in freed memory.
  secureWipe(pem->data(), pem->size());

  // Only the folder of keys is private: the machine's certificates beside it are for all users.
  if (!FileSys::ensureDir(storeDirectory(m_location), log)) return false;
  if (const auto error = platform::writeStateFile(m_path, content)) {
    log.logWindowsErrorCode(error.value());
    return log.fail("Failed to write the key container.", "path", m_path);
  }
  return true;
}

bool KeyContainer::remove(LogBase& log) const {
  return FileSys::deleteFile(m_path, log);
}

}  // namespace quorvan
