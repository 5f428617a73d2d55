/*
 * Maps the names of stores and key containers to paths below the directory of the user or the
 * machine, and maps file names back to container names. It also writes and reads the "name: value"
 * lines that stand before PEM blocks. Both rest on the same percent-encoding, which can be undone
 * because '%' itself is encoded. An empty path means that the name or the directory is missing, so
 * callers must test for it.
 */
#include "pki/stores/store_paths.h"

#include "core/ascii.h"
#include "core/hex.h"
#include "core/split.h"
#include "files/fs/file_sys.h"
#include "platform/file_system.h"
#include "platform/user_state.h"
#include "text/codecs/url_encode.h"

namespace quorvan {
namespace {

// The cast matters where `char` is signed: bytes from 0x80 up, as in UTF-8 text, would be negative
// there and count as control characters.
bool isControl(char c) {
  return static_cast<unsigned char>(c) < ' ' || c == '\x7F';
}

// Percent-encodes control characters, '%', those of `anywhere`, and those of `atStart` in the first place.
std::string escape(std::string_view text, std::string_view anywhere, std::string_view atStart) {
  std::string escaped;
  for (const char& c : text) {
    // `escaped` is empty only at the first character, since each one adds something. Encoding '%'
    // keeps decoding exact: "50%" becomes "50%25" and not something that reads as another name.
    if (isControl(c) || c == '%' || containsChar(anywhere, c) ||
        (escaped.empty() && containsChar(atStart, c))) {
      escaped += '%';
      appendHex(escaped, asBytes({&c, 1}));
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string pathBelow(StoreLocation location, std::string_view folder, std::string_view name) {
  std::string path = storeDirectory(location);
  if (path.empty() || name.empty()) return {};
  // With '/' encoded, a name stays a single path component, and with a leading '.' encoded, ".."
  // cannot mean the parent folder.
  return path.append(folder).append(escape(name, "/", "."));
}

}  // namespace

std::string storeDirectory(StoreLocation location) {
  return location == StoreLocation::CurrentUser ? platform::dataDirectory() : platform::machineDirectory();
}

// Store names are put in upper case, so "my" and "MY" share one path. Key container names keep
// their case.
std::string certStorePath(StoreLocation location, std::string_view name) {
  return pathBelow(location, "/certs/", toUpperAscii(name));
}

std::string keyContainerPath(StoreLocation location, std::string_view name) {
  std::string path = pathBelow(location, "/keys/", name);
  // An empty path stays empty; with the suffix added, callers could no longer recognise the
  // failure.
  return path.empty() ? path : path.append(storeFileSuffix);
}

std::vector<std::string> listStoreFiles(const std::string& folder) {
  std::vector<platform::DirectoryEntry> entries;
  // A folder that cannot be listed, such as one that does not exist, counts as having no files.
  if (platform::listDirectory(folder, entries)) return {};

  std::vector<std::string> files;
  for (const auto& entry : entries) {
    if (!entry.name.ends_with(storeFileSuffix)) continue;
    std::string file = folder + '/' + entry.name;
    const auto status = FileSys::getStatus(file);
    if (status && status->kind == platform::FileKind::Regular) files.push_back(std::move(file));
  }
  return files;
}

std::vector<std::string> listKeyContainers(StoreLocation location) {
  std::vector<std::string> names;
  for (std::string_view file : listStoreFiles(storeDirectory(location) + "/keys")) {
    file.remove_prefix(file.rfind('/') + 1);
    // Cannot cut too much, because `listStoreFiles` returns only names that end with the suffix.
    file.remove_suffix(storeFileSuffix.size());
    names.push_back(_qvUrlEncode::percentDecode(file));
  }
  return names;
}

std::string storeHeaderLine(std::string_view name, std::string_view value) {
  // Spaces at the ends would be trimmed away, and a run of hyphens could start a PEM block.
  const bool isPlain = trimmed(value) == value && !containsSubstring(value, "---");
  // A plain value still has its control characters and '%' encoded, so a line break inside it
  // cannot start a second header. Otherwise every space and hyphen is encoded as well: " a b"
  // becomes "%20a%20b".
  return std::string{name} + ": " + escape(value, isPlain ? "" : " -", "") + '\n';
}

std::optional<std::string> findStoreHeader(std::string_view preamble, std::string_view name) {
  for (const std::string_view line : splitLines(preamble)) {
    const size_t colon = line.find(':');
    // The first line with the name wins, and only its first colon separates: "Name: a:b" gives
    // "a:b". The value is trimmed before it is decoded, so encoded spaces at its ends survive.
    if (colon != std::string_view::npos && equalsIgnoreCase(trimmed(line.substr(0, colon)), name)) {
      return _qvUrlEncode::percentDecode(trimmed(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

}  // namespace quorvan
