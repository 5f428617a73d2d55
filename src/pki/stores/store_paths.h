#pragma once

// Where certificate stores and key containers lie. docs/certificates.md describes the layout.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

enum class StoreLocation { CurrentUser, LocalMachine };

inline constexpr std::string_view storeFileSuffix = ".pem";

// Empty for a user without a home.
std::string storeDirectory(StoreLocation location);

// Names may come from files, so they are escaped to be one component. An empty name has no path.
std::string certStorePath(StoreLocation location, std::string_view name);
std::string keyContainerPath(StoreLocation location, std::string_view name);

// The paths of a folder's PEM files, in the order of their names.
std::vector<std::string> listStoreFiles(const std::string& folder);
std::vector<std::string> listKeyContainers(StoreLocation location);

// The lines "Name: value" that come before a PEM block. Control characters and '%' are escaped.
std::string storeHeaderLine(std::string_view name, std::string_view value);
std::optional<std::string> findStoreHeader(std::string_view preamble, std::string_view name);

}  // namespace quorvan
