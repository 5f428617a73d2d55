#include "runtime/registry.h"

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/split.h"
#include "platform/file_system.h"
#include "platform/user_state.h"

namespace quorvan {
namespace {

using Root = RegistryKey::Root;

constexpr std::string_view internetSettings = "/Software/Microsoft/Windows/CurrentVersion/Internet Settings";

// A name cannot leave its folder or hide in it: one with a slash or a leading dot is refused.
bool isPlainName(std::string_view name) {
  return !name.empty() && !name.starts_with('.') && !containsAnyOf(name, {"/\0", 2});
}

std::optional<std::string> directoryOf(Root root, std::string_view path) {
  std::string directory = platform::configDirectory();
  if (directory.empty() || path.empty()) return std::nullopt;

  directory += root == Root::CurrentUser ? "/settings/user" : "/settings/machine";
  for (const std::string_view name : splitOnString(path, "/")) {
    if (!isPlainName(name)) return std::nullopt;
    directory.append("/").append(name);
  }
  return directory;
}

std::string productPath(std::string_view company, std::string_view product) {
  return join(TextPieces{"Software", company, product}, "/");
}

std::optional<std::string> readInternetSetting(std::string_view name, LogBase& log) {
  if (auto value = QV_Registry::readHkcuValue(internetSettings, name, log)) return value;
  return log.fail(
      std::string{"Failed to read registry: CURRENT_USER"}.append(internetSettings).append("/").append(name));
}

}  // namespace

std::optional<RegistryKey> RegistryKey::openPath(Root root, std::string_view path) {
  auto directory = directoryOf(root, path);
  platform::FileStatus status;
  if (!directory || platform::fileStatus(*directory, platform::Links::Follow, status)) return std::nullopt;
  if (status.kind != platform::FileKind::Directory) return std::nullopt;
  return RegistryKey{std::move(*directory)};
}

std::optional<RegistryKey> RegistryKey::openOrCreatePath(Root root, std::string_view path, LogBase& log) {
  if (const auto directory = directoryOf(root, path))
    log.logWindowsErrorCode(platform::createPrivateDirectories(*directory).value());
  return openPath(root, path);
}

std::optional<std::string> RegistryKey::queryValue(std::string_view name, LogBase& log) const {
  std::string text;
  const std::error_code error = isPlainName(name)
                                    ? platform::readStateFile(m_directory + '/' + std::string{name}, text)
                                    : std::make_error_code(std::errc::invalid_argument);
  if (error) {
    log.logData("RegistryQueryError", error.message());
    log.logData("ValueName", name);
    return std::nullopt;
  }
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

bool RegistryKey::setStringValue(std::string_view name, std::string_view text, LogBase& log) const {
  if (!isPlainName(name)) return log.fail("This cannot be the name of a setting.", "ValueName", name);

  const std::error_code error =
      platform::writeStateFile(m_directory + '/' + std::string{name}, asBytes(std::string{text} + '\n'));
  log.logWindowsErrorCode(error.value());
  return !error;
}

std::vector<StringPair> RegistryKey::enumStringValues(LogBase& log) const {
  std::vector<platform::DirectoryEntry> entries;
  if (platform::listDirectory(m_directory, entries)) log.logError("RegEnumValue failed.");

  std::vector<StringPair> values;
  for (const auto& [name, kind] : entries) {
    if (kind == platform::FileKind::Directory || !isPlainName(name)) continue;
    if (auto text = queryValue(name, log)) values.push_back({name, std::move(*text)});
  }
  return values;
}

std::optional<std::string> QV_Registry::readHkcuValue(std::string_view path, std::string_view name,
                                                      LogBase& log) {
  const auto key = RegistryKey::openPath(Root::CurrentUser, path);
  if (!key) return log.fail("Failed to open CURRENT USER key", "path", path);
  if (auto value = key->queryValue(name, log)) return value;
  return log.fail("Failed to get key value", "valueName", name);
}

std::optional<std::string> QV_Registry::readHklmValue(std::string_view path, std::string_view name,
                                                      LogBase& log) {
  const auto key = RegistryKey::openPath(Root::LocalMachine, path);
  return key ? key->queryValue(name, log) : std::nullopt;
}

bool QV_Registry::writeHklmValue(std::string_view path, std::string_view name, std::string_view text,
                                 LogBase& log) {
  const auto key = RegistryKey::openOrCreatePath(Root::LocalMachine, path, log);
  return key && key->setStringValue(name, text, log);
}

std::optional<std::string> QV_Registry::readProductValue(std::string_view company, std::string_view product,
                                                         std::string_view name, LogBase& log) {
  return readHklmValue(productPath(company, product), name, log);
}

bool QV_Registry::writeProductValue(std::string_view company, std::string_view product, std::string_view name,
                                    std::string_view text, LogBase& log) {
  const auto key = RegistryKey::openOrCreatePath(Root::LocalMachine, productPath(company, product), log);
  if (!key) return log.fail("Failed to open or create Quorvan product registry key", "product", product);
  return key->setStringValue(name, text, log);
}

std::optional<QV_Registry::ProxySetting> QV_Registry::getIEProxySetting(std::string_view protocol,
                                                                        LogBase& log) {
  const auto servers = readInternetSetting("ProxyServer", log);
  const auto enable = servers ? readInternetSetting("ProxyEnable", log) : std::nullopt;
  if (!enable) return std::nullopt;

  // Either one server for all protocols, or "http=host:port;https=host:port".
  const bool perProtocol = containsChar(*servers, '=');
  return ProxySetting{perProtocol ? std::string{getParamValue(*servers, protocol).value_or("")} : *servers,
                      enable == "1"};
}

}  // namespace quorvan
