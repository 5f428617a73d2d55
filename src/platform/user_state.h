#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

// Where the library keeps what outlives the process, by the XDG base directory rules.
namespace quorvan::platform {

// These need not exist yet. They are empty for a user who has no home.
std::string configDirectory();
std::string dataDirectory();

// What all users share: $QUORVAN_MACHINE_DIR, or else /etc/quorvan.
std::string machineDirectory();

// The file of PEM certificates that the system trusts; empty if there is none.
std::string systemCaBundlePath();

// Creates what is missing of an absolute path, for the owner alone.
[[nodiscard]] std::error_code createPrivateDirectories(const std::string& path);

// Writes by rename, so that a reader finds either the old content or the new. Only the owner can read it.
[[nodiscard]] std::error_code writeStateFile(const std::string& path, std::span<const uint8_t> content);

[[nodiscard]] std::error_code readStateFile(const std::string& path, std::string& content);

}  // namespace quorvan::platform
