#include "mail/imap/imap_pseudo_fields.h"

#include "core/ascii.h"
#include "core/log_base.h"
#include "mail/imap/imap_summary.h"
#include "mime/email2.h"
#include "mime/header_signed_body.h"
#include "mime/mime_header.h"

namespace quorvan {

namespace {

constexpr std::string_view kFlagFields[][2] = {{"\\Seen", "qvx-imap-seen"},
                                               {"\\Answered", "qvx-imap-answered"},
                                               {"\\Deleted", "qvx-imap-deleted"},
                                               {"\\Flagged", "qvx-imap-flagged"},
                                               {"\\Draft", "qvx-imap-draft"}};

std::string oneLine(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// The end of the header: the offset just past its blank line, or the whole text.
size_t headerEnd(std::string_view mime) {
  size_t pos = 0;
  while (pos < mime.size()) {
    const size_t eol = mime.find('\n', pos);
    if (eol == std::string_view::npos) return mime.size();
    const std::string_view line = mime.substr(pos, eol - pos);
    if (line.empty() || line == "\r") return eol + 1;
    pos = eol + 1;
  }
  return mime.size();
}

}  // namespace

std::optional<std::string> removePseudoFields(std::string& mime) {
  const size_t end = headerEnd(mime);
  const std::string_view header = std::string_view{mime}.substr(0, end);
  // Most messages have none: they are left untouched.
  bool any = namesControlField(header);
  for (size_t at = header.find('\n'); !any && at != std::string_view::npos; at = header.find('\n', at + 1))
    any = namesControlField(header.substr(at + 1));
  if (!any) return std::nullopt;
  std::optional<std::string> covered;
  {
    LogNull quiet;
    MimeHeader fields;
    fields.loadMimeHeaderText(header, {}, quiet);
    covered = signedServerControlField(fields);
  }
  std::string kept;
  kept.reserve(mime.size());
  bool dropping = false;
  size_t pos = 0;
  while (pos < end) {
    const size_t eol = std::min(mime.find('\n', pos), end - 1);
    const std::string_view line = std::string_view{mime}.substr(pos, eol + 1 - pos);
    const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continuation) dropping = namesControlField(line);
    if (!dropping) kept += line;
    pos = eol + 1;
  }
  kept.append(mime, end);
  mime = std::move(kept);
  return covered;
}

void setPseudoField(Email2& email, std::string_view name, std::string_view value, LogBase& log) {
  (void)email.setHeaderField(name, oneLine(value), log);
}

void setFlagFields(Email2& email, const ImapFlags& flags, LogBase& log) {
  for (const auto& [flag, field] : kFlagFields)
    setPseudoField(email, field, flags.hasFlag(flag) ? "YES" : "NO", log);
  setPseudoField(email, "qvx-imap-flags", flags.joined(), log);
}

void setAttachmentFields(Email2& email, const std::vector<ImapAttachment>& attachments, LogBase& log) {
  setPseudoField(email, "qvx-imap-numAttach", std::to_string(attachments.size()), log);
  // The fields of the attachments go in one pass: those of an earlier description are dropped once and the
  // new ones added at the end, as each has a name of its own, so that a structure of many attachments costs
  // no search of the header for each field.
  email.removeHeaderFieldsWithPrefix("qvx-imap-attach-");
  email.reserveHeaderFields(4 * attachments.size());
  for (size_t i = 0; i < attachments.size(); ++i) {
    const ImapAttachment& a = attachments[i];
    const std::string n = std::to_string(i + 1);
    (void)email.addHeaderField("qvx-imap-attach-nm-" + n, oneLine(a.filename), log);
    (void)email.addHeaderField("qvx-imap-attach-sz-" + n, std::to_string(a.size), log);
    (void)email.addHeaderField("qvx-imap-attach-pt-" + n, oneLine(a.partNumber), log);
    (void)email.addHeaderField("qvx-imap-attach-enc-" + n, oneLine(a.encoding), log);
  }
}

std::string headerWithPseudoFields(ImapMsgSummary& summary) {
  std::string& header = summary.header;
  (void)removePseudoFields(header);
  // The header's end, however the server wrote it, becomes one CRLF CRLF.
  size_t end = header.find("\r\n\r\n");
  size_t endLength = 4;
  if (end == std::string::npos) {
    for (const std::string_view ending : {"\r\n\r\r\n", "\r\n\r", "\n\r\n", "\n\n"}) {
      end = header.find(ending);
      if (end != std::string::npos) {
        endLength = ending.size();
        break;
      }
    }
  }
  // Room for the whole text at once, so that a header of many attachments is not copied as it grows: each
  // attachment's four fields take their names, with its number, and values, and ": " and CRLF each.
  size_t room = header.size() + 400 + summary.flags.joined().size();
  for (size_t i = 0; i < summary.attachments.size(); ++i) {
    const ImapAttachment& a = summary.attachments[i];
    room += 4 * (std::to_string(i + 1).size() + 4) + 77 + 10 + a.filename.size() + a.partNumber.size() +
            a.encoding.size();
  }
  std::string out;
  out.reserve(room);
  const auto field = [&](std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    for (const char c : value) {
      if (c != '\r' && c != '\n') out += c;
    }
    out += "\r\n";
  };
  std::string_view head = header;
  if (end != std::string::npos) head = head.substr(0, end);
  while (!head.empty() && (head.back() == '\r' || head.back() == '\n')) head.remove_suffix(1);
  while (!head.empty() && (head.front() == '\r' || head.front() == '\n')) head.remove_prefix(1);
  out += head;
  if (!head.empty()) out += "\r\n";
  field("qvx-imap-uid", std::to_string(summary.uid));
  field("qvx-imap-isUid", "YES");
  for (const auto& [flag, name] : kFlagFields) field(name, summary.flags.hasFlag(flag) ? "YES" : "NO");
  field("qvx-imap-flags", summary.flags.joined());
  if (summary.size != 0) field("qvx-imap-totalSize", std::to_string(summary.size));
  field("qvx-imap-numAttach", std::to_string(summary.attachments.size()));
  for (size_t i = 0; i < summary.attachments.size(); ++i) {
    const ImapAttachment& a = summary.attachments[i];
    const std::string n = std::to_string(i + 1);
    field("qvx-imap-attach-nm-" + n, a.filename);
    field("qvx-imap-attach-sz-" + n, std::to_string(a.size));
    field("qvx-imap-attach-pt-" + n, a.partNumber);
    field("qvx-imap-attach-enc-" + n, a.encoding);
  }
  out += "\r\n";
  if (end != std::string::npos) out.append(header, end + endLength);
  return out;
}

std::optional<MailIdentity> mailIdentity(const Email2& email, LogBase& log) {
  const std::optional<std::string> uid = email.getHeaderField("qvx-imap-uid");
  const std::optional<uint32_t> id = uid ? parseImapNumber(trimmed(*uid)) : std::nullopt;
  if (!id) {
    log.logInfo("No qvx-imap-uid header field found.");
    log.logError("Failed to get UID for email");
    return std::nullopt;
  }
  const std::optional<std::string> isUid = email.getHeaderField("qvx-imap-isUid");
  return MailIdentity{*id, !isUid || equalsIgnoreCase(trimmed(*isUid), "YES")};
}

}  // namespace quorvan
