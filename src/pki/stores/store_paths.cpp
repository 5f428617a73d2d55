#include "pki/stores/store_paths.h"

#include "core/ascii.h"
#include "core/hex.h"
#include "core/split.h"
#include "platform/user_state.h"
#include "text/codecs/url_encode.h"

namespace quorvan {
namespace {

bool isControl(char c) {
  return static_cast<unsigned char>(c) < ' ' || c == '\x7F';
}

// Percent-encodes control characters, '%', those of `anywhere`, and those of `atStart` in the first place.
std::string escape(std::string_view text, std::string_view anywhere, std::string_view atStart) {
  std::string escaped;
  for (const char& c : text) {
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
  return path.append(folder).append(escape(name, "/", "."));
}

}  // namespace

std::string storeDirectory(StoreLocation location) {
  return location == StoreLocation::CurrentUser ? platform::dataDirectory() : platform::machineDirectory();
}

std::string certStorePath(StoreLocation location, std::string_view name) {
  return pathBelow(location, "/certs/", toUpperAscii(name));
}

std::string keyContainerPath(StoreLocation location, std::string_view name) {
  std::string path = pathBelow(location, "/keys/", name);
  return path.empty() ? path : path.append(storeFileSuffix);
}

std::string storeHeaderLine(std::string_view name, std::string_view value) {
  // Spaces at the ends would be trimmed away, and a run of hyphens could start a PEM block.
  const bool isPlain = trimmed(value) == value && !containsSubstring(value, "---");
  return std::string{name} + ": " + escape(value, isPlain ? "" : " -", "") + '\n';
}

std::optional<std::string> findStoreHeader(std::string_view preamble, std::string_view name) {
  for (const std::string_view line : splitLines(preamble)) {
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoreCase(trimmed(line.substr(0, colon)), name)) {
      return _qvUrlEncode::percentDecode(trimmed(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

}  // namespace quorvan
