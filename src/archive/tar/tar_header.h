#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace quorvan {

class LogBase;

inline constexpr size_t tarBlockSize = 512;
using TarBlock = std::array<uint8_t, tarBlockSize>;

// The zeros that follow `size` bytes of data.
constexpr size_t tarPadding(uint64_t size) {
  return (tarBlockSize - size % tarBlockSize) % tarBlockSize;
}

namespace tarType {
constexpr char file = '0';
constexpr char symlink = '2';
constexpr char charDevice = '3';
constexpr char blockDevice = '4';
constexpr char directory = '5';
constexpr char fifo = '6';
constexpr char paxRecords = 'x';
constexpr char paxGlobalRecords = 'g';
constexpr char gnuLongName = 'L';
constexpr char gnuLongLink = 'K';
}  // namespace tarType

// The header of an entry (POSIX.1-2017, "pax", ustar Interchange Format). Texts are the archive's bytes.
struct TarHeader {
  static constexpr size_t maxNameSize = 100;
  static constexpr size_t maxPrefixSize = 155;

  static std::optional<TarHeader> parseBlock(const TarBlock& block, LogBase& log);
  // Cuts texts to the size of their fields.
  TarBlock toBlock(bool gnuForm) const;

  // The labelled fields of a block, each in quoted-printable.
  static std::string dumpFields(const TarBlock& block);
  // `extraText` is the data of a long-name or PAX header.
  // Fails, appending nothing, where a name is not text in the charset.
  bool appendXmlEntry(std::string& listing, std::string_view extraText, std::string_view charset,
                      LogBase& log) const;

  bool isDirectory() const;
  // Whether it describes other entries rather than a file.
  bool isMetadata() const;

  std::string name;
  std::string prefix;
  std::string fullPath;
  std::string linkName;
  std::string userName;
  std::string groupName;
  std::string magic;
  std::string version;
  uint64_t size = 0;
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mtime = 0;
  uint32_t atime = 0;  // only from a PAX record
  char typeFlag = tarType::file;
  // Of a device entry: the device that it stands for.
  uint32_t deviceMajor = 0;
  uint32_t deviceMinor = 0;
  // Set by PAX records, whose values are UTF-8 whatever the archive's charset, unless their header
  // declares them bytes (hdrcharset=BINARY).
  bool pathInUtf8 = false;
  bool linkNameInUtf8 = false;
  bool recordsInUtf8 = true;  // of a PAX header
};

// A stored name as text: strictly in a named charset other than UTF-8, where a name that is not text in it
// fails; under UTF-8 (or a name that is not known) as it stands. A name of a PAX record (`inUtf8`) is
// strictly UTF-8, whatever the charset.
std::optional<std::string> tarNameText(std::string_view stored, std::string_view charset, LogBase& log,
                                       bool inUtf8 = false);

}  // namespace quorvan
