// The rest of the class: MODE Z, times and sizes of entries, certificates, options, and chunked uploads.
#include <charconv>
#include <thread>

#include "basics/cls_date_time.h"
#include "basics/cls_stream.h"
#include "core/ascii.h"
#include "crypto/secure/cls_secure_string.h"
#include "files/fs/file_sys.h"
#include "files/io/file_source.h"
#include "files/io/memory_source.h"
#include "files/stream/stream_adapters.h"
#include "pki/x509/cls_cert.h"
#include "transfer/ftp/ftp_call.h"
#include "transfer/resume_sizes.h"

namespace quorvan {

// Adds the operations that lie around plain transfers: a transfer mode, entry times and sizes, the
// server's certificate, options and passwords, and an upload in pieces. Time queries meet in
// entryTime, which finds the entry, and dateObject, which makes the local date; the variants that
// return text call the ones that return an object or a number and format the result. Setters that
// touch no server take only the object's lock, while server operations open a Call and hand its
// engine() to m_engine. LargeFileUpload keeps its own position and repeats the engine's upload
// until the measured size is reached.
bool ClsFtp2::SetModeZ(ProgressEvent* events) {
  if (refusedWhileBusy("SetModeZ")) return false;
  Call call{*this, "SetModeZ", events};
  int status = 0;
  std::string reply;
  if (!m_engine.simpleCommand("MODE", "Z", 200, 299, status, reply, call.engine())) return call.fail();
  // Set only after a reply from 200 to 299, so a refused MODE leaves the flag as it was and the
  // engine does not take up a mode that the server declined.
  m_engine.modeZ = true;
  return call.finish(true);
}

bool ClsFtp2::SetRemoteFileDt(ClsDateTime& dateTime, Text remoteFilename, ProgressEvent* events) {
  if (refusedWhileBusy("SetRemoteFileDateTime")) return false;
  Call call{*this, "SetRemoteFileDateTime", events};
  return call.finish(m_engine.setRemoteFileTime(dateTime.getSysTime(), remoteFilename.view(), call.engine()));
}

Ref<ClsCert> ClsFtp2::GetSslServerCert() {
  Call call{*this, "GetSslServerCert", nullptr};
  // The certificate is read from the control connection, so there must be one. The failures return
  // nullptr on a line of their own because the result of fail is discarded here.
  Socket2* control = m_engine.control();
  if (!control) {
    (void)call.fail("Must be connected to get the server cert.");
    return nullptr;
  }
  const Ref<Certificate> cert = control->getRemoteServerCerts(&getSystemCerts(), call.log());
  if (!cert) {
    (void)call.fail("Failed to get remote server cert.");
    return nullptr;
  }
  return call.finish(ClsCert::createFromCert(cert, call.log(), &getSystemCerts()));
}

bool ClsFtp2::SetOption(Text option) {
  const CritSecExitor lock{*this};
  // Blanks around the word and its case do not matter. An unknown word returns false and changes
  // nothing.
  const std::string_view word = trimmed(option.view());
  if (equalsIgnoreCase(word, "Microsoft-TLS-1.2-Workaround")) {
    m_engine.microsoftTlsWorkaround = true;
    return true;
  }
  if (equalsIgnoreCase(word, "No-Microsoft-TLS-1.2-Workaround")) {
    m_engine.microsoftTlsWorkaround = false;
    return true;
  }
  return false;
}

bool ClsFtp2::SetSecurePassword(ClsSecureString& password) {
  const CritSecExitor lock{*this};
  const std::optional<XString> clear = password.getSecStringX(getLog());
  // When the secure string cannot be read, the password set before stays in place.
  if (!clear) return false;
  m_engine.password = DataBuffer::secure();
  m_engine.password.appendStr(clear->view());
  // What was verified was a login with the former password, so it says nothing about the new one.
  m_engine.loginVerified = false;
  return true;
}

void ClsFtp2::SleepMs(int milliseconds) {
  // Zero and negative values return at once.
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void ClsFtp2::put_ProxyHostname(Text host) {
  std::string name = toLowerAscii(host.view());
  for (const std::string_view scheme : {"http://", "https://"})
    for (size_t at; (at = name.find(scheme)) != std::string::npos;) name.erase(at, scheme.size());
  std::erase(name, '/');
  setLocked(m_proxyHostname, name);
}

XString ClsFtp2::get_ProxyPassword() const {
  const CritSecExitor lock{*this};
  return XString{m_proxyPassword.text()};
}

void ClsFtp2::put_ProxyPassword(Text password) {
  const CritSecExitor lock{*this};
  // A new buffer takes the old one's place, because appendStr would otherwise add the new password
  // to the former one.
  m_proxyPassword = DataBuffer::secure();
  m_proxyPassword.appendStr(password.view());
}

namespace {

// Local time, with fields out of range taken from now.
Ref<ClsDateTime> dateObject(const QuorvanFileTime& time) {
  QuorvanSysTime local = QuorvanSysTime::fromUnixTime(time.unixTime).toLocalSysTime();
  // A year of 1959 is replaced by the current time, while 1960 is kept. The caller gets a usable
  // date but cannot tell from it that the entry's own was replaced.
  if (!local.isValid() || local.year < 1960) local = QuorvanSysTime::getCurrentLocal();
  return makeRef<ClsDateTime>(local);
}

}  // namespace

// Looks an entry up by index when one is given, else by name, and returns its creation or
// modification time by value, so the result does not depend on the listing staying in place. The
// caller supplies missingLine because the error text differs from method to method; the index or
// name that was asked for is logged beside it.
std::optional<QuorvanFileTime> ClsFtp2::entryTime(Call& call, std::optional<int> index, std::string_view name,
                                                  bool created, std::string_view missingLine) {
  const FtpEntry* entry = nullptr;
  if (!m_engine.checkDirCache(m_allowMlsd, call.engine())) {
    call.log().logError("Failed to get directory contents");
    return std::nullopt;
  }
  entry = index ? m_engine.listing.at(*index) : m_engine.listing.at(m_engine.listing.find(name));
  if (!entry) {
    call.log().logError(missingLine);
    if (index)
      call.log().logDataLong("index", *index);
    else
      call.log().logData("filename", name);
    return std::nullopt;
  }
  return created ? entry->created : entry->lastModified;
}

Ref<ClsDateTime> ClsFtp2::GetLastModDt(int index, ProgressEvent* events) {
  Call call{*this, "GetLastModifiedTime", events};
  const std::optional<QuorvanFileTime> time =
      entryTime(call, index, {}, false, "Failed to get directory information (14)");
  return call.finish(time ? dateObject(*time) : nullptr);
}

Ref<ClsDateTime> ClsFtp2::GetCreateDt(int index, ProgressEvent* events) {
  Call call{*this, "GetCreateTime", events};
  const std::optional<QuorvanFileTime> time =
      entryTime(call, index, {}, true, "Failed to get directory information (9)");
  return call.finish(time ? dateObject(*time) : nullptr);
}

ClsFtp2::MaybeText ClsFtp2::GetCreateTimeStr(int index, ProgressEvent* events) {
  // No Call is opened here: GetCreateDt opens its own and logs any failure, and the formatting
  // needs no server.
  const Ref<ClsDateTime> date = GetCreateDt(index, events);
  if (!date) return std::nullopt;
  return XString{date->getSysTime().getRfc822String()};
}

Ref<ClsDateTime> ClsFtp2::GetCreateDtByName(Text name, ProgressEvent* events) {
  Call call{*this, "GetCreateTimeByName", events};
  call.log().logData("fileName", name.view());
  const std::optional<QuorvanFileTime> time =
      entryTime(call, std::nullopt, name.view(), true, "Failed to get directory information (11)");
  return call.finish(time ? dateObject(*time) : nullptr);
}

ClsFtp2::MaybeText ClsFtp2::GetCreateTimeByNameStr(Text name, ProgressEvent* events) {
  const Ref<ClsDateTime> date = GetCreateDtByName(name, events);
  if (!date) return std::nullopt;
  return XString{date->getSysTime().getRfc822String()};
}

Ref<ClsDateTime> ClsFtp2::GetLastModDtByName(Text name, ProgressEvent* events) {
  Call call{*this, "GetLastModifiedTimeByName", events};
  call.log().logData("fileName", name.view());
  // The server's own answer when it has MDTM, else the listing's.
  if (m_engine.hasMdtm) {
    // The reply is in UTC and is turned into local time, as dateObject does, so both ways give the
    // same kind of date. When MDTM yields nothing, the listing is asked.
    if (const std::optional<QuorvanSysTime> utc = m_engine.mdtm(name.view(), call.engine())) {
      return call.finish(makeRef<ClsDateTime>(utc->toLocalSysTime()));
    }
  }
  const std::optional<QuorvanFileTime> time =
      entryTime(call, std::nullopt, name.view(), false, "Failed to get directory information (13)");
  return call.finish(time ? dateObject(*time) : nullptr);
}

ClsFtp2::MaybeText ClsFtp2::GetLastModifiedTimeByNameStr(Text name, ProgressEvent* events) {
  const Ref<ClsDateTime> date = GetLastModDtByName(name, events);
  if (!date) return std::nullopt;
  return XString{date->getSysTime().getRfc822String()};
}

ClsFtp2::MaybeText ClsFtp2::GetSizeStr(int index, ProgressEvent* events) {
  const int64_t size = GetSize64(index, events);
  // Negative means that the size could not be had; an empty file gives "0".
  if (size < 0) return std::nullopt;
  return XString{std::to_string(size)};
}

ClsFtp2::MaybeText ClsFtp2::GetSizeStrByName(Text name, ProgressEvent* events) {
  const int64_t size = GetSizeByName64(name, events);
  if (size < 0) return std::nullopt;
  return XString{std::to_string(size)};
}

bool ClsFtp2::GetFileToStream(Text remotePath, ClsStream& stream, ProgressEvent* events) {
  StreamProducer output{stream.pipe()};
  return downloadToOutput("GetFileToStream", remotePath, output, events);
}

// Sends the file in pieces of `chunkSize` bytes, each its own STOR or APPE, so that a broken upload can go on
// with the next piece.
bool ClsFtp2::LargeFileUpload(Text localPath, Text remotePath, int chunkSize, ProgressEvent* events) {
  if (refusedWhileBusy("LargeFileUpload")) return false;
  Call call{*this, "LargeFileUpload", events};
  LogBase& log = call.log();
  const std::string_view local = trimmed(localPath.view());
  const std::string_view remote = trimmed(remotePath.view(), blankChars);
  if (local.empty()) return call.fail("Local path argument is an empty string!");
  if (remote.empty()) return call.fail("Remote path argument is an empty string!");
  // With a size of 0 the offset would never advance and the loop below would not end for a file
  // that holds anything.
  if (chunkSize <= 0) return call.fail("Chunk size cannot be <= 0.");
  log.logDataLong("chunkSize", chunkSize);
  _qvFileDataSource file;
  if (!file.openDataSourceFile(local, log)) return call.fail("Unable to open the local file.");
  const std::optional<uint64_t> size = file.measureSize(log);
  if (!size) return call.fail("Failed to get local file size.");
  call.monitor()->progressReset(static_cast<int64_t>(*size));

  uint64_t offset = 0;
  if (m_engine.restartNext) {
    // The request to resume serves one upload: it is cleared before the server is asked, so it
    // does not carry over to a later call when this one fails.
    m_engine.restartNext = false;
    const std::optional<int64_t> remoteSize = m_engine.sizeOf(remote, call.engine());
    // With no known remote size, or a size of 0, the upload starts from the beginning.
    if (remoteSize && *remoteSize > 0) {
      if (!copyFitsSource(ResumeTarget::Remote, static_cast<uint64_t>(*remoteSize), *size, log))
        return call.fail("Unable to resume upload.");
      if (static_cast<uint64_t>(*remoteSize) == *size) {
        // The server already holds the whole file.
        log.logError("Already at end-of-file");
        return call.fail("Unable to resume upload.");
      }
      // The offset has to stay below *size here, because `*size - offset` in the loop is unsigned
      // and would wrap.
      offset = static_cast<uint64_t>(*remoteSize);
      if (!file.seekAbsolute(offset, log)) return call.fail("Failed to discard 1st N bytes.");
    }
  }
  DataBuffer chunk;
  // Counts the bytes of this call only, while offset is the position in the file: resuming a file
  // of 10 bytes at 4 ends with sent at 6 and offset at 10.
  int64_t sent = 0;
  // False when resuming, so that even the first piece is appended to what the server holds.
  bool first = offset == 0;
  // An empty file is still stored, as an empty file.
  bool ok = true;
  // A file of 10 bytes with a chunkSize of 4 goes out as pieces of 4, 4 and 2, with offset at 4, 8
  // and 10. The first is stored and the others are appended.
  do {
    chunk.clear();
    const MutableBytes room =
        chunk.extend(static_cast<size_t>(std::min<uint64_t>(chunkSize, *size - offset)));
    const std::optional<size_t> read = file.readFully(room, call.sp, log);
    if (!read || *read != room.size()) {
      // The file shrank while it was sent.
      ok = log.fail("Unable to read the local file.");
      break;
    }
    _qvMemoryDataSource source{chunk.view()};
    if (!m_engine.upload(!first, remote, source, chunk.size(), call.engine(true), sent)) {
      ok = false;
      break;
    }
    first = false;
    offset += chunk.size();
    sent += static_cast<int64_t>(chunk.size());
    // Asked after the counters have moved, so the piece just sent is in the total. An abort seen
    // after the last piece still fails the call.
    if (call.sp.abortCheck(log)) {
      ok = log.fail("Large file upload aborted by application.");
      break;
    }
  } while (offset < *size);
  // The loop ends at the size measured at the start and would not notice bytes added since, so the
  // size is checked once more.
  ok = ok && file.keptItsSize(*size, log);
  m_engine.bytesSent = sent;
  log.logDataLong("totalNumBytesSent", sent);
  // Reached after a broken upload too, so this event alone does not mean success; the early
  // returns above do not send it.
  if (ProgressEvent* sink = call.monitor()->getProgressEvent())
    sink->EndUploadFile(localPath, static_cast<int64_t>(*size));
  return call.finish(ok);
}

}  // namespace quorvan
