/*
 * Keeps the chosen provider, key container, keyset and algorithms, and converts most of them to
 * and from a line of fields separated by commas. The algorithms are pointers into the constant
 * table behind `findAlgorithm`, so settings can be copied freely and nothing has to be released.
 * Setters and the reading of a serialized line share `setProviderName` and `select`, which change
 * a setting only once the name is recognised.
 */
#include "pki/stores/cls_csp.h"

#include "core/ascii.h"
#include "core/split.h"
#include "platform/host.h"
#include "runtime/method_frame.h"

namespace quorvan {
namespace {

using Use = CryptoAlg::Use;

// The fields of the serialized form. Those between count the algorithms of each use.
enum Field : size_t {
  ProviderField = 0,
  ContainerField = 1,
  EncryptionField = 6,
  HashField = 7,
  VersionField = 8
};

constexpr std::string_view serializedVersion = "3";
constexpr std::string_view noAlgorithm = "*";

// An unknown name leaves `selection` as it was and gives 0. That result is unambiguous, because
// every algorithm in the table has a size above 0.
int select(const CryptoAlg*& selection, Use use, std::string_view name, LogBase& log) {
  const CryptoAlg* algorithm = findAlgorithm(use, name);
  if (algorithm) selection = algorithm;

  const int numBits = algorithm ? algorithm->numBits : 0;
  log.logData("targetAlg", name);
  log.logDataLong("numBits", numBits);
  return numBits;
}

}  // namespace

ClsCsp::ClsCsp() {
  m_settings.keyContainerName = platform::getUserName();
}

ClsCsp::Settings ClsCsp::getSettings() const {
  CritSecExitor lock{*this};
  return m_settings;
}

void ClsCsp::put_KeyContainerName(const XString& name) {
  CritSecExitor lock{*this};
  m_settings.keyContainerName = name.getUtf8();
}

void ClsCsp::put_MachineKeyset(bool isMachine) {
  CritSecExitor lock{*this};
  m_settings.keyset = isMachine ? StoreLocation::LocalMachine : StoreLocation::CurrentUser;
}

// Both checks come before the first assignment, so a refused name changes nothing. The defaults
// fill only what is still null: a choice of AES 256 survives a change of provider.
bool ClsCsp::setProviderName(std::string_view name, LogBase& log) {
  log.logData("providerName", name);
  if (name.empty()) return log.fail("Empty provider name");
  // Tests whether there is a type, not its value: the key storage provider has type 0 and is
  // accepted.
  if (!providerTypeForName(name)) return log.fail("Failed to acquire CSP (1)");

  m_settings.providerName = name;
  if (!m_settings.hash) m_settings.hash = findAlgorithm(Use::Hash, "SHA-1");
  if (!m_settings.encryption) m_settings.encryption = findAlgorithm(Use::Encryption, "RC2");
  return true;
}

bool ClsCsp::SetProviderName(const XString& name) {
  MethodFrame call{*this, "ProviderName"};
  return call.finish(setProviderName(name, call.log()));
}

int ClsCsp::SetEncryptAlgorithm(const XString& name) {
  MethodFrame call{*this, "SetEncryptAlgorithm"};
  return call.finish(select(m_settings.encryption, Use::Encryption, name, call.log()));
}

int ClsCsp::SetHashAlgorithm(const XString& name) {
  MethodFrame call{*this, "SetHashAlgorithm"};
  return call.finish(select(m_settings.hash, Use::Hash, name, call.log()));
}

std::vector<std::string> ClsCsp::GetKeyContainerNames() {
  MethodFrame call{*this, "GetKeyContainerNames"};
  auto names = listKeyContainers(m_settings.keyset);
  call.log().logDataLong("numContainers", std::ssize(names));
  return names;
}

// With the present table and the default algorithms, a line reads
// "provider,container,8,7,1,1,RC2,SHA-1,3": 8 ciphers, 7 hashes, one key exchange and one
// signature algorithm. The order of the uses and of the fields must agree with `Field`. The keyset
// is not written.
XString ClsCsp::Serialize() const {
  const Settings settings = getSettings();
  std::vector<std::string> fields{settings.providerName, settings.keyContainerName};
  for (const Use use : {Use::Encryption, Use::Hash, Use::KeyExchange, Use::Signature}) {
    fields.push_back(std::to_string(getAlgorithms(use).size()));
  }
  for (const CryptoAlg* algorithm : {settings.encryption, settings.hash}) {
    fields.emplace_back(algorithm ? algorithm->name : noAlgorithm);
  }
  fields.emplace_back(serializedVersion);
  return join(fields, ",");
}

bool ClsCsp::SetFromSerialized(const XString& text) {
  MethodFrame call{*this, "SetFromSerialized"};
  const TextPieces fields = split(trimmed(text), ',');
  // The line needs at least nine fields, as `VersionField` is index 8. This check is what allows
  // the indexing below.
  if (fields.size() <= VersionField) return call.fail("The serialized settings lack fields.");
  // The provider comes first because it is the last thing that can be refused: if it is, no
  // setting has changed.
  if (!setProviderName(fields[ProviderField], call.log())) return call.fail();

  m_settings.keyContainerName = fields[ContainerField];
  // `setProviderName` has already filled in missing algorithms, so a name that is not found here
  // leaves the earlier choice or the default, and the call still succeeds.
  select(m_settings.encryption, Use::Encryption, fields[EncryptionField], call.log());
  select(m_settings.hash, Use::Hash, fields[HashField], call.log());
  return call.finish(true);
}

}  // namespace quorvan
