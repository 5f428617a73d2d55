// Opening and closing handles, directories, names and links.
#include <chrono>

#include "core/ascii.h"
#include "core/hex.h"
#include "transfer/sftp/cls_sftp_dir.h"
#include "transfer/sftp/sftp_call.h"
#include "transfer/sftp/sftp_transfer.h"

namespace quorvan {
namespace {

// Access and disposition keywords of OpenFile, as versions 5 and 6 encode them; versions 3 and 4 have
// pflags instead (READ 0x1, WRITE 0x2, APPEND 0x4, CREAT 0x8, TRUNC 0x10, EXCL 0x20).
struct Disposition {
  std::string_view keyword;
  // For versions 3 and 4: joined with the READ and WRITE bits that the access gives.
  uint32_t pflags;
  // For versions 5 and 6: a number from 0 to 4 in the low bits of the flags, not a set of bits, so
  // just one entry may be applied.
  uint32_t flags;
};

// For the older versions createNew is CREAT and EXCL (0x8 + 0x20 = 0x28), and createTruncate is
// CREAT and TRUNC (0x8 + 0x10 = 0x18). openExisting adds no bit, since an open without CREAT needs
// the file to be there.
constexpr Disposition dispositions[] = {
    {"createNew", 0x28, 0},   {"createTruncate", 0x18, 1},   {"openExisting", 0, 2},
    {"openOrCreate", 0x8, 3}, {"truncateExisting", 0x10, 4},
};

// The flag bits that only versions 5 and 6 know.
constexpr std::pair<std::string_view, uint32_t> newerFlags[] = {
    {"appendDataAtomic", 0x10}, {"textMode", 0x20},       {"blockRead", 0x40},
    {"blockWrite", 0x80},       {"blockDelete", 0x100},   {"blockAdvisory", 0x200},
    {"noFollow", 0x400},        {"deleteOnClose", 0x800}, {"accessAuditAlarmInfo", 0x1000},
    {"accessBackup", 0x2000},   {"backupStream", 0x4000}, {"overrideOwner", 0x8000},
};

// Bytes from 0xC0 up count as letters, so a keyword joined to a non-ASCII letter is not taken for
// a word of its own.
bool isWordChar(unsigned char c) {
  return isAlnum(static_cast<char>(c)) || c == '_' || c >= 0xC0;
}

// "appendData" on its own, not as the start of "appendDataAtomic".
bool hasWord(std::string_view text, std::string_view word) {
  const std::string lower = toLowerAscii(text);
  const std::string wanted = toLowerAscii(word);
  // After a match inside a longer word the search moves on by one byte, so
  // "appendDataAtomic,appendData" is still found, through its second part.
  for (size_t at = lower.find(wanted); at != std::string::npos; at = lower.find(wanted, at + 1)) {
    const bool before = at > 0 && isWordChar(lower[at - 1]);
    const size_t end = at + wanted.size();
    const bool after = end < lower.size() && isWordChar(lower[end]);
    if (!before && !after) return true;
  }
  return false;
}

// The same file in the other form, for servers that resolve one form only.
std::string otherForm(std::string_view path) {
  // "/a/b" becomes "./a/b", and so does "a/b". A path that starts with "./" has no other form
  // here, and the callers do not pass one.
  return path.starts_with('/') ? "." + std::string{path} : "./" + std::string{path};
}

// Goes by the wording of the server's message. "bad message" and "denied" count as well, because
// some servers answer so for a path they could not resolve.
bool saysMissing(std::string_view message) {
  return containsSubstringNoCase(message, "not found") || containsSubstringNoCase(message, "No such file") ||
         containsSubstringNoCase(message, "bad message") || containsSubstringNoCase(message, "denied");
}

}  // namespace

// The pointer leads into m_handles itself and is void once closeHandle erases the record, so take
// what is needed from it before that.
SftpLastRead* ClsSFtp::findHandle(std::string_view handle, LogBase& log) {
  const auto found = m_handles.find(trimmed(handle));
  if (found != m_handles.end()) return &found->second;
  log.logError("Invalid handle.");
  log.logData("handle", handle);
  return nullptr;
}

// Gathers the listing properties in one go, so all replies of one directory read are filtered by
// the same rules.
SftpNameFilter ClsSFtp::listingFilter() const {
  return {.keepDots = m_includeDotDirs,
          .charset = locked(m_filenameCharset),
          .mustMatch = PatternList{locked(m_readDirMustMatch)},
          .mustNotMatch = PatternList{locked(m_readDirMustNotMatch)}};
}

ClsSFtp::MaybeText ClsSFtp::OpenFile(Text remotePath, Text access, Text createDisposition,
                                     ProgressEvent* events) {
  Call call{*this, "OpenFile", events};
  if (!call.checkReady()) return std::nullopt;
  MaybeText handle = openFile(call, remotePath, access, createDisposition, nullptr, false);
  if (!handle && m_serverIdentifier.view() == "SSH-2.0-2.0" &&
      containsSubstringNoCase(createDisposition, "openOrCreate")) {
    call.log().logError(
        "Note: This particular SSH server version (SSH-2.0-2.0) may have a bug where openOrCreate does not "
        "automatically create the remote file if it does not yet exist.  Try createTruncate instead.");
  }
  return call.finish(std::move(handle));
}

// Translates the keywords into both encodings, sends the one that the protocol version needs, and
// may try once more with another spelling of the path. `statusCode` gets 0 on success and
// otherwise the status of the last attempt.
std::optional<std::string> ClsSFtp::openFile(Call& call, std::string_view path, std::string_view access,
                                             std::string_view disposition, const std::string* localFile,
                                             bool quiet, uint32_t* statusCode) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "sftpOpenFile"};
  // An access keyword in the disposition shows that the two arguments changed places. Without the
  // swap neither would be recognised, and the file would be opened with the read and write default
  // below.
  if (containsSubstringNoCase(disposition, "readOnly") || containsSubstringNoCase(disposition, "writeOnly") ||
      containsSubstringNoCase(disposition, "readWrite")) {
    log.logInfo("Looks like the access and disposition args were passed in the wrong order...");
    std::swap(access, disposition);
  }
  if (!quiet) {
    log.logData("remotePath", path);
    log.logData("access", access);
    log.logData("createDisposition", disposition);
  }

  const bool isNewer = m_protocolVersion >= 5;
  // Read and write is the default for an access text that matches neither keyword below. The mask
  // 0x183 joins the reading bits 0x81 and the writing bits 0x102, and pflags 0x3 is READ with
  // WRITE.
  uint32_t accessMask = 0x183;
  uint32_t pflags = 0x3;
  if (containsSubstringNoCase(access, "readOnly")) {
    accessMask = 0x81;
    pflags = 0x1;
  } else if (containsSubstringNoCase(access, "writeOnly")) {
    accessMask = 0x102;
    pflags = 0x2;
  }
  uint32_t flags = 0;
  // The first keyword found wins. When none is found nothing is added: versions below 5 then open
  // just an existing file, while later ones read the remaining 0 as createNew.
  for (const Disposition& candidate : dispositions) {
    if (containsSubstringNoCase(disposition, candidate.keyword)) {
      pflags |= candidate.pflags;
      flags = candidate.flags;
      break;
    }
  }
  // Below version 5, APPEND only places writes at the end; whether the handle writes at all is the access's
  // to say, so one opened to read never becomes one that writes.
  if (hasWord(disposition, "appendData")) {
    // Both encodings are kept up to date, and the version picks one when the request is sent.
    // "writeOnly" with "openOrCreate,appendData" gives pflags 0x2 + 0x8 + 0x4 = 0xE for the older
    // versions and flags 3 + 0x8 = 0xB for the newer.
    pflags |= 0x4;
    flags |= 0x8;
  }
  // Matched as plain substrings, since none of these keywords is the beginning of another. Several
  // may be given together, so the loop does not stop at the first.
  for (const auto& [keyword, bit] : newerFlags) {
    if (!containsSubstringNoCase(disposition, keyword)) continue;
    if (isNewer) {
      flags |= bit;
      if (keyword == "textMode" && !quiet) log.logInfo("Setting SSH_FXF_TEXT_MODE bit flag...");
    } else if (keyword == "appendDataAtomic") {
      // Versions below 5 have no atomic append, but their APPEND writes each block at the end as the server
      // finds it; passed over, the writes would go at their offsets, over what the file held. The access
      // asked for stays: a handle opened to read is not made one to write.
      pflags |= 0x4;
      log.logInfo("appendDataAtomic sent as APPEND because SFTP protocol version is too old.");
    } else {
      log.logInfo(std::string{keyword} + " ignored because SFTP protocol version is too old.");
    }
  }

  // Below version 5 the pflags travel in the place of the access mask, and openFileRequestOnce
  // then leaves `flags` out of the request.
  std::optional<std::string> handle =
      openFileRequest(call, path, isNewer ? accessMask : pflags, flags, localFile, quiet);
  // Taken after each attempt, because a retry replaces the last status.
  if (statusCode) *statusCode = handle ? 0 : static_cast<uint32_t>(m_lastStatusCode.get());
  if (!handle && log.isVerbose() && containsSubstringNoCase(m_lastStatusMessage, "Bad message")) {
    log.logError(
        "Some SFTP servers, such as Connect:Enterprise, give a misleading error message (\"Bad message\") "
        "when "
        "the error is actually an \"access denied\" for the remote directory.");
  }
  // CoreFTP refuses "./x" where it takes "x", which is the same file.
  if (!handle && getSshTransport() && path.starts_with("./") &&
      m_serverIdentifier.view().find("CoreFTP") != std::string_view::npos &&
      m_lastStatusMessage.view().find("Permission denied") != std::string_view::npos) {
    const LogContextExitor retry{log, "retryWithoutDotSlash"};
    // The handle is recorded under the shortened path, the one that the server accepted.
    handle = openFileRequest(call, path.substr(2), isNewer ? accessMask : pflags, flags, localFile, quiet);
    if (statusCode) *statusCode = handle ? 0 : static_cast<uint32_t>(m_lastStatusCode.get());
  }
  // A path with "./" is left out here, as the prefix would merely be doubled. The CoreFTP retry
  // above takes just such paths, so at most one of the two retries runs.
  if (!handle && getSshTransport() && mayRetryRelative() && !path.starts_with("./") &&
      saysMissing(m_lastStatusMessage)) {
    const std::string retry = otherForm(path);
    log.logData("retryFilepath", retry);
    handle = openFileRequest(call, retry, isNewer ? accessMask : pflags, flags, localFile, quiet);
    if (statusCode) *statusCode = handle ? 0 : static_cast<uint32_t>(m_lastStatusCode.get());
  }
  // Marks the handle as one whose writes land at the end of the file. The mask 0x18 joins
  // appendData (0x8) and appendDataAtomic (0x10). From version 5 on the second sets no pflags bit,
  // so the flags must be looked at too.
  if (handle && (pflags & 0x4 || (isNewer && flags & 0x18))) m_handles[*handle].appends = true;
  return handle;
}

// `access` holds the access mask or the pflags, depending on the version. The attempt is given to
// sendLocalAttrs as a callback, which tells it through leaveOut what attributes to omit. The
// outcome is read from `handle`, so the returned value can be dropped.
std::optional<std::string> ClsSFtp::openFileRequest(Call& call, std::string_view path, uint32_t access,
                                                    uint32_t flags, const std::string* localFile,
                                                    bool quiet) {
  std::optional<std::string> handle;
  (void)sendLocalAttrs(call, [&](uint32_t leaveOut) {
    return openFileRequestOnce(call, path, access, flags, localFile, quiet, leaveOut, handle);
  });
  return handle;
}

// One OPEN request and its replies. On success it records the handle and sets `done`. A status
// that refuses the open is kept in `refusal`, together with the attribute flags that were sent.
// Other failures leave both unset.
ClsSFtp::LocalAttrsSent ClsSFtp::openFileRequestOnce(Call& call, std::string_view path, uint32_t access,
                                                     uint32_t flags, const std::string* localFile, bool quiet,
                                                     uint32_t leaveOut, std::optional<std::string>& handle) {
  LogBase& log = call.log();
  LocalAttrsSent sent;
  DataBuffer body;
  ByteWriter w{body};
  // A path that cannot be packed ends the attempt before anything is sent, so the server's last
  // status is not touched.
  if (!packPath(w, path, log)) return sent;
  // The body differs by version: path, access and flags from version 5 on, but path and a single
  // pflags word before. The attributes follow in both.
  if (m_protocolVersion >= 5) {
    w.u32(access).u32(flags);
  } else {
    w.u32(access);
  }
  const std::optional<uint32_t> attrFlags =
      packLocalFileAttrs(localFile ? *localFile : std::string{}, body, log, leaveOut);
  if (!attrFlags) return sent;
  sent.flags = *attrFlags;

  SftpChannel* channel = call.channel();
  if (!channel) return sent;
  const std::optional<uint32_t> id = channel->request(SftpPacket::Open, body, timeoutMs(), call.sp, log);
  if (!id) {
    failedReply(call, unanswered("FXP_OPEN"));
    log.logError("Failed to send SSH_FXP_OPEN message.");
    return sent;
  }
  if (!quiet) log.logInfo("Sent FXP_OPEN");

  // Some servers send an OK status, or the attributes, before the handle.
  for (;;) {
    // Each turn waits for the same request id, so replies that come before the handle are passed
    // over without a new request.
    const std::optional<SftpReply> reply = channel->awaitReply(*id, timeoutMs(), call.sp, log);
    if (!reply) {
      failedReply(call, unanswered("FXP_OPEN"));
      return sent;
    }
    if (reply->is(SftpPacket::Handle)) {
      ByteReader in{reply->body};
      const ByteView bytes = in.prefixed32();
      // The protocol limits a handle to 256 bytes. An empty one is refused as well, since its text
      // would be empty and could not be told from a missing handle.
      if (!in.ok() || bytes.empty() || bytes.size() > 256) {
        log.logError("Failed to parse HANDLE message.");
        return sent;
      }
      // The hexadecimal text is what the script sees and also the key in m_handles, so handle
      // bytes that are not printable survive the trip. 256 bytes make 512 digits.
      std::string text = toHex(bytes);
      if (!quiet) log.logData("handle", text);
      // Assigned and not merely inserted: a server may give out the same handle bytes again after
      // a close, and the record must then start afresh.
      m_handles[text] = SftpLastRead{.path = std::string{path}};
      handle = std::move(text);
      sent.done = true;
      return sent;
    }
    if (reply->is(SftpPacket::Status)) {
      // A status other than OK ends the attempt. Its details go back to openFileRequest's helper,
      // which sees what was refused.
      if (!statusOf(call, *reply, "FXP_OPEN", false)) {
        sent.refusal = refusalOf(*reply);
        return sent;
      }
      log.logInfo("Received OK status.  Continuing to read for FXP_HANDLE response...");
      continue;
    }
    if (reply->is(SftpPacket::Attrs)) {
      log.logInfo("Received SSH_FXP_ATTRS.  Continuing to read for FXP_HANDLE response...");
      continue;
    }
    log.logError("Unexpected response to FXP_OPEN");
    log.logData("fxpMsgType", fxpTypeName(static_cast<uint8_t>(reply->type)));
    return sent;
  }
}

bool ClsSFtp::CloseHandle(Text handle, ProgressEvent* events) {
  Call call{*this, "CloseHandle", events};
  call.log().logData("handle", handle);
  return call.finish(call.checkReady() && closeHandle(call, handle, false));
}

// Forgets the handle and asks the server to close it. True needs an OK status: a lost reply,
// another packet type and a refusal all give false.
bool ClsSFtp::closeHandle(Call& call, std::string_view handle, bool quiet) {
  const LogContextExitor context{call.log(), "sftpCloseHandle"};
  if (trimmed(handle).empty()) return call.log().fail("handle is empty.");
  DataBuffer body;
  ByteWriter w{body};
  if (!packPathOrHandle(w, handle, true, call.log())) return false;
  // The record goes before the request is sent, so the handle is forgotten here even when the
  // close is refused or stays unanswered. A second attempt would still reach the server, since the
  // body is packed from the text and not from the record.
  if (const auto found = m_handles.find(trimmed(handle)); found != m_handles.end()) m_handles.erase(found);
  const std::optional<SftpReply> reply = exchange(call, SftpPacket::Close, body, "FXP_CLOSE");
  if (!reply) return false;
  if (!reply->is(SftpPacket::Status)) {
    return call.log().fail("Unexpected response to FXP_CLOSE", "fxpMsgType",
                           fxpTypeName(static_cast<uint8_t>(reply->type)));
  }
  if (statusOf(call, *reply, "FXP_CLOSE", quiet)) return true;
  return call.log().fail("Received a failed status response.");
}

bool ClsSFtp::closeTransfer(Call& call, std::string_view handle, bool quiet, bool transferred) {
  // After a refused read or write, the status that the caller reads stays that of the refusal, not the OK
  // of the close.
  const int code = m_lastStatusCode;
  const XString message = get_LastStatusMessage();
  const bool closed = closeHandle(call, handle, quiet);
  // After a good transfer the status of the close stands. After a failed one the saved pair is put
  // back, so a script that looks up the reason finds, say, the refused write and not the OK of the
  // close.
  if (!transferred) noteStatus(static_cast<uint32_t>(code), message.view());
  // True just when both the transfer and the close went well. A caller that cares about the
  // contents alone may ignore it, as the downloads do.
  return closed && transferred;
}

// An option in the path marks the session as talking to a Co:Z server. The mark outlasts this
// call, and later reads take their limits from it.
ClsSFtp::MaybeText ClsSFtp::OpenDir(Text path, ProgressEvent* events) {
  Call call{*this, "OpenDir", events};
  if (!call.checkReady()) return std::nullopt;
  // Only the Co:Z server takes options in a path.
  if (path.view().find("+mode=binary") != std::string_view::npos ||
      path.view().find("+mode=text") != std::string_view::npos)
    m_session->cozServer = true;
  return call.finish(openDir(call, path, false));
}

// Returns the handle as hexadecimal text. `namedByServer` tells that the path is made of names
// from a listing, which must go back to the server unchanged.
std::optional<std::string> ClsSFtp::openDir(Call& call, std::string_view path, bool quiet,
                                            bool namedByServer) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "openDir"};
  std::string normalized{path};
  // A path typed by a user may have Windows separators: "a\b" becomes "a/b". In a name that the
  // server listed, a backslash can be part of the name, and replacing it would lead to another
  // directory.
  if (!namedByServer) std::ranges::replace(normalized, '\\', '/');
  while (!normalized.empty() && normalized.back() == '/') normalized.pop_back();
  // The loop above strips all slashes at the end, so "a/b//" gives "a/b" while "/" gives nothing.
  // An empty result, from an empty path too, stands for the root.
  if (normalized.empty()) normalized = "/";
  if (!quiet) log.logData("path", normalized);
  // This version answers OPENDIR of a missing directory with a handle.
  if (m_serverIdentifier.view() == "SSH-2.0-mod_sftp/0.9.9" &&
      !fetchAttributes(call, normalized, false, false, true, false, true)) {
    return log.fail("Directory does not exist.");
  }

  DataBuffer body;
  ByteWriter w{body};
  if (!packPath(w, normalized, log)) return std::nullopt;
  const std::optional<SftpReply> reply =
      exchange(call, SftpPacket::Opendir, body, "FXP_OPENDIR", quiet ? "" : "Sent FXP_OPENDIR");
  if (!reply) return std::nullopt;
  if (reply->is(SftpPacket::Status)) {
    // The result is not looked at, because even an OK status brings no handle. Unlike the opening
    // of a file, this does not wait for a further reply.
    statusOf(call, *reply, "FXP_OPENDIR", quiet);
    return log.fail("Failed to open the directory.");
  }
  if (!reply->is(SftpPacket::Handle)) {
    return log.fail("Unexpected response to FXP_OPENDIR", "fxpMsgType",
                    fxpTypeName(static_cast<uint8_t>(reply->type)));
  }
  ByteReader in{reply->body};
  const ByteView handle = in.prefixed32();
  if (!in.ok() || handle.empty() || handle.size() > 256) return log.fail("Failed to parse HANDLE message.");
  std::string text = toHex(handle);
  if (!quiet) log.logData("handle", text);
  // The normalised path is recorded, and readDir later hands it to the listing as its
  // OriginalPath.
  m_handles[text] = SftpLastRead{.path = normalized};
  return text;
}

Ref<ClsSFtpDir> ClsSFtp::ReadDir(Text handle, ProgressEvent* events) {
  Call call{*this, "ReadDir", events};
  if (!call.checkReady()) return nullptr;
  // Empty stands for UTF-8, in which a name read back must be text too. The walks save names as they stand.
  SftpNameFilter filter = listingFilter();
  if (filter.charset.empty()) filter.charset = "utf-8";
  return call.finish(readDir(call, handle, filter, false));
}

// Asks for batch after batch until the server reports the end, and collects them in one object.
// When a step fails the result is null, so a partial listing does not pass for a complete one.
Ref<ClsSFtpDir> ClsSFtp::readDir(Call& call, std::string_view handle, const SftpNameFilter& filter,
                                 bool quiet) {
  LogBase& log = call.log();
  const LogContextExitor context{log, "readDir"};
  // A handle that was not opened through this object, or is closed already, is refused here
  // without a request.
  const SftpLastRead* record = findHandle(handle, log);
  if (!record) return nullptr;
  const std::string path = record->path;

  DataBuffer body;
  ByteWriter w{body};
  // The body holds just the handle, so it is packed once and sent again for each batch. The
  // channel gives each request an id of its own.
  if (!packPathOrHandle(w, handle, true, log)) return nullptr;

  auto dir = makeRef<ClsSFtpDir>();
  // A listing that never ends is cut short: at 500,000 entries or 128 MiB of replies, where it holds about
  // 350 MB at most, or when ten idle times pass without another ten thousand entries. A real directory
  // keeps within all three.
  constexpr uint64_t mostEntries = 500'000;
  constexpr uint64_t mostBytes = uint64_t{128} << 20;
  constexpr uint64_t entriesPerPeriod = 10'000;
  uint64_t bytes = 0;
  // With an idle timeout of 30,000 ms the period is 300,000 ms, or five minutes. The product is
  // computed in 64 bits so that a long timeout cannot overflow it, and the steady clock keeps
  // changes of the system time out of it.
  const auto period = std::chrono::milliseconds(uint64_t{timeoutMs()} * 10);
  auto deadline = std::chrono::steady_clock::now() + period;
  uint64_t received = 0;
  // A server that never says the end has come says it with empty replies.
  for (int emptyReplies = 0; emptyReplies < 4;) {
    // Looked at between replies. The wait for a single reply has its own limit, the idle timeout
    // given to awaitReply.
    if (std::chrono::steady_clock::now() > deadline) {
      log.logDataLong("entriesReceived", static_cast<int64_t>(received));
      return log.fail("The directory listing did not end: too few entries came in ten times IdleTimeoutMs.");
    }
    SftpChannel* channel = call.channel();
    if (!channel) return nullptr;
    const std::optional<uint32_t> id = channel->request(SftpPacket::Readdir, body, timeoutMs(), call.sp, log);
    if (!id) {
      failedReply(call, unanswered("FXP_READDIR"));
      return log.fail("Failed to send READDIR message.");
    }
    const std::optional<SftpReply> reply = channel->awaitReply(*id, timeoutMs(), call.sp, log);
    if (!reply) {
      failedReply(call, unanswered("FXP_READDIR"));
      return nullptr;
    }
    if (reply->is(SftpPacket::Status)) {
      uint32_t code = 0;
      std::string message;
      // EOF is the normal end of a listing and is noted as the last status. Any other status, even
      // OK, ends the read as a failure, since it brings neither names nor an end.
      if (parseStatus(reply->body, code, message) && code == static_cast<uint32_t>(SftpStatus::Eof)) {
        noteStatus(code, message);
        if (!quiet) log.logInfo("Received end-of-dir status.");
        break;
      }
      statusOf(call, *reply, "FXP_READDIR", false);
      return nullptr;
    }
    if (!reply->is(SftpPacket::Name)) {
      return log.fail("Unexpected response.", "fxpMsgType", fxpTypeName(static_cast<uint8_t>(reply->type)));
    }
    uint32_t count = 0;
    // Entries are added to those of earlier replies. After a parse failure the whole object is
    // given up, including the entries that were read well.
    if (!dir->loadSshFxpName(true, m_protocolVersion, filter, reply->body, count, log)) {
      return log.fail("Failed to parse FXP_NAME response.");
    }
    // The count is the number the server announced, before the filter. A batch whose names were
    // all filtered out is therefore not empty, and the listing goes on. Four empty replies in a
    // row end it as complete.
    emptyReplies = count == 0 ? emptyReplies + 1 : 0;
    // The deadline moves when the total passes a multiple of 10,000. From 9,950 a batch of 100
    // leads to 10,050, so the quotient goes from 0 to 1 and a new period starts. Small batches
    // alone do not extend it.
    if (received / entriesPerPeriod != (received + count) / entriesPerPeriod)
      deadline = std::chrono::steady_clock::now() + period;
    received += count;
    bytes += reply->body.size();
    // Checked after the batch has been added, so the totals may pass a limit by up to one reply
    // before the read stops.
    if (received > mostEntries || bytes > mostBytes) {
      log.logDataLong("entriesReceived", static_cast<int64_t>(received));
      log.logDataLong("bytesReceived", static_cast<int64_t>(bytes));
      return log.fail(received > mostEntries ? "The directory listing did not end: it passed 500,000 entries."
                                             : "The directory listing did not end: it passed 128 MiB.");
    }
  }
  dir->setOriginalPath(path);
  return dir;
}

// Opens, reads and closes a directory whose path is made of listed names (see openDir).
Ref<ClsSFtpDir> ClsSFtp::listDirectory(Call& call, std::string_view path, const SftpNameFilter& filter) {
  // Quiet, and with namedByServer set, so backslashes in listed names are kept.
  const std::optional<std::string> handle = openDir(call, path, true, true);
  if (!handle) return nullptr;
  Ref<ClsSFtpDir> dir = readDir(call, *handle, filter, true);
  // The handle is closed even when the read failed, as long as the connection stands. A listing
  // counts just when the close worked too; otherwise it is dropped.
  const bool closed = getSshTransport() && closeHandle(call, *handle, true);
  return closed ? dir : nullptr;
}

bool ClsSFtp::CreateDir(Text path, ProgressEvent* events) {
  Call call{*this, "CreateDir", events};
  return call.finish(call.checkReady() && createDir(call, path, false));
}

bool ClsSFtp::createDir(Call& call, std::string_view path, bool quiet) {
  const LogContextExitor context{call.log(), "createDir"};
  if (!quiet) call.log().logData("path", path);
  DataBuffer body;
  ByteWriter w{body};
  if (!packPath(w, path, call.log())) return false;
  SFtpFileAttr attrs;
  // MKDIR carries attributes after the path. Just the type is set here, and packFileAttr writes
  // them in the layout of the protocol version.
  attrs.type = static_cast<uint8_t>(SftpFileType::Directory);
  attrs.packFileAttr(m_protocolVersion, body);
  if (statusRequest(call, SftpPacket::Mkdir, body, "FXP_MKDIR", quiet)) return true;
  if (!quiet) {
    call.log().logInfo("Note 1: CreateDir can fail if the directory already exists.");
    call.log().logInfo(
        "Note 2: Some SFTP servers require the path of the directory to be created to end in a \"/\" char.");
  }
  return false;
}

bool ClsSFtp::RemoveDir(Text path, ProgressEvent* events) {
  Call call{*this, "RemoveDir", events};
  if (!call.checkReady()) return false;
  call.log().logData("path", path);
  DataBuffer body;
  ByteWriter w{body};
  // A path that cannot be packed fails the call before a request is sent.
  if (!packPath(w, path, call.log())) return call.fail();
  return call.finish(statusRequest(call, SftpPacket::Rmdir, body, "FXP_RMDIR"));
}

bool ClsSFtp::RemoveFile(Text path, ProgressEvent* events) {
  Call call{*this, "RemoveFile", events};
  return call.finish(call.checkReady() && removeFile(call, path, false));
}

// Tries the path as given and, if the server says that it is not there, once more in its "./"
// form. The result is that of the last attempt.
bool ClsSFtp::removeFile(Call& call, std::string_view path, bool quiet) {
  const LogContextExitor context{call.log(), "removeFile"};
  if (!quiet) call.log().logData("remotePath", path);
  // Builds a new body on each call, so the retry does not append its path to that of the first
  // attempt.
  const auto remove = [&](std::string_view target) {
    DataBuffer body;
    ByteWriter w{body};
    return packPath(w, target, call.log()) &&
           statusRequest(call, SftpPacket::Remove, body, "FXP_REMOVE", quiet);
  };
  if (remove(path)) return true;
  if (!getSshTransport() || !mayRetryRelative() || path.starts_with("./")) return false;
  // Narrower than saysMissing: "denied" or "bad message" does not lead to a second attempt, so a
  // removal that the server refused is not repeated under another spelling.
  if (!containsSubstringNoCase(m_lastStatusMessage, "not found") &&
      !containsSubstringNoCase(m_lastStatusMessage, "No such file")) {
    return false;
  }
  const std::string retry = otherForm(path);
  call.log().logData("retryFilepath", retry);
  return remove(retry);
}

bool ClsSFtp::RenameFileOrDir(Text oldPath, Text newPath, ProgressEvent* events) {
  Call call{*this, "RenameFile", events};
  if (!call.checkReady()) return false;
  call.log().logData("oldPath", oldPath);
  call.log().logData("newPath", newPath);
  DataBuffer body;
  ByteWriter w{body};
  if (!packPath(w, oldPath, call.log()) || !packPath(w, newPath, call.log())) return call.fail();
  // From version 5 on RENAME ends with a word of flags. Sending 0 asks for no overwriting of an
  // existing target, and leaving the word out would cut the request short.
  if (m_protocolVersion >= 5) w.u32(0);
  return call.finish(statusRequest(call, SftpPacket::Rename, body, "FXP_RENAME"));
}

ClsSFtp::MaybeText ClsSFtp::RealPath(Text originalPath, Text composePath, ProgressEvent* events) {
  Call call{*this, "RealPath", events};
  if (!call.checkReady()) return std::nullopt;
  call.log().logData("originalPath", originalPath);
  call.log().logData("composePath", composePath);
  return call.finish(realPath(call, originalPath, composePath));
}

// Asks the server to resolve a path, optionally with a second one applied to it, and returns the
// first name of the reply.
std::optional<std::string> ClsSFtp::realPath(Call& call, std::string_view path, std::string_view compose) {
  LogBase& log = call.log();
  DataBuffer body;
  ByteWriter w{body};
  // A single path looks the same in every version. With a second path, version 5 and later send
  // both and let the server combine them.
  if (compose.empty() || m_protocolVersion >= 5) {
    if (!packPath(w, path, log)) return std::nullopt;
    if (!compose.empty()) {
      // The control byte that stands before the second path. The value 1 asks the server not to
      // check whether the result exists.
      w.u8(1);
      if (!packPath(w, compose, log)) return std::nullopt;
    }
  } else {
    // Before version 5 the request has no second path: the two are joined here.
    const std::string joined = compose.starts_with('/') ? std::string{compose}
                               : path.ends_with('/')    ? std::string{path} + std::string{compose}
                                                        : std::string{path} + '/' + std::string{compose};
    // "/home" and "a" give "/home/a", and "/home/" gives the same without a doubled slash. An
    // absolute second path such as "/etc" replaces the first.
    if (!packPath(w, joined, log)) return std::nullopt;
  }

  const std::optional<SftpReply> reply = exchange(call, SftpPacket::Realpath, body, "RealPath");
  if (!reply) return std::nullopt;
  if (reply->is(SftpPacket::Status)) {
    // Called to record and log the status. Even an OK status has no name in it, so the call fails
    // in either case.
    statusOf(call, *reply, "FXP_REALPATH", false);
    return std::nullopt;
  }
  if (!reply->is(SftpPacket::Name)) {
    return log.fail("Unexpected response.", "fxpMsgType", fxpTypeName(static_cast<uint8_t>(reply->type)));
  }
  log.logInfo("Received FXP_NAME response.");
  auto dir = makeRef<ClsSFtpDir>();
  uint32_t count = 0;
  // Takes the charset from the properties, so the name is decoded as in a listing. The match
  // patterns stay empty, since they are meant for listings and could hide the answer.
  SftpNameFilter filter{.charset = locked(m_filenameCharset)};
  if (!dir->loadSshFxpName(true, m_protocolVersion, filter, reply->body, count, log)) {
    return log.fail("Failed to parse FXP_NAME response..");
  }
  // A reply can be well formed and still leave no entry. Without this test front() would be called
  // on an empty vector.
  if (dir->entries().empty()) return log.fail("No filenames in response.");
  return dir->entries().front().filename;
}

ClsSFtp::MaybeText ClsSFtp::ReadLink(Text path, ProgressEvent* events) {
  Call call{*this, "ReadLink", events};
  if (!call.checkReady()) return std::nullopt;
  call.log().logData("path", path);
  DataBuffer body;
  ByteWriter w{body};
  if (!packPath(w, path, call.log())) return call.fail();
  const std::optional<SftpReply> reply = exchange(call, SftpPacket::Readlink, body, "FXP_READLINK");
  if (!reply) return call.fail();
  if (reply->is(SftpPacket::Status)) {
    statusOf(call, *reply, "FXP_READLINK", false);
    return call.fail();
  }
  if (!reply->is(SftpPacket::Name)) {
    return call.fail("Unexpected response.");
  }
  ByteReader in{reply->body};
  // The count is read just to step over it. The first name after it is the target of the link.
  in.u32();
  if (!in.ok()) return call.fail("Failed to parse count in FXP Name message.");
  // Parsed here and not through loadSshFxpName, so no listing filter touches the target: a link to
  // ".." is returned as it stands.
  const std::string_view name = SshMessage::parseString(in);
  if (!in.ok()) return call.fail("Failed to parse filename in FXP Name message");
  const std::string charset = locked(m_filenameCharset);
  // Bytes that are not text in the charset (UTF-8 when it is empty) would read as another name.
  std::optional<XString> text =
      charsetBytesToText(charset.empty() ? "utf-8" : charset, asBytes(name), call.log());
  // A target that does not decode fails the call, because a script that used an altered name would
  // reach another file.
  if (!text) return call.fail("The name cannot be read in FilenameCharset.");
  return call.finish(MaybeText{std::move(*text)});
}

// oldPath is what the link names and newPath is the link to be made. The order in which they are
// sent depends on the protocol version and on what the server announced.
bool ClsSFtp::SymLink(Text oldPath, Text newPath, ProgressEvent* events) {
  Call call{*this, "SymLink", events};
  if (!call.checkReady()) return false;
  call.log().logData("oldPath", oldPath);
  call.log().logData("newPath", newPath);
  DataBuffer body;
  ByteWriter w{body};
  if (m_protocolVersion >= 6) {
    // Version 6 makes links of both kinds with one request: the new link, what it names, and the kind.
    if (!packPath(w, newPath, call.log()) || !packPath(w, oldPath, call.log())) return call.fail();
    // 1 asks for a symbolic link; 0 would make a hard one.
    w.u8(1);
    return call.finish(statusRequest(call, SftpPacket::Link, body, "FXP_LINK"));
  }
  // OpenSSH's servers, and most others, take what the link names first; a server that takes the link first
  // says so in an extension of its version packet.
  const bool linkFirst = extensionValue("symlink-order@rjk.greenend.org.uk") == "linkpath-targetpath";
  if (linkFirst) call.log().logInfo("The server takes the link's path before its target.");
  // SymLink("a", "b") sends "a" and then "b", or "b" and then "a" when the server announced the
  // other order. Sent the wrong way round, the request would try to create the link at the path of
  // its target.
  Text first = linkFirst ? newPath : oldPath;
  Text second = linkFirst ? oldPath : newPath;
  if (!packPath(w, first, call.log()) || !packPath(w, second, call.log())) return call.fail();
  return call.finish(statusRequest(call, SftpPacket::Symlink, body, "FXP_SYMLINK"));
}

bool ClsSFtp::HardLink(Text oldPath, Text newPath, ProgressEvent* events) {
  Call call{*this, "HardLink", events};
  if (!call.checkReady()) return false;
  call.log().logData("oldPath", oldPath);
  call.log().logData("newPath", newPath);
  DataBuffer body;
  ByteWriter w{body};
  // An extended request begins with the name of the extension, and the paths follow in its own
  // layout: first the existing file, then the new name. Whether the server announced the extension
  // is not asked here, and one that does not know it answers with a failure status.
  SshMessage::packString(w, "hardlink@openssh.com");
  if (!packPath(w, oldPath, call.log()) || !packPath(w, newPath, call.log())) return call.fail();
  return call.finish(statusRequest(call, SftpPacket::Extended, body, "FXP_EXTENDED"));
}

bool ClsSFtp::Fsync(Text handle, ProgressEvent* events) {
  Call call{*this, "Fsync", events};
  if (!call.checkReady()) return false;
  call.log().logData("handle", handle);
  DataBuffer body;
  ByteWriter w{body};
  SshMessage::packString(w, "fsync@openssh.com");
  // The flag marks the text as a handle, so its bytes are sent and not its hexadecimal digits. The
  // request concerns the open file, so it must come before CloseHandle.
  if (!packPathOrHandle(w, handle, true, call.log())) return call.fail();
  return call.finish(statusRequest(call, SftpPacket::Extended, body, "FXP_EXTENDED"));
}

}  // namespace quorvan
