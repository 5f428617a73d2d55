#include "basics/cls_file_access.h"

#include <algorithm>

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "files/fs/file_sys.h"
#include "files/io/data_source.h"
#include "files/io/file_source.h"
#include "runtime/method_frame.h"
#include "text/convert/code_page.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/received_text.h"
#include "text/strings/text_bytes.h"

namespace quorvan {

using platform::FileAccessMode;
using platform::FileDisposition;
using platform::SeekOrigin;

namespace {

// `FileOpenError` is an OpenError, or this.
constexpr int tooManyOpenFiles = 7;

std::optional<platform::OpenOptions> optionsOf(uint32_t access, int disposition) {
  constexpr uint32_t genericRead = 0x80000000;
  constexpr uint32_t genericWrite = 0x40000000;
  constexpr uint32_t genericAll = 0x10000000;
  constexpr FileDisposition fromOne[] = {FileDisposition::CreateNew, FileDisposition::CreateOrTruncate,
                                         FileDisposition::OpenExisting, FileDisposition::OpenOrCreate,
                                         FileDisposition::TruncateExisting};
  if (disposition < 1 || disposition > std::ssize(fromOne)) return std::nullopt;

  platform::OpenOptions options{FileAccessMode::Read, fromOne[disposition - 1]};
  if (access & (genericWrite | genericAll)) {
    options.access = access & (genericRead | genericAll) ? FileAccessMode::ReadWrite : FileAccessMode::Write;
  } else if (options.disposition == FileDisposition::TruncateExisting) {
    return std::nullopt;
  }
  return options;
}

std::optional<std::string> markerBytes(std::string_view text, std::string_view charset, LogBase& log) {
  const std::optional<DataBuffer> bytes = ClsBase::stringToCharsetBytes(charset, text, log);
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::string{bytes->text()};
}

// A start tag without attributes also finds the same tag with some.
std::optional<FragmentMarkers> markersOf(std::string_view begin, std::string_view end,
                                         std::string_view charset, int codePage, LogBase& log) {
  const bool isXmlTag = begin.starts_with('<') && begin.ends_with('>');
  if (log.isVerbose()) log.logDataLong("isXmlTag", isXmlTag);

  FragmentMarkers markers;
  std::string form{begin};
  for (const char last : isXmlTag ? "> \t\r\n" : begin.substr(begin.size() - 1)) {
    form.back() = last;
    std::optional<std::string> bytes = markerBytes(form, charset, log);
    if (!bytes) return log.fail("Failed to convert beginMarker to desired charset.");
    markers.beginnings.push_back(std::move(*bytes));
  }

  std::optional<std::string> endBytes = markerBytes(end, charset, log);
  if (!endBytes) return log.fail("Failed to convert endMarker to desired charset.");

  markers.end = std::move(*endBytes);
  markers.unitSize = codepage::unitSize(codePage);
  if (ReceivedTextOrder::searchesCharacters(codePage)) {
    for (const char last : isXmlTag ? "> \t\r\n" : begin.substr(begin.size() - 1)) {
      form.back() = last;
      markers.beginningTexts.push_back(form);
    }
    markers.endText = end;
    markers.codePage = codePage;
  }
  return markers;
}

}  // namespace

XString ClsFileAccess::get_CurrentDir() {
  return FileSys::getCurrentDir();
}

XString ClsFileAccess::get_FileOpenErrorMsg() const {
  // In the order of OpenError.
  constexpr std::string_view messages[] = {"Success.", "Access denied.", "File not found.",
                                           "General (non-specific) open error."};
  if (!m_hasTriedOpening) return {};

  const int code = m_openError;
  return code == tooManyOpenFiles ? "The process already has the maximum number of files open."
                                  : messages[code];
}

bool ClsFileAccess::OpenForRead(const XString& path) {
  return open("OpenForRead", &QuorvanHandle::openForRead, path);
}

bool ClsFileAccess::OpenForWrite(const XString& path) {
  return open("OpenForWrite", &QuorvanHandle::openForWrite, path);
}

bool ClsFileAccess::OpenForAppend(const XString& path) {
  return open("OpenForAppend", &QuorvanHandle::openForAppend, path);
}

bool ClsFileAccess::OpenForReadWrite(const XString& path) {
  return open("OpenForReadWrite", &QuorvanHandle::openForReadWrite, path);
}

bool ClsFileAccess::open(std::string_view method, Opener opener, std::string_view path) {
  MethodFrame call{*this, method};
  close(call.log());

  const bool isOpen = (m_file.*opener)(path, call.log());
  m_openError = static_cast<int>(m_file.getOpenError());
  m_hasTriedOpening = true;
  return call.finish(isOpen);
}

bool ClsFileAccess::FileOpen(const XString& path, int access, int, int disposition, int) {
  MethodFrame call{*this, "FileOpen"};
  close(call.log());
  m_hasTriedOpening = true;

  const std::optional<platform::OpenOptions> options = optionsOf(static_cast<uint32_t>(access), disposition);
  if (!options) {
    m_openError = static_cast<int>(OpenError::Other);
    return call.log().fail("The creation disposition is not valid for this access.", "disposition",
                           disposition);
  }

  const bool isOpen = m_file.open(path, *options, call.log());
  const std::error_code error = m_file.getSystemError();
  m_openError =
      error == std::errc::too_many_files_open ? tooManyOpenFiles : static_cast<int>(openErrorOf(error));
  if (!isOpen) call.log().logDataLong("dwLastError", error.value());
  return isOpen;
}

void ClsFileAccess::FileClose() {
  MethodFrame call{*this, "FileClose"};
  close(call.log());
}

void ClsFileAccess::refuseOpen() {
  const CritSecExitor lock{*this};
  LogNull log;
  close(log);
  m_openError = static_cast<int>(OpenError::Other);
  m_hasTriedOpening = true;
}

void ClsFileAccess::close(LogBase& log) {
  (void)m_file.closeHandle(log);
  m_fragments.restart();
  m_isEndOfFile = false;
}

bool ClsFileAccess::FileWrite(ByteView bytes) {
  return write("FileWrite", bytes);
}

bool ClsFileAccess::FileWriteBd(const ClsBinData& data, int offset, int count) {
  MethodFrame call{*this, "FileWriteBd"};
  const size_t start = std::max(offset, 0);
  if (start >= data.data().size()) return false;

  const ByteView rest = data.data().view().subspan(start);
  return write(count > 0 ? rest.first(std::min<size_t>(count, rest.size())) : rest, call.log());
}

bool ClsFileAccess::AppendBd(const ClsBinData& data) {
  return write("AppendBd", data.data());
}

bool ClsFileAccess::AppendAnsi(const XString& text) {
  return writeText("AppendAnsi", text, "windows-1252");
}

bool ClsFileAccess::AppendText(const XString& text, const XString& charset) {
  return writeText("AppendText", text, charset);
}

bool ClsFileAccess::AppendSb(const ClsStringBuilder& text, const XString& charset) {
  return writeText("AppendSb", text.view(), charset);
}

// Nothing is written of text that the charset cannot hold.
bool ClsFileAccess::writeText(std::string_view method, std::string_view text, const XString& charset) {
  MethodFrame call{*this, method};
  DataBuffer bytes;
  if (!appendTextAsBytes(text, codePageOrUtf8(charset), bytes)) {
    (void)call.log().fail("The text has characters that the charset lacks.", "charset", charset);
    return call.fail();
  }
  return write(bytes, call.log());
}

bool ClsFileAccess::AppendUnicodeBOM() {
  return write("AppendUnicodeBOM", asBytes(codepage::byteOrderMark(codepage::kUtf16Le)));
}

bool ClsFileAccess::AppendUtf8BOM() {
  return write("AppendUtf8BOM", asBytes(utf8Bom));
}

bool ClsFileAccess::write(std::string_view method, ByteView bytes) {
  MethodFrame call{*this, method};
  return write(bytes, call.log());
}

bool ClsFileAccess::write(ByteView bytes, LogBase& log) {
  if (!m_file.isHandleOpen()) return log.fail("File not open");

  m_fragments.forgetReadAhead();
  return m_file.writeBytes(bytes, log);
}

std::optional<DataBuffer> ClsFileAccess::FileRead(int maxCount) {
  MethodFrame call{*this, "FileRead"};
  DataBuffer bytes;
  if (!read(maxCount, bytes, call.log())) return std::nullopt;
  return bytes;
}

bool ClsFileAccess::FileReadBd(int maxCount, ClsBinData& appendTo) {
  MethodFrame call{*this, "FileReadBd"};
  return read(maxCount, appendTo.data(), call.log());
}

bool ClsFileAccess::read(int maxCount, DataBuffer& appendTo, LogBase& log) {
  if (maxCount < 0) return log.fail("Requested number of bytes is negative");
  if (maxCount == 0) {
    log.logError("Requested number of bytes is zero");
    return true;
  }

  const std::optional<size_t> count = m_file.readUpTo(maxCount, appendTo, log);
  m_isEndOfFile = count && *count < static_cast<size_t>(maxCount);
  return count.has_value();
}

std::optional<DataBuffer> ClsFileAccess::ReadBlock(int index, int blockSize) {
  return readBlock("ReadBlock", index, blockSize);
}

bool ClsFileAccess::ReadBlockBd(int index, int blockSize, ClsBinData& replaced) {
  std::optional<DataBuffer> block = readBlock("ReadBlockBd", index, blockSize);
  if (block) replaced.data() = std::move(*block);
  return block.has_value();
}

std::optional<DataBuffer> ClsFileAccess::readBlock(std::string_view method, int index, int blockSize) {
  MethodFrame call{*this, method};
  LogBase& log = call.log();
  if (index < 0) return log.fail("blockIndex cannot be negative.");

  const std::optional<uint64_t> size = sizeForBlocks(blockSize, log);
  if (!size) return std::nullopt;

  // The block is read up to its full size, not up to the size that the system gives: that may be wrong (a
  // file of /proc claims 0 bytes), so only the read itself tells where the file ends.
  const uint64_t position = int64_t{index} * blockSize;
  if (!m_file.setFilePointerAbsolute(position, log)) return log.fail("Unable to set file pointer");

  DataBuffer block;
  if (!read(blockSize, block, log)) return std::nullopt;
  if (block.empty()) return log.fail("Position beyond end of file.");
  // Short of what a size that can be trusted promises, the file shrank while it was read.
  const uint64_t claimedRest = position < *size ? *size - position : 0;
  if (*size >= _qvDataSource::chunkSize && block.size() < std::min<uint64_t>(blockSize, claimedRest))
    return log.fail("Did not read the entire block.", "numBytesRead", std::ssize(block));
  return block;
}

int ClsFileAccess::GetNumBlocks(int blockSize) {
  MethodFrame call{*this, "GetNumBlocks"};
  if (!sizeForBlocks(blockSize, call.log())) return -1;
  // Counted as ReadBlock reads, to the end, where the system's size may be wrong; a file open only for
  // writing cannot be read, and has the size that the system gives.
  LogNull unreadable;
  std::optional<uint64_t> size = measuredFileSize(m_file, unreadable);
  if (!size) size = m_file.getFileSize64(call.log());
  if (!size) {
    call.log().logError("Unable to get file size.");
    return -1;
  }

  const uint64_t count = (*size + blockSize - 1) / blockSize;
  if (count <= INT32_MAX) return static_cast<int>(count);

  call.log().logError("The file has too many blocks of this size.");
  return -1;
}

std::optional<uint64_t> ClsFileAccess::sizeForBlocks(int blockSize, LogBase& log) const {
  if (blockSize <= 0) return log.fail("Invalid blockSize (0 or negative)");
  if (!m_file.isHandleOpen()) return log.fail("No file is open.");

  const std::optional<uint64_t> size = m_file.getFileSize64(log);
  if (!size) return log.fail("Unable to get file size.");
  return size;
}

int ClsFileAccess::ReadNextFragment(bool startAtBeginning, const XString& beginMarker,
                                    const XString& endMarker, const XString& charset,
                                    ClsStringBuilder& appendTo) {
  constexpr int failed = static_cast<int>(FragmentScanner::Result::Failed);
  MethodFrame call{*this, "ReadNextFragment"};
  LogBase& log = call.log();

  if (startAtBeginning) m_fragments.restart();
  if (log.isVerbose()) {
    log.logDataLong("startAtBeginning", startAtBeginning);
    log.logData("beginMarker", beginMarker);
    log.logData("endMarker", endMarker);
    log.logData("charset", charset);
    log.logDataLong("startingFileOffset", static_cast<int64_t>(m_fragments.offset()));
  }
  if (beginMarker.isEmpty() || endMarker.isEmpty()) {
    log.logError("beginMarker and/or endMarker is empty.");
    return failed;
  }

  // No name, or one that is not known, is UTF-8.
  const int codePage = codePageOrUtf8(charset);
  const std::string_view name = codePage == codepage::kUtf8 ? std::string_view{"utf-8"} : charset.view();
  const std::optional<FragmentMarkers> markers = markersOf(beginMarker, endMarker, name, codePage, log);
  if (!markers) return failed;

  ByteView fragment;
  std::optional<std::string> decoded;
  const FragmentScanner::Result result = m_fragments.next(m_file, *markers, fragment, log, &decoded);
  if (result != FragmentScanner::Result::Found) return static_cast<int>(result);
  // A fragment that is not all text in the charset is left for the next call, and the builder as it was.
  // Found by characters, it is the text that they were decoded to, in the state of the file where it stands.
  const std::optional<XString> text =
      markers->byCharacters() ? (decoded ? std::optional<XString>{XString{*decoded}} : std::nullopt)
                              : charsetBytesToText(name, fragment, log);
  if (!text) {
    if (markers->byCharacters()) {
      log.logError("The bytes are not all text in the charset.");
      log.logData("Charset", name);
    }
    m_fragments.giveBack();
    return failed;
  }
  appendTo.append(text->view());
  return static_cast<int>(result);
}

bool ClsFileAccess::FileSeek(int offset, int origin) {
  constexpr int fromCurrent = 1;
  constexpr int fromEnd = 2;

  MethodFrame call{*this, "FileSeek"};
  if (!m_file.isHandleOpen()) return false;
  if (origin != fromCurrent && origin != fromEnd) return m_file.setFilePointerAbsolute(offset, call.log());
  return m_file.setFilePointerRelative(offset, origin == fromEnd ? SeekOrigin::End : SeekOrigin::Current,
                                       call.log());
}

bool ClsFileAccess::Truncate() {
  MethodFrame call{*this, "Truncate"};
  if (!m_file.isHandleOpen()) return call.log().fail("File not open");

  m_fragments.forgetReadAhead();
  const std::optional<uint64_t> position = m_file.getFilePosition(call.log());
  return position && m_file.truncateAt(*position, call.log());
}

}  // namespace quorvan
