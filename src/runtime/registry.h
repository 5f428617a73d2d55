#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_pair.h"

namespace quorvan {

class LogBase;

// A key of the settings store: a folder below the library's configuration directory, with one text file for
// each value. Names are matched exactly.
class RegistryKey {
public:
  enum class Root { CurrentUser, LocalMachine };

  // '/' separates the components of a path.
  static std::optional<RegistryKey> openPath(Root root, std::string_view path);
  static std::optional<RegistryKey> openOrCreatePath(Root root, std::string_view path, LogBase& log);

  // A line break at the end of the file, as an editor leaves it, is no part of the value.
  std::optional<std::string> queryValue(std::string_view name, LogBase& log) const;
  [[nodiscard]] bool setStringValue(std::string_view name, std::string_view text, LogBase& log) const;
  std::vector<StringPair> enumStringValues(LogBase& log) const;

  const std::string& getDirectory() const { return m_directory; }

private:
  explicit RegistryKey(std::string directory) : m_directory{std::move(directory)} {}

  std::string m_directory;
};

// The settings that the library itself reads and writes.
struct QV_Registry {
  struct ProxySetting {
    std::string server;
    bool enabled = false;
  };

  static std::optional<std::string> readHkcuValue(std::string_view path, std::string_view name, LogBase& log);
  static std::optional<std::string> readHklmValue(std::string_view path, std::string_view name, LogBase& log);
  [[nodiscard]] static bool writeHklmValue(std::string_view path, std::string_view name,
                                           std::string_view text, LogBase& log);

  // Under the machine's key Software/company/product.
  static std::optional<std::string> readProductValue(std::string_view company, std::string_view product,
                                                     std::string_view name, LogBase& log);
  [[nodiscard]] static bool writeProductValue(std::string_view company, std::string_view product,
                                              std::string_view name, std::string_view text, LogBase& log);

  // The user's proxy for "http" or "https".
  static std::optional<ProxySetting> getIEProxySetting(std::string_view protocol, LogBase& log);
};

}  // namespace quorvan
