// Attachments left on the server, fetched on demand by the part numbers that the e-mail's fields record.
#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "files/fs/file_path.h"
#include "files/fs/file_sys.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/imap_fetch_items.h"
#include "mail/imap/imap_pseudo_fields.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/mime_header.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/uu.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"

namespace quorvan {

namespace {

struct AttachmentInfo {
  std::string part;
  std::string filename;
  std::string encoding;
  uint32_t size = 0;
};

std::optional<AttachmentInfo> attachmentInfo(const Email2& email, int index, LogBase& log) {
  const std::string k = std::to_string(static_cast<int64_t>(index) + 1);
  AttachmentInfo info;
  bool all = true;
  const auto read = [&](std::string_view prefix, std::string& out) {
    const std::string name = std::string{prefix} + k;
    if (std::optional<std::string> value = email.getHeaderField(name)) {
      out = trimmed(*value);
      return;
    }
    log.logError("Header field not found.");
    log.logData("headerFieldName", name);
    all = false;
  };
  std::string size;
  read("qvx-imap-attach-pt-", info.part);
  read("qvx-imap-attach-nm-", info.filename);
  read("qvx-imap-attach-sz-", size);
  read("qvx-imap-attach-enc-", info.encoding);
  if (!all) return std::nullopt;
  // The part number goes into a command: only digits and dots.
  if (info.part.empty() || !consistsOf(info.part, [](char c) { return isDigit(c) || c == '.'; }))
    return log.fail("The attachment's part number is malformed.");
  info.size = parseImapNumber(size).value_or(0);
  log.logData("attachmentFilename", info.filename);
  log.logData("attachmentMsgPart", info.part);
  log.logData("attachmentEncoding", info.encoding);
  log.logDataLong("attachmentSize", info.size);
  return info;
}

// Base64 skips what lies outside its alphabet, so neither of those decodings fails. A body labelled uuencode
// gives its file as an e-mail's attachment gives it (`asFile`: a failure where its block cannot be read
// whole), or, read as text, as the loader reads it: its file, or the text as it came.
bool decodeTransferEncoding(std::string_view encoding, DataBuffer& bytes, bool asFile, LogBase& log) {
  if (equalsIgnoreCase(encoding, "base64")) {
    std::string_view text = bytes.text();
    // Some servers send the part's header with its body.
    if (const size_t blank = text.find("\r\n\r\n"); blank != std::string_view::npos && text.find(':') < blank)
      text.remove_prefix(blank + 4);
    bytes = ContentCoding::decodeBase64(text);
  } else if (equalsIgnoreCase(encoding, "quoted-printable")) {
    bytes = ContentCoding::decodeQuotedPrintable(bytes.text());
  } else if (asFile) {
    std::optional<DataBuffer> file = ClsEmail::attachmentFile(encoding, std::move(bytes), log);
    if (!file) return false;
    bytes = std::move(*file);
  } else if (Uu::namesUuencode(encoding)) {
    if (std::optional<Uu::File> file = Uu::uuDecodeText(bytes.text())) {
      Uu::logLinesCut(*file, log);
      bytes = std::move(file->data);
    }
  }
  return true;
}

// The label of a part matters only to a reading in a form of Unicode that has a byte-order mark: whether
// the bytes begin with one.
bool namesMarkedForm(std::string_view charset) {
  const int codePage = CharsetNaming::charsetToCodePage(charset);
  return codePage != codepage::kUtf8 && !codepage::byteOrderMark(codePage).empty();
}

// The data of the attachment that the e-mail holds: its body when it has bytes, or when it has none and the
// e-mail names no part to fetch it by, as one fetched whole, whose empty part is an empty file.
std::optional<DataBuffer> heldAttachment(ClsEmail& email, int index) {
  std::optional<DataBuffer> held = email.GetAttachmentData(index);
  if (!held || held->size() > 0) return held;
  const Email2* model = email.model();
  const std::string part = "qvx-imap-attach-pt-" + std::to_string(static_cast<int64_t>(index) + 1);
  if (model && model->getHeaderField(part)) return std::nullopt;
  return held;
}

// The file of an attachment saved into `directory`: the last element of its name, or, where that leaves no
// name or one that the checked join refuses, the name that the e-mail's saver gives such an attachment.
std::optional<std::string> fileInDirectory(const std::string& directory, std::string_view filename, int index,
                                           LogBase& log) {
  const std::string_view name = _qvFilePath::getFinalPathPart(filename);
  if (!trimmed(name).empty() && name != "." && name != "..") {
    LogNull quiet{log};
    if (std::optional<std::string> joined = _qvFilePath::checkedJoinFilename(directory, name, quiet))
      return joined;
  }
  const std::string generic = ClsEmail::genericAttachmentName(static_cast<size_t>(index));
  log.logInfo("The attachment's name gives no file name here; it is saved under a generic one.");
  log.logData("filename", filename);
  log.logData("savedAs", generic);
  return _qvFilePath::checkedJoinFilename(directory, generic, log);
}

}  // namespace

bool ClsImap::fetchAttachmentBytes(MethodFrame& call, ClsEmail& email, int index, DataBuffer& out,
                                   std::string* filename, std::string* label, bool asFile) {
  LogBase& log = call.log();
  log.logDataLong("attachIndex", index);
  Email2* model = email.model();
  if (!model) return log.fail("The email object is empty.");
  const std::optional<std::string> uid = model->getHeaderField("qvx-imap-uid");
  const std::optional<std::string> isUid = model->getHeaderField("qvx-imap-isUid");
  if (!uid) return log.fail("qvx-imap-uid header field not found.");
  if (!isUid) return log.fail("qvx-imap-isUid header field not found.");
  if (!parseImapNumber(trimmed(*uid))) return log.fail("The qvx-imap-uid field is malformed.");
  const std::optional<MailIdentity> identity = addressOf(*model, log);
  if (!identity) return false;
  const std::optional<uint32_t> id = identity->id;
  const bool bUid = identity->isUid;
  log.logDataLong("uid", *id);
  log.logDataBool("bIsUid", bUid);
  const std::optional<AttachmentInfo> info = attachmentInfo(*model, index, log);
  if (!info) return false;
  if (filename) *filename = info->filename;
  if (!checkSelected(log)) return false;
  call.monitor()->progressReset(info->size);
  SocketParams sp{call.monitor()};
  std::string bytes;
  if (!fetchBody(*id, bUid, info->part, bytes, sp, log)) return false;
  // An e-mail fetched without its attachments holds none of their headers: the server has the part's. Read
  // without it, the part is read as one that names no charset.
  if (std::string header; label && fetchBody(*id, bUid, info->part + ".MIME", header, sp, log)) {
    MimeHeader fields;
    fields.loadMimeHeaderText(header, {}, log);
    *label = fields.getSubFieldUtf8("Content-Type", "charset").value_or("");
  }
  out = DataBuffer{asBytes(bytes)};
  if (!decodeTransferEncoding(info->encoding, out, asFile, log)) return false;
  log.logDataLong("decodedSize", static_cast<int64_t>(out.size()));
  return true;
}

bool ClsImap::FetchAttachment(ClsEmail& email, int index, Text saveToPath, ProgressEvent* events) {
  MethodFrame call{*this, "FetchAttachment", events};
  LogBase& log = call.log();
  const std::string path = saveToPath.getUtf8();
  const bool directory = FileSys::isDirectory(path);
  log.logData("saveToPath", path);
  log.logDataBool("isExistingDirectory", directory);
  std::string filename;
  DataBuffer data;
  // Data that the e-mail holds already gives the file that the e-mail's own members give.
  if (std::optional<DataBuffer> held = heldAttachment(email, index)) {
    log.logInfo("Attachment is already downloaded and available.");
    std::optional<DataBuffer> file = email.attachmentFileAt(index, log);
    if (!file) return call.fail();
    data = std::move(*file);
    if (std::optional<XString> name = email.GetAttachmentFilename(index)) filename = name->getUtf8();
  } else if (!fetchAttachmentBytes(call, email, index, data, &filename)) {
    return call.fail();
  }
  std::string target = path;
  if (directory) {
    std::optional<std::string> joined = fileInDirectory(path, filename, index, log);
    if (!joined) return call.fail();
    target = std::move(*joined);
  }
  log.logData("savingToFile", target);
  return call.finish(directory ? FileSys::writeOutsideName(path, target, data.view(), log)
                               : FileSys::writeEntireFile(target, data.view(), log));
}

Partial<DataBuffer> ClsImap::FetchAttachmentBytes(ClsEmail& email, int index, ProgressEvent* events) {
  MethodFrame call{*this, "FetchAttachmentBytes", events};
  if (std::optional<DataBuffer> held = heldAttachment(email, index)) {
    call.log().logInfo("Attachment is already downloaded and available.");
    std::optional<DataBuffer> file = email.attachmentFileAt(index, call.log());
    if (!file) return {DataBuffer{}, call.fail()};
    call.log().logDataLong("numBytes", static_cast<int64_t>(file->size()));
    return {std::move(*file), call.finish(true)};
  }
  DataBuffer out;
  const bool ok = fetchAttachmentBytes(call, email, index, out);
  return {std::move(out), call.finish(ok)};
}

bool ClsImap::FetchAttachmentBd(ClsEmail& email, int index, ClsBinData& bd, ProgressEvent* events) {
  Partial<DataBuffer> bytes = FetchAttachmentBytes(email, index, events);
  if (!bytes.succeeded) return false;
  bd.data() = std::move(bytes.value);
  return true;
}

std::optional<XString> ClsImap::FetchAttachmentString(ClsEmail& email, int index, Text charset,
                                                      ProgressEvent* events) {
  MethodFrame call{*this, "FetchAttachmentString", events};
  LogBase& log = call.log();
  const std::string name{trimmed(charset.view())};
  if (!CharsetNaming::isKnownCharset(name)) return call.fail("Unrecognized charset.");
  // Held bytes or fetched ones, read as text by the one reading of an e-mail's attachments.
  DataBuffer bytes;
  std::string label;
  if (std::optional<DataBuffer> held = heldAttachment(email, index)) {
    log.logInfo("Attachment is already downloaded and available.");
    bytes = std::move(*held);
    label = email.attachmentCharset(index);
  } else if (!fetchAttachmentBytes(call, email, index, bytes, nullptr,
                                   namesMarkedForm(name) ? &label : nullptr, false)) {
    return call.fail();
  }
  std::optional<XString> text = ClsEmail::attachmentText(bytes.view(), name, label, log);
  if (!text) return call.fail();
  return call.finish(std::move(text));
}

bool ClsImap::FetchAttachmentSb(ClsEmail& email, int index, Text charset, ClsStringBuilder& sb,
                                ProgressEvent* events) {
  std::optional<XString> text = FetchAttachmentString(email, index, charset, events);
  if (!text) return false;
  sb.text() = std::move(*text);
  return true;
}

}  // namespace quorvan
