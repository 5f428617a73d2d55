#include "archive/tar/tar_writer.h"

#include <algorithm>

#include "core/log_base.h"
#include "files/io/file_source.h"
#include "platform/file_system.h"

namespace quorvan {
namespace {

using platform::FileKind;
using platform::SpecialKind;

constexpr size_t maxNameSize = TarHeader::maxNameSize;
constexpr size_t maxUstarPathSize = 255;

bool isScript(std::string_view path) {
  constexpr std::array endings{".sh", ".csh", ".bash", ".bsh"};
  return std::ranges::any_of(endings, [&](std::string_view ending) { return path.ends_with(ending); });
}

// The length in front of a record counts its own digits.
std::string paxRecord(std::string_view keyword, std::string_view value) {
  const std::string rest = ' ' + std::string{keyword} + '=' + std::string{value} + '\n';
  size_t length = rest.size();
  while (std::to_string(length).size() + rest.size() != length) ++length;
  return std::to_string(length) + rest;
}

}  // namespace

bool TarWriter::add(std::string_view localPath, const platform::FileStatus& status,
                    std::string_view pathInTar) {
  // A socket has nothing that an archive could keep or make again: it is left out, as tar programs leave
  // it. A name of another kind that the system does not tell has no entry either, rather than one of
  // another kind.
  if (status.kind == FileKind::Other &&
      (status.special == SpecialKind::Socket || status.special == SpecialKind::None)) {
    m_log.logInfo(status.special == SpecialKind::Socket
                      ? "A socket is not archived: it is left out."
                      : "A file of an unknown kind is not archived: it is left out.");
    m_log.logData("localPath", localPath);
    return true;
  }
  TarHeader header = describe(pathInTar, status);
  // A FIFO or a device is archived as what it is, without data: it is not opened, so that the write does
  // not wait for a writer at a FIFO, nor read a device.
  if (status.kind == FileKind::Other) {
    m_log.logInfo("A FIFO or a device is archived as such, without data.");
    m_log.logData("localPath", localPath);
  }
  if (status.kind == FileKind::Symlink &&
      !succeeded(platform::readSymlink(localPath, header.linkName), m_log)) {
    return false;
  }
  if (status.kind != FileKind::Regular) {
    if (!writeHeaders(header)) return m_log.fail("Failed to write TAR header.");
    return true;
  }
  // The header gives the data's length, so the length is measured first: the size that the system gives is
  // wrong for some files (those of /proc say 0), which would be stored empty.
  _qvFileDataSource file;
  // The file was looked at before; what stands at its name now must still be one.
  if (!file.openDataSourceFile(localPath, m_log)) {
    return m_log.fail("Failed to open source file for TAR archive.", "fullPath", localPath);
  }
  // A change since the file was looked at is a change while the archive reads it.
  if (file.getSize() != status.size) return m_log.fail("The file changed its size while it was read.");
  const std::optional<uint64_t> size = file.measureSize(m_log);
  if (!size) return m_log.fail("Failed to read source file for TAR archive.", "fullPath", localPath);
  header.size = *size;
  if (!writeHeaders(header)) return m_log.fail("Failed to write TAR header.");
  return copyFileDataToTar(file, header.size);
}

bool TarWriter::finish() {
  return writeZeros(tarBlockSize) && writeZeros(tarBlockSize) && m_output.flush();
}

TarHeader TarWriter::describe(std::string_view pathInTar, const platform::FileStatus& status) const {
  TarHeader header;
  header.name = pathInTar;
  header.mode = isScript(pathInTar) ? m_settings.scriptFileMode : m_settings.fileMode;
  header.uid = m_settings.userId;
  header.gid = m_settings.groupId;
  header.mtime = static_cast<uint32_t>(status.modified);
  header.userName = m_settings.userName;
  header.groupName = m_settings.groupName;

  if (status.kind == FileKind::Regular) header.size = status.size;
  if (status.kind == FileKind::Symlink) header.typeFlag = tarType::symlink;
  if (status.special == SpecialKind::Fifo) header.typeFlag = tarType::fifo;
  if (status.special == SpecialKind::CharDevice || status.special == SpecialKind::BlockDevice) {
    header.typeFlag = status.special == SpecialKind::CharDevice ? tarType::charDevice : tarType::blockDevice;
    header.deviceMajor = status.deviceMajor;
    header.deviceMinor = status.deviceMinor;
  }
  if (status.kind == FileKind::Directory) {
    header.typeFlag = tarType::directory;
    header.mode = m_settings.dirMode;
    if (!header.name.ends_with('/')) header.name += '/';
  }
  return header;
}

// The header of an entry, after those that hold what is too long for it.
bool TarWriter::writeHeaders(TarHeader header) {
  const TarFormat format = m_settings.format;
  const bool isLongName = header.name.size() > maxNameSize;
  const bool isLongLink = header.linkName.size() > maxNameSize;

  if (format == TarFormat::Pax) {
    if ((isLongName || isLongLink) && !writePaxHeader(header)) return false;
  } else {
    if (isLongLink && !writeGnuLongLinkHeader(tarType::gnuLongLink, header.linkName)) return false;

    const bool splits = format == TarFormat::Ustar && header.name.size() <= maxUstarPathSize;
    if (isLongName && splits && !splitUstarPath(header)) return false;
    if (isLongName && !splits && !writeGnuLongLinkHeader(tarType::gnuLongName, header.name)) return false;
  }
  return m_output.writeBytes(header.toBlock(format == TarFormat::Gnu), m_io, m_log);
}

bool TarWriter::writeGnuLongLinkHeader(char typeFlag, std::string_view text) {
  TarHeader header;
  header.name = "././@LongLink";
  header.typeFlag = typeFlag;
  header.userName = m_settings.userName;
  header.groupName = m_settings.groupName;
  return writeMetadata(header, std::string{text} + '\0', true);
}

bool TarWriter::writePaxHeader(const TarHeader& entry) {
  TarHeader header;
  header.name = entry.name;
  header.typeFlag = tarType::paxRecords;
  header.mode = entry.isDirectory() ? m_settings.dirMode : m_settings.fileMode;
  header.uid = entry.uid;
  header.gid = entry.gid;
  header.mtime = entry.mtime;

  std::string records;
  if (entry.name.size() > maxNameSize) records += paxRecord("path", entry.name);
  if (entry.linkName.size() > maxNameSize) records += paxRecord("linkpath", entry.linkName);
  return writeMetadata(header, records, false);
}

bool TarWriter::writeMetadata(TarHeader header, std::string_view data, bool gnuForm) {
  header.size = data.size();
  return m_output.writeBytes(header.toBlock(gnuForm), m_io, m_log) &&
         m_output.writeString(data, m_io, m_log) && writeZeros(tarPadding(data.size()));
}

bool TarWriter::splitUstarPath(TarHeader& header) {
  const size_t slash = header.name.find('/', header.name.size() - maxNameSize - 1);
  if (slash > TarHeader::maxPrefixSize) {
    return m_log.fail(
        "Max lengths for ustar format are 100 bytes for the filename and 155 bytes for the prefix.",
        "filePathTooLong", header.name);
  }
  header.prefix = header.name.substr(0, slash);
  header.name.erase(0, slash + 1);
  return true;
}

bool TarWriter::copyFileDataToTar(_qvFileDataSource& file, uint64_t size) {
  file.setProgressMode(true);
  if (!file.copyNToOutput(m_output, size, m_io, m_log))
    return m_log.fail("Failed to copy file contents to TAR.");
  if (!file.keptItsSize(size, m_log)) return false;
  return writeZeros(tarPadding(size));
}

bool TarWriter::writeZeros(size_t count) {
  static constexpr TarBlock zeros{};
  return m_output.writeBytes(ByteView{zeros}.first(count), m_io, m_log);
}

}  // namespace quorvan
