// Reads and writes of an open file by its handle, at the handle's own position or at a given offset.
#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "core/numbers.h"
#include "files/io/memory_output.h"
#include "files/io/memory_source.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"
#include "text/strings/text_bytes.h"
#include "transfer/sftp/handle_text.h"
#include "transfer/sftp/sftp_call.h"
#include "transfer/sftp/sftp_transfer.h"

namespace quorvan {

namespace {

// A read of another kind ends the text at the position: the bytes that it took and has not yet given as
// text or reported as invalid are read again, by that read or the next one.
void endText(SftpLastRead& record) {
  if (!record.text) return;
  if (record.text->position() == record.nextReadIdx && record.text->given() < record.nextReadIdx) {
    record.nextReadIdx = record.text->given();
    record.eof = false;
  }
  record.text.reset();
}

}  // namespace

bool ClsSFtp::readFileBytesToDb(Call& call, std::string_view handle, int64_t offset, uint32_t numBytes,
                                DataBuffer& out, bool forText) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "readFileBytesToDb"};
  if (log.isVerbose()) log.logData("handle", handle);
  SftpLastRead* record = findHandle(handle, log);
  if (!record) return false;
  if (!forText) endText(*record);

  // Once the server has said EOF, reads at the handle's position return nothing; one at an offset still
  // reads.
  if (record->eof && offset < 0) {
    log.logError("Already at end-of-file.");
    record->lastReadNumBytes = 0;
    record->lastReadFailed = false;
    return true;
  }
  const uint64_t start = offset < 0 ? record->nextReadIdx : static_cast<uint64_t>(offset);
  log.logDataLong("nextReadIdx", static_cast<int64_t>(start));
  log.logDataLong("numBytes", numBytes);

  const size_t before = out.size();
  OutputDataBuffer output{out};
  (void)output.seekToEnd(log);
  call.monitor()->progressReset(numBytes);
  output.setProgressMode(true);
  bool sawEof = false;
  const bool success = readHandle(call, handle, start, uint64_t{numBytes}, false, output, &sawEof);

  // The read may have ended the session, and the record with it.
  record = findHandle(handle, log);
  if (!record) return false;
  const uint64_t received = out.size() - before;
  record->lastReadNumBytes = static_cast<uint32_t>(received);
  record->nextReadIdx += received;
  record->lastReadFailed = !success;
  if (sawEof) record->eof = true;
  log.logDataLong("newNextReadIdx", static_cast<int64_t>(record->nextReadIdx));
  log.logDataLong("numBytesReceived", static_cast<int64_t>(received));
  return success;
}

ClsSFtp::Bytes ClsSFtp::readFileBytes(std::string_view method, Text handle, int64_t offset, int numBytes,
                                      ProgressEvent* events) {
  Call call{*this, method, events};
  m_xferByteCount = 0;
  Bytes result;
  if (!call.checkReady()) return result;
  result.succeeded = readFileBytesToDb(call, handle, offset, static_cast<uint32_t>(numBytes), result.value);
  return call.finish(std::move(result));
}

ClsSFtp::Bytes ClsSFtp::ReadFileBytes(Text handle, int numBytes, ProgressEvent* events) {
  return readFileBytes("ReadFileBytes", handle, -1, numBytes, events);
}

ClsSFtp::Bytes ClsSFtp::ReadFileBytes32(Text handle, int offset, int numBytes, ProgressEvent* events) {
  return readFileBytes("ReadFileBytes32", handle, static_cast<uint32_t>(offset), numBytes, events);
}

ClsSFtp::Bytes ClsSFtp::ReadFileBytes64(Text handle, int64_t offset, int numBytes, ProgressEvent* events) {
  return readFileBytes("ReadFileBytes64", handle, offset, numBytes, events);
}

ClsSFtp::Bytes ClsSFtp::ReadFileBytes64s(Text handle, Text offset, int numBytes, ProgressEvent* events) {
  return readFileBytes("ReadFileBytes64s", handle, parseInt64(offset), numBytes, events);
}

bool ClsSFtp::ReadFileBd(Text handle, int numBytes, ClsBinData& data, ProgressEvent* events) {
  Call call{*this, "ReadFileBd", events};
  m_xferByteCount = 0;
  if (!call.checkReady()) return call.fail();
  return call.finish(readFileBytesToDb(call, handle, -1, static_cast<uint32_t>(numBytes), data.data()));
}

// The text reads at the handle's position read one text: see `HandleText`. One at an offset decodes its
// bytes alone, in the byte order that the handle's text took; it moves the position, so the next text read
// there starts anew.
ClsSFtp::MaybeText ClsSFtp::readFileText(std::string_view method, Text handle, int64_t offset, int numBytes,
                                         Text charset, ProgressEvent* events) {
  Call call{*this, method, events};
  m_xferByteCount = 0;
  if (!call.checkReady()) return std::nullopt;
  if (!CharsetNaming::isKnownCharset(charset)) {
    call.log().logData("charset", charset);
    return call.fail("Unknown charset.");
  }
  LogBase& log = call.log();
  const int codePage = codePageOrUtf8(charset);
  const bool asText = codePage >= 0 && !codepage::isEncodingCode(codePage);
  SftpLastRead* record = findHandle(handle, log);
  if (!record) return call.fail();

  if (!asText || offset >= 0) {
    DataBuffer bytes;
    const bool read = readFileBytesToDb(call, handle, offset, static_cast<uint32_t>(numBytes), bytes);
    record = findHandle(handle, log);
    if (!record) return call.fail();
    if (!read) return call.fail();
    MaybeText text;
    if (asText && record->textOrder.bigEndian()) {
      XString decoded;
      if (record->textOrder.appendText(bytes.view(), codePage, charset, decoded, false))
        text = decoded;
      else
        log.logError("The bytes are not all text in the charset.");
    } else {
      text = charsetBytesToText(charset, bytes, log);
    }
    if (!text) {
      record->lastReadFailed = true;
      return call.fail();
    }
    return call.finish(std::move(text));
  }

  const std::string name{trimmed(charset)};
  if (record->text && !record->text->continues(name, codePage, record->nextReadIdx)) endText(*record);
  const uint64_t start = record->nextReadIdx;
  if (!record->text) {
    // Nothing is left to read once the end was met before this text began.
    if (record->eof) {
      DataBuffer none;
      (void)readFileBytesToDb(call, handle, -1, 0, none);
      return call.finish(MaybeText{XString{}});
    }
    record->text = std::make_shared<HandleText>(name, codePage, record->textOrder, start);
  }

  // Bytes read ahead are read first; the server is asked for more once they are all used.
  // As for bytes, a negative numBytes is read as unsigned.
  const size_t wanted = static_cast<uint32_t>(numBytes);
  const bool fetches = record->text->ahead() == 0 && !record->text->aheadEnds();
  DataBuffer bytes;
  bool atEnd = false;
  if (fetches) {
    const bool read = readFileBytesToDb(call, handle, static_cast<int64_t>(start),
                                        static_cast<uint32_t>(numBytes), bytes, true);
    record = findHandle(handle, log);
    if (!record) return call.fail();
    if (!read) {
      record->nextReadIdx = start;
      record->text.reset();
      return call.fail();
    }
    atEnd = record->eof;
  }

  const HandleText::Take taken = record->text->take(bytes.view(), atEnd, wanted);
  record->nextReadIdx = record->text->position();
  record->lastReadNumBytes = static_cast<uint32_t>(taken.used);
  record->lastReadFailed = !taken.text;
  record->eof = taken.ended;
  if (taken.ended) record->text.reset();
  if (!taken.text) {
    log.logError(taken.reason);
    log.logData("Charset", charset);
    log.logDataLong("offset", static_cast<int64_t>(start + taken.used));
    return call.fail();
  }
  return call.finish(MaybeText{XString{std::move(*taken.text)}});
}

ClsSFtp::MaybeText ClsSFtp::ReadFileText(Text handle, int numBytes, Text charset, ProgressEvent* events) {
  return readFileText("ReadFileText", handle, -1, numBytes, charset, events);
}

ClsSFtp::MaybeText ClsSFtp::ReadFileText32(Text handle, int offset, int numBytes, Text charset,
                                           ProgressEvent* events) {
  return readFileText("ReadFileText32", handle, static_cast<uint32_t>(offset), numBytes, charset, events);
}

ClsSFtp::MaybeText ClsSFtp::ReadFileText64(Text handle, int64_t offset, int numBytes, Text charset,
                                           ProgressEvent* events) {
  return readFileText("ReadFileText64", handle, offset, numBytes, charset, events);
}

ClsSFtp::MaybeText ClsSFtp::ReadFileText64s(Text handle, Text offset, int numBytes, Text charset,
                                            ProgressEvent* events) {
  return readFileText("ReadFileText64s", handle, parseInt64(offset), numBytes, charset, events);
}

int ClsSFtp::AccumulateBytes(Text handle, int maxBytes, ProgressEvent* events) {
  Call call{*this, "AccumulateBytes", events};
  if (!call.checkReady()) return -1;
  const size_t before = m_accumulateBuffer.size();
  const bool success =
      readFileBytesToDb(call, handle, -1, static_cast<uint32_t>(maxBytes), m_accumulateBuffer);
  call.finish(success);
  return success ? static_cast<int>(m_accumulateBuffer.size() - before) : -1;
}

// A negative offset is the handle's write position. Until something was written through the handle that is
// the file's end, so the first write without an offset appends.
bool ClsSFtp::writeFileBytesAt(Call& call, std::string_view handle, int64_t offset, ByteView bytes) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "writeFileBytes"};
  SftpLastRead* record = findHandle(handle, log);
  if (!record) return false;
  uint64_t start = static_cast<uint64_t>(offset);
  if (offset < 0) {
    start = record->nextWriteOffset;
    if (start == 0) {
      const std::optional<int64_t> size = getFileSize(call, handle, false, true, false, true);
      start = size && *size > 0 ? static_cast<uint64_t>(*size) : 0;
    }
    log.logDataLong("currentRemoteFilePosition", static_cast<int64_t>(start));
  }
  if (log.isVerbose()) {
    log.logData("handle", handle);
    log.logDataLong("numBytes", std::ssize(bytes));
  }
  _qvMemoryDataSource source{bytes};
  call.monitor()->progressReset(std::ssize(bytes));
  source.setProgressMode(true);
  return writeHandle(call, handle, start, source);
}

bool ClsSFtp::writeFileBytes(std::string_view method, Text handle, int64_t offset, ByteView bytes,
                             ProgressEvent* events) {
  Call call{*this, method, events};
  m_xferByteCount = 0;
  return call.finish(call.checkReady() && writeFileBytesAt(call, handle, offset, bytes));
}

bool ClsSFtp::WriteFileBytes(Text handle, ByteView data, ProgressEvent* events) {
  return writeFileBytes("WriteFileBytes", handle, -1, data, events);
}

bool ClsSFtp::WriteFileBytes32(Text handle, int offset, ByteView data, ProgressEvent* events) {
  return writeFileBytes("WriteFileBytes", handle, static_cast<uint32_t>(offset), data, events);
}

bool ClsSFtp::WriteFileBytes64(Text handle, int64_t offset, ByteView data, ProgressEvent* events) {
  return writeFileBytes("WriteFileBytes64", handle, offset, data, events);
}

bool ClsSFtp::WriteFileBytes64s(Text handle, Text offset, ByteView data, ProgressEvent* events) {
  return writeFileBytes("WriteFileBytes64s", handle, parseInt64(offset), data, events);
}

bool ClsSFtp::WriteFileBd(Text handle, ClsBinData& data, ProgressEvent* events) {
  return writeFileBytes("WriteFileBd", handle, -1, data.data(), events);
}

// A text that the charset cannot carry is not written at all.
bool ClsSFtp::writeFileText(std::string_view method, Text handle, int64_t offset, Text charset, Text text,
                            ProgressEvent* events) {
  Call call{*this, method, events};
  m_xferByteCount = 0;
  if (!call.checkReady()) return false;
  if (!CharsetNaming::isKnownCharset(charset)) {
    call.log().logData("charset", charset);
    return call.fail("Unknown charset.");
  }
  const std::optional<DataBuffer> bytes = stringToCharsetBytes(charset, text, call.log());
  if (!bytes) {
    call.log().logData("charset", charset);
    return call.fail("The text cannot be converted to the charset.");
  }
  return call.finish(writeFileBytesAt(call, handle, offset, *bytes));
}

bool ClsSFtp::WriteFileText(Text handle, Text charset, Text text, ProgressEvent* events) {
  return writeFileText("WriteFileText", handle, -1, charset, text, events);
}

bool ClsSFtp::WriteFileText32(Text handle, int offset, Text charset, Text text, ProgressEvent* events) {
  return writeFileText("WriteFileText32", handle, static_cast<uint32_t>(offset), charset, text, events);
}

bool ClsSFtp::WriteFileText64(Text handle, int64_t offset, Text charset, Text text, ProgressEvent* events) {
  return writeFileText("WriteFileText64", handle, offset, charset, text, events);
}

bool ClsSFtp::WriteFileText64s(Text handle, Text offset, Text charset, Text text, ProgressEvent* events) {
  return writeFileText("WriteFileText64s", handle, parseInt64(offset), charset, text, events);
}

bool ClsSFtp::Eof(Text handle) {
  MethodFrame call{*this, "Eof"};
  call.log().logData("handle", handle);
  const auto found = m_handles.find(trimmed(handle));
  if (found == m_handles.end()) {
    call.log().logError("Handle is invalid.");
    return true;
  }
  return found->second.eof;
}

bool ClsSFtp::LastReadFailed(Text handle) {
  const CritSecExitor lock{*this};
  const auto found = m_handles.find(trimmed(handle));
  return found == m_handles.end() || found->second.lastReadFailed;
}

int ClsSFtp::LastReadNumBytes(Text handle) {
  const CritSecExitor lock{*this};
  const auto found = m_handles.find(trimmed(handle));
  return found == m_handles.end() ? 0 : static_cast<int>(found->second.lastReadNumBytes);
}

}  // namespace quorvan
