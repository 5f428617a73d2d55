/*
 * Reads a Windows shortcut and keeps five of its texts, skipping the rest. ShellLinkParser moves
 * one ByteReader forward through header, id list, link info, strings and extra data, so the reads
 * must stay in this order. Failures are not handled where they happen: the reader stays failed,
 * and parse asks once at the end. m_step then holds the field at which it went wrong, for the log.
 */
#include "files/fs/shell_link.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/byte_reader.h"
#include "core/log_base.h"
#include "core/utf8.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"

namespace quorvan {
namespace {

constexpr uint64_t maxFileSize = 100'000;
// The size field of 4 bytes, the class id of 16, the flags of 4 and the 52 bytes of restOfHeader
// add up to 76.
constexpr uint32_t headerSize = 76;
constexpr int maxExtraBlocks = 500;

constexpr uint32_t hasLinkTargetIdList = 0x1;
constexpr uint32_t hasLinkInfo = 0x2;

// The numbers by which the log names the field that could not be read.
enum Step { HeaderSize = 1, LinkClsid, LinkFlags, IdListSize = 12, BlockSize, ItemContent, LinkInfoSize };

struct SkippedField {
  int step;
  size_t size;
};

// Attributes, three times, file size, icon index, show command, and the hot key with ten reserved bytes.
constexpr SkippedField restOfHeader[] = {{5, 4}, {6, 8}, {7, 8}, {8, 8}, {9, 4}, {10, 4}, {11, 4}, {12, 12}};

struct StringField {
  uint32_t flag;
  int step;
  std::string ShellLink::*text;
};

// In the order of the file, which the loop in parse relies on. Each text takes two steps, its
// length and its characters, so the first has 16 and 17.
constexpr StringField stringFields[] = {{0x4, 16, &ShellLink::name},
                                        {0x8, 18, &ShellLink::relativePath},
                                        {0x10, 20, &ShellLink::workingDirectory},
                                        {0x20, 22, &ShellLink::arguments},
                                        {0x40, 24, &ShellLink::iconLocation}};

class ShellLinkParser {
public:
  explicit ShellLinkParser(ByteView bytes) : m_in{bytes} {}

  std::optional<ShellLink> parse(LogBase& log) {
    const uint32_t flags = readHeader();
    if (flags & hasLinkTargetIdList) skipIdList();
    if (flags & hasLinkInfo) skipBlock(at(LinkInfoSize).u32le(), sizeof(uint32_t), LinkInfoSize);

    ShellLink link;
    for (const StringField& field : stringFields) {
      if (flags & field.flag) link.*field.text = readString(field.step);
    }
    skipExtraData();

    if (m_in.ok()) return link;
    log.logDataLong("failPoint", m_step);
    return std::nullopt;
  }

private:
  // The reader, for the field that `step` names. The first step that fails is the one remembered.
  ByteReader& at(int step) {
    // After a failure the step no longer changes, even though later reads are still asked for.
    if (m_in.ok()) m_step = step;
    return m_in;
  }

  uint32_t readHeader() {
    if (at(HeaderSize).u32le() != headerSize) m_in.fail();
    at(LinkClsid).skip(16);
    const uint32_t flags = at(LinkFlags).u32le();
    for (const SkippedField& field : restOfHeader) at(field.step).skip(field.size);
    return flags;
  }

  // A size counts its own field.
  void skipBlock(uint32_t size, size_t sizeFieldSize, int step) {
    // Without this test the subtraction below would wrap around to a huge size. A block of size 20
    // with a 4-byte size field skips 16.
    if (size < sizeFieldSize) return m_in.fail();
    at(step).skip(size - sizeFieldSize);
  }

  void skipIdList() {
    const size_t listSize = at(IdListSize).u16le();
    // Taken after the list's own size field, which the list size does not count. An item size of
    // zero ends the list as well.
    const size_t end = m_in.position() + listSize;
    while (m_in.ok() && m_in.position() < end) {
      const uint16_t size = at(BlockSize).u16le();
      if (size == 0) return;
      skipBlock(size, sizeof size, ItemContent);
    }
  }

  std::string readString(int step) {
    const size_t count = at(step).u16le();
    // The count is in UTF-16 units, so a count of 3 means 6 bytes.
    ByteReader units{at(step + 1).bytes(count * 2)};

    std::u16string text;
    while (!units.atEnd()) text += static_cast<char16_t>(units.u16le());
    return utf16ToUtf8(text);
  }

  void skipExtraData() {
    // Reaching the limit ends the loop without failing the parse.
    for (int block = 0; block < maxExtraBlocks; ++block) {
      const uint32_t size = at(BlockSize).u32le();
      if (size == 0) return;
      skipBlock(size, sizeof size, BlockSize);
    }
  }

  ByteReader m_in;
  int m_step = 0;
};

std::string withSlashes(std::string path) {
  std::ranges::replace(path, '\\', '/');
  return path;
}

}  // namespace

std::optional<ShellLink> ShellLink::parse(ByteView bytes, LogBase& log) {
  return ShellLinkParser{bytes}.parse(log);
}

std::optional<ShellLink> ShellLink::load(std::string_view givenPath, LogBase& log) {
  std::string path{trimmedRight(givenPath)};
  if (!hasExtension(path)) path += ".lnk";

  // Checked before reading, so that an oversized file is not brought into memory; one of exactly
  // 100,000 bytes still passes.
  const std::optional<platform::FileStatus> status = FileSys::getStatus(path);
  if (!status || status->kind != platform::FileKind::Regular || status->size > maxFileSize)
    return std::nullopt;

  const std::optional<DataBuffer> bytes = FileSys::readEntireFile(path, log);
  return bytes ? parse(*bytes, log) : std::nullopt;
}

std::string ShellLink::target() const {
  const std::string path =
      _qvFilePath::combineDirAndPath(withSlashes(workingDirectory), withSlashes(relativePath));
  return path.empty() ? path : _qvFilePath::canonicalizePath(path);
}

}  // namespace quorvan
