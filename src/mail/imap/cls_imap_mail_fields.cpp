// What a fetched e-mail's "qvx-imap-" fields say, read without asking the server, and its flags changed on
// it.
#include "core/ascii.h"
#include "core/log_base.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/imap_pseudo_fields.h"
#include "mail/imap/imap_summary.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

constexpr std::string_view kSystemFlags[] = {"seen", "answered", "draft", "flagged", "deleted"};

std::string fieldText(const Email2& email, std::string_view name) {
  return std::string{trimmed(email.getHeaderField(name).value_or(""))};
}

int fieldNumber(std::string_view text) {
  const std::optional<uint32_t> n = parseImapNumber(text);
  return n ? static_cast<int>(std::min<uint32_t>(*n, INT32_MAX)) : 0;
}

// "\Seen", "Seen" and "SEEN" all name the same flag.
std::string bareFlagName(std::string_view name) {
  std::string out;
  for (const char c : trimmed(name)) {
    if (c != '\\' && c != '/' && c != '"') out += c;
  }
  return std::string{trimmed(out)};
}

}  // namespace

std::optional<XString> ClsImap::GetMailAttachFilename(ClsEmail& email, int index) {
  LightFrame call{*this, "GetMailAttachFilename"};
  const Email2* model = email.model();
  if (!model || index < 0) return call.fail();
  const std::string field = "qvx-imap-attach-nm-" + std::to_string(static_cast<int64_t>(index) + 1);
  std::string name = fieldText(*model, field);
  if (name.empty()) {
    call.log().logInfo(field + " header is not present or empty");
    if (std::optional<XString> own = email.GetAttachmentFilename(index)) name = own->getUtf8();
  }
  if (name.empty()) return call.fail();
  return std::optional<XString>{XString{std::move(name)}};
}

int ClsImap::GetMailAttachSize(ClsEmail& email, int index) {
  LightFrame call{*this, "GetMailAttachSize"};
  const Email2* model = email.model();
  if (!model || index < 0) return 0;
  const std::string field = "qvx-imap-attach-sz-" + std::to_string(static_cast<int64_t>(index) + 1);
  const std::optional<std::string> value = model->getHeaderField(field);
  if (!value) call.log().logInfo(field + " header not found");
  if (value && !trimmed(*value).empty()) return fieldNumber(trimmed(*value));
  return email.GetAttachmentSize(index);
}

int ClsImap::GetMailFlag(ClsEmail& email, Text flagName) {
  LightFrame call{*this, "GetMailFlag"};
  const Email2* model = email.model();
  if (!model) return 0;
  const std::string name = bareFlagName(flagName.view());
  if (name.empty()) return 0;
  std::string field = "qvx-imap-" + name;
  for (char& c : field) c = toLowerAscii(c);
  if (const std::string value = fieldText(*model, field); !value.empty())
    return equalsIgnoreCase(value, "YES");
  const std::string flags = fieldText(*model, "qvx-imap-flags");
  if (flags.empty()) return 0;
  ImapFlags list;
  list.setFromText(flags);
  return list.hasFlag(name) ? 1 : 0;
}

int ClsImap::GetMailNumAttach(ClsEmail& email) {
  LightFrame call{*this, "GetMailNumAttach"};
  const Email2* model = email.model();
  if (!model) return 0;
  const std::optional<std::string> value = model->getHeaderField("qvx-imap-numAttach");
  if (!value) call.log().logInfo("qvx-imap-numattach not found");
  if (value && !trimmed(*value).empty()) return fieldNumber(trimmed(*value));
  return email.get_NumAttachments();
}

int ClsImap::GetMailSize(ClsEmail& email) {
  LightFrame call{*this, "GetMailSize"};
  const Email2* model = email.model();
  if (!model) return 0;
  const std::optional<std::string> value = model->getHeaderField("qvx-imap-totalSize");
  if (!value) call.log().logInfo("qvx-imap-totalSize header not found");
  if (value && !trimmed(*value).empty()) return fieldNumber(trimmed(*value));
  return email.get_Size();
}

std::optional<MailIdentity> ClsImap::addressOf(const Email2& email, LogBase& log) const {
  std::optional<MailIdentity> identity = mailIdentity(email, log);
  if (!identity || identity->isUid) return identity;
  const auto number = [&](std::string_view name) -> std::optional<uint64_t> {
    const std::optional<std::string> value = email.getHeaderField(name);
    if (!value) return std::nullopt;
    const std::string_view digits = trimmed(*value);
    if (digits.empty() || digits.size() > 19 || !consistsOf(digits, isDigit)) return std::nullopt;
    uint64_t n = 0;
    for (const char c : digits) n = n * 10 + static_cast<uint64_t>(c - '0');
    return n;
  };
  if (const std::optional<uint64_t> uid = number("qvx-imap-msgUid"); uid && *uid > 0 && *uid <= UINT32_MAX) {
    log.logDataLong("msgUid", static_cast<int64_t>(*uid));
    return MailIdentity{static_cast<uint32_t>(*uid), true};
  }
  // An e-mail that records no count (loaded from elsewhere) is taken by its number, as it always was.
  const std::optional<uint64_t> renumbering = number("qvx-imap-renumbering");
  if (renumbering && *renumbering != m_engine.renumberings) {
    log.logError("The e-mail was fetched by sequence number " + std::to_string(identity->id) +
                 " without its UID, and messages were expunged or a mailbox selected since: that number may "
                 "name another message now, and is not used.");
    return std::nullopt;
  }
  return identity;
}

bool ClsImap::SetMailFlag(ClsEmail& email, Text flagName, int value, ProgressEvent* events) {
  MethodFrame call{*this, "SetMailFlag", events};
  LogBase& log = call.log();
  Email2* model = email.model();
  if (!model) return call.fail("The email object is empty.");
  // A line break is refused, not trimmed, before the name is reduced to its bare form.
  if (holdsLineBreak(flagName.view())) return call.fail("A flag name cannot hold CR, LF or NUL.");
  const std::string bare = bareFlagName(flagName.view());
  if (bare.empty()) return call.fail("NULL flag name");
  const std::optional<MailIdentity> identity = addressOf(*model, log);
  if (!identity) return call.fail();
  if (!SetFlag(identity->id, identity->isUid, XString{bare}, value, nullptr)) return call.fail();

  // The e-mail's fields follow what the server now holds.
  std::string lower = bare;
  for (char& c : lower) c = toLowerAscii(c);
  std::string listed = bare;
  for (const std::string_view system : kSystemFlags) {
    if (lower != system) continue;
    setPseudoField(*model, "qvx-imap-" + lower, value != 0 ? "YES" : "NO", log);
    if (!flagName.view().starts_with('\\') && !flagName.view().starts_with('$')) {
      listed[0] = toUpperAscii(listed[0]);
      listed.insert(listed.begin(), '\\');
    } else {
      listed = std::string{trimmed(flagName.view())};
    }
  }
  ImapFlags flags;
  flags.setFromText(fieldText(*model, "qvx-imap-flags"));
  if (value != 0)
    flags.addFlag(listed);
  else
    flags.removeFlag(listed);
  const std::string joined{trimmed(flags.joined())};
  if (joined.empty())
    model->removeHeaderField("qvx-imap-flags", log);
  else
    setPseudoField(*model, "qvx-imap-flags", joined, log);
  return call.finish(true);
}

}  // namespace quorvan
