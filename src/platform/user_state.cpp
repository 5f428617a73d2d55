#include "platform/user_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/file_system.h"
#include "platform/host.h"

namespace quorvan::platform {
namespace {

// A relative path in the variable does not count.
std::string libraryDirectory(const char* variable, const char* belowHome) {
  const char* const base = std::getenv(variable);
  if (base && base[0] == '/') return std::string{base} + "/quorvan";

  const std::string home = homeDirectory();
  return home.empty() ? "" : home + belowHome + "/quorvan";
}

std::error_code writePrivateFile(const std::string& path, std::span<const uint8_t> content) {
  File file;
  if (auto error =
          file.open(path, {FileAccessMode::Write, FileDisposition::CreateOrTruncate, privateFilePermissions}))
    return error;
  if (auto error = file.write(content)) return error;
  return file.close();
}

}  // namespace

std::string configDirectory() {
  return libraryDirectory("XDG_CONFIG_HOME", "/.config");
}

std::string dataDirectory() {
  return libraryDirectory("XDG_DATA_HOME", "/.local/share");
}

std::string machineDirectory() {
  const char* const directory = std::getenv("QUORVAN_MACHINE_DIR");
  return directory && directory[0] == '/' ? directory : "/etc/quorvan";
}

std::string systemCaBundlePath() {
  static constexpr const char* usualPlaces[] = {
      "/etc/ssl/certs/ca-certificates.crt",  // Debian, Arch, Alpine
      "/etc/pki/tls/certs/ca-bundle.crt",    // Fedora, RHEL
      "/etc/ssl/ca-bundle.pem",              // SUSE
      "/etc/ssl/cert.pem",
  };
  for (const char* const path : usualPlaces) {
    if (access(path, R_OK) == 0) return path;
  }
  return {};
}

std::error_code createPrivateDirectories(const std::string& path) {
  if (!path.starts_with('/')) return std::make_error_code(std::errc::no_such_file_or_directory);

  for (size_t end = 0; end != std::string::npos;) {
    end = path.find('/', end + 1);
    if (mkdir(path.substr(0, end).c_str(), S_IRWXU) != 0 && errno != EEXIST)
      return {errno, std::generic_category()};
  }
  return {};
}

std::error_code writeStateFile(const std::string& path, std::span<const uint8_t> content) {
  static std::atomic<uint64_t> draftCount = 0;
  const std::string directory = path.substr(0, path.rfind('/'));
  const std::string draft =
      directory + "/.draft-" + std::to_string(getpid()) + '-' + std::to_string(draftCount++);

  std::error_code error = createPrivateDirectories(directory);
  if (!error) error = writePrivateFile(draft, content);
  if (!error) error = renamePath(draft, path, IfExists::Replace);
  if (error) unlink(draft.c_str());
  return error;
}

std::error_code readStateFile(const std::string& path, std::string& content) {
  File file;
  FileStatus status;
  if (auto error = file.open(path, {})) return error;
  if (auto error = file.status(status)) return error;

  content.resize(status.size);
  size_t count = 0;
  const std::error_code error =
      file.read({reinterpret_cast<uint8_t*>(content.data()), content.size()}, count);
  content.resize(count);
  return error;
}

}  // namespace quorvan::platform
