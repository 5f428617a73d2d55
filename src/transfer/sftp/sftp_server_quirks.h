// Servers that cannot take a transfer at full speed, known by their SSH identification line.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvan {

// How a download may press the server.
struct SftpReadLimits {
  uint32_t requestSize = 32 * 1024;  // bytes asked for by one READ
  uint32_t maxRequests = 64;         // READs outstanding at once
  bool readToEnd = false;            // the size the server gives is not to be trusted: read until EOF
  std::string_view note;             // the verbose line that names the server, or empty
};

// `cozServer`: the server announced the extension of the Co:Z server, or a path used its options.
SftpReadLimits sftpReadLimits(std::string_view serverIdentification, bool cozServer);

// The servers whose answer to a download's FSTAT cannot be used: their downloads by name read to the end.
bool sftpDownloadSkipsAttributes(std::string_view serverIdentification);

// The servers whose uploads must send one small write at a time.
bool sftpUploadsTreadLightly(std::string_view serverIdentification);

}  // namespace quorvan
