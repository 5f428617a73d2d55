// APPEND: messages, their flags and internal dates.
#include <cstdio>
#include <utility>
#include "basics/cls_string_builder.h"

#include "core/ascii.h"
#include "files/time/date_parser.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/cls_message_set.h"
#include "mail/imap/imap_fetch_items.h"
#include "mail/imap/imap_value.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/header_signed_body.h"
#include "mime/mime_header.h"
#include "mime/mime_text.h"
#include "mime/nul_finder.h"
#include "runtime/method_frame.h"

namespace quorvan {

bool ClsImap::append(MethodFrame& call, Text mailbox, std::string_view mime, std::string_view flags,
                     std::string_view date, bool fromText) {
  LogBase& log = call.log();
  if (!checkAuthenticated(log)) return false;
  const std::optional<std::string> target = mailboxArg(mailbox.view(), log);
  if (!target) return false;
  // The message ends in one line end. Only line ends go at the end: a blank or tab that ends the last line is
  // the message's own, and a signature over the body covers it.
  std::string message{trimmedRight(trimmedLeft(mime), "\r\n")};
  message += "\r\n";
  // A script's string goes in the charsets that its parts' labels name, as the string senders send it.
  // `text` keeps the caller's text where the bytes differ from it.
  std::string text;
  if (fromText) {
    std::optional<std::string> bytes = mimeFromText(message, 0, log);
    if (!bytes) {
      return log.fail(
          "The MIME text is not all text in the charsets that its parts name: nothing is appended.");
    }
    if (*bytes != message) text = std::exchange(message, std::move(*bytes));
  }
  // A literal carries no NUL (only a literal8, with BINARY, could): such a message is not appended, and no
  // part of it is sent.
  if (NulFinder::refuses(
          message, "The message holds a NUL, which an IMAP literal cannot carry; nothing was appended.", log))
    return false;
  m_appendUid = 0;
  std::vector<ImapArg> args{{*target}};
  if (!flags.empty()) args.push_back({"(" + std::string{flags} + ")"});
  if (!date.empty()) args.push_back({"\"" + std::string{date} + "\""});
  // The message, and the end of the command that hands it over: 100 percent comes only once all has gone.
  call.monitor()->progressReset(static_cast<int64_t>(message.size()) + 2);
  args.push_back({std::move(message), true});
  ImapResponse response;
  const bool ok = simple(call, "APPEND", args, response, true);
  // The text as the caller gave it, which is what the server's copy reads as.
  m_lastAppendedMime = text.empty() ? std::move(args.back().text) : std::move(text);
  if (!ok) return false;
  // [APPENDUID uidvalidity uid] (RFC 4315), both numbers above 0; without it the UID is unknown. A code that
  // holds anything else gives no UID that can be trusted, and is refused as an answer that does not parse.
  ImapTokenizer status{response.tagged};
  status.next();
  status.next();
  const std::optional<ImapResponseCode> code = responseCode(status.rest());
  if (code && equalsIgnoreCase(code->word, "APPENDUID")) {
    ImapTokenizer in{code->args};
    const std::optional<ImapValue> validity = in.next();
    const std::optional<ImapValue> uid = in.next();
    const auto number = [](const std::optional<ImapValue>& v) {
      return v && v->kind == ImapValue::Kind::Atom ? parseImapNzNumber(v->text) : std::nullopt;
    };
    const std::optional<uint32_t> v = number(validity);
    const std::optional<uint32_t> u = number(uid);
    if (!v || !u || !in.atEnd()) {
      return m_engine.refuseAnswer(response.tagged, log,
                                   "The APPENDUID code holds no UIDVALIDITY and UID of 32 bits above 0.");
    }
    // UidValidity is the selected mailbox's: the code names the target's, which may be another.
    if (m_mailboxSelected && mailbox.view() == m_selectedMailbox) m_uidValidity = *v;
    m_appendUid = *u;
  }
  return true;
}

namespace {

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "d-Mon-yyyy hh:mm:ss +zzzz" or "dd-...": the server's own form (RFC 3501 date-time).
bool isImapDate(std::string_view text) {
  const size_t dash = text.find('-');
  if (dash == 0 || dash > 2 || !consistsOf(text.substr(0, dash), isDigit)) return false;
  const std::string_view rest = text.substr(dash + 1);
  if (rest.size() != 23) return false;
  const auto digits = [&](size_t at, size_t n) { return consistsOf(rest.substr(at, n), isDigit); };
  bool month = false;
  for (const std::string_view m : kMonths) month = month || rest.substr(0, 3) == m;
  return month && rest[3] == '-' && digits(4, 4) && rest[8] == ' ' && digits(9, 2) && rest[11] == ':' &&
         digits(12, 2) && rest[14] == ':' && digits(15, 2) && rest[17] == ' ' &&
         (rest[18] == '+' || rest[18] == '-') && digits(19, 4);
}

// An internal date from an RFC 822 date-time, or empty when the text is not one: then no date is sent.
std::string toImapInternalDate(std::string_view text, LogBase& log) {
  text = trimmed(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = trimmed(text.substr(1, text.size() - 2));
  if (text.empty() || text.find('"') != std::string_view::npos) return {};
  if (isImapDate(text)) return text.find('-') == 1 ? " " + std::string{text} : std::string{text};
  const std::optional<QuorvanSysTime> time = _qvDateParser::parseRfc822Date(text, log);
  if (!time || time->month < 1 || time->month > 12) {
    log.logError("date/time string does not have a valid month name.");
    log.logData("dateTimeStr", text);
    return {};
  }
  char out[40];
  std::snprintf(out, sizeof out, "%2d-%s-%04d %02d:%02d:%02d +0000", time->day,
                std::string{kMonths[time->month - 1]}.c_str(), time->year, time->hour, time->minute,
                time->second);
  return out;
}

// The Date field of the message's header.
std::string headerDate(std::string_view mime, LogBase& log) {
  const size_t blank = mime.find("\r\n\r\n");
  MimeHeader header;
  header.loadMimeHeaderText(blank == std::string_view::npos ? mime : mime.substr(0, blank + 4), {}, log);
  const std::optional<std::string_view> date = header.getMimeFieldUtf8("Date");
  return date ? std::string{trimmed(*date)} : std::string{};
}

std::string appendFlags(bool seen, bool flagged, bool answered, bool draft) {
  std::string out;
  const auto add = [&](bool on, std::string_view flag) {
    if (!on) return;
    if (!out.empty()) out += ' ';
    out += flag;
  };
  add(seen, "\\Seen");
  add(flagged, "\\Flagged");
  add(answered, "\\Answered");
  add(draft, "\\Draft");
  return out;
}

}  // namespace

bool ClsImap::AppendMime(Text mailbox, Text mimeText, ProgressEvent* events) {
  MethodFrame call{*this, "AppendMime", events};
  return call.finish(
      append(call, mailbox, mimeText.view(), appendFlags(m_appendSeen, false, false, false), {}, true));
}

bool ClsImap::AppendMimeWithDateStr(Text mailbox, Text mimeText, Text internalDateStr,
                                    ProgressEvent* events) {
  MethodFrame call{*this, "AppendMimeWithDateStr", events};
  LogBase& log = call.log();
  const std::string_view name = mailbox.view();
  const std::string_view date = internalDateStr.view();
  if (name.size() > 1024 || date.size() > 256 || name.find("Subject:") != std::string_view::npos ||
      date.find("Subject:") != std::string_view::npos) {
    return call.fail("The MIME string was passed in the wrong argument.");
  }
  if (containsAnyOf(date, std::string_view{"\r\n\0", 3})) return call.fail("The date holds CR, LF or NUL.");
  log.logData("date", date);
  return call.finish(append(call, mailbox, mimeText.view(), appendFlags(m_appendSeen, false, false, false),
                            toImapInternalDate(date, log), true));
}

bool ClsImap::AppendMail(Text mailbox, ClsEmail& email, ProgressEvent* events) {
  MethodFrame call{*this, "AppendMail", events};
  LogBase& log = call.log();
  Email2* model = email.model();
  if (!model) return call.fail("The email object is empty.");
  if (!checkAuthenticated(log)) return call.fail();
  // An append stores the message's MIME as it stands: only the mail client's sends sign and encrypt it, so
  // an e-mail that asks for either would be stored unsigned and in the clear.
  if (email.securedWhenSent())
    return call.fail(
        "The e-mail is to be sent signed or encrypted (SendSigned, SendEncrypted), which an append does not "
        "do: it would be stored unsigned and in the clear; nothing was appended.");
  const auto yes = [&](std::string_view field) { return model->getHeaderField(field) == "YES"; };
  const std::string flags =
      appendFlags(m_appendSeen, yes("qvx-imap-flagged"), yes("qvx-imap-answered"), yes("qvx-imap-draft"));
  std::string date;
  if (const std::optional<std::string> internal = model->getHeaderField("qvx-imap-internaldate");
      internal && !trimmed(*internal).empty()) {
    log.logData("qvxImapInternalDate", *internal);
    date = toImapInternalDate(*internal, log);
  }
  // The fields that record what a server said of the message are not part of it.
  const HeaderSignedWriteScope writing;
  const std::unique_ptr<Email2> copy = model->writingCopy(log);
  // A signature in the message's own header (DKIM, DomainKeys) covers every body in it as it came: received
  // text keeps its transfer encoding, as the sends write it, and a body that the writers give otherwise is
  // not appended.
  const bool signedAsAWhole =
      copy->getHeaderField("DKIM-Signature") || copy->getHeaderField("DomainKey-Signature");
  // The control fields are not appended: one that a signature covers would leave the stored message's
  // signature failing.
  if (!copy->signedFieldDropped().empty() && signsWholeBody(copy->header())) {
    log.logData("fieldName", copy->signedFieldDropped());
    return call.fail("A signature in the header covers its " + copy->signedFieldDropped() +
                     ", which the fetch dropped from the server's text, so the signature fails; nothing was "
                     "appended.");
  }
  if (const MimeField* covered = signedControlField(copy->header())) {
    log.logData("fieldName", covered->name());
    return call.fail("A signature in the header covers its " + std::string{covered->name()} +
                     ", which an append leaves out, so the signature would fail; nothing was appended.");
  }
  // The POP3 client's record of a fetch is no field of the message: below a DomainKey signature without h=
  // it is appended only where the message came with it. It goes once the control fields below it, set since
  // the fetch, are judged where they stand.
  if (const std::optional<size_t> uidl = unsignedFetchUidlAt(copy->header()))
    copy->removeHeaderFieldAt(*uidl);
  if (const std::optional<UnfitSignedPart> unfit = copy->unfitUnderHeaderSignature(log, LineLimit::None)) {
    log.logData("inPartOfType", unfit->type);
    return call.fail(
        "A message signed in its header holds " + std::string{unfit->reason} +
        " in the bytes that were signed, which are not written as they are; nothing was appended.");
  }
  // A part that stands as signed goes in the bytes that were signed, as the sends write it.
  copy->prepareTransferEncodings(log, false, {.receivedText = signedAsAWhole, .signedTree = true});
  std::string mime;
  if (!copy->assembleMimeBody(mime, {.excludedFieldPrefix = "QVX-"}, log)) return call.fail();
  // A server stores a message as lines: signed bytes with a CR or LF alone would come back otherwise.
  if (signedBytesUnfitForLines(asBytes(mime), LineLimit::None))
    return call.fail(
        "A signed part holds a bare CR or LF in the bytes that were signed, which a server stores as lines; "
        "nothing was appended.");
  return call.finish(append(call, mailbox, mime, flags, date, false));
}

bool ClsImap::AppendMimeWithFlags(Text mailbox, Text mimeText, bool seen, bool flagged, bool answered,
                                  bool draft, ProgressEvent* events) {
  MethodFrame call{*this, "AppendMimeWithFlags", events};
  return call.finish(append(call, mailbox, mimeText.view(), appendFlags(seen, flagged, answered, draft),
                            toImapInternalDate(headerDate(mimeText.view(), call.log()), call.log()), true));
}

bool ClsImap::AppendMimeWithFlagsSb(Text mailbox, ClsStringBuilder& sb, bool seen, bool flagged,
                                    bool answered, bool draft, ProgressEvent* events) {
  MethodFrame call{*this, "AppendMimeWithFlagsSb", events};
  return call.finish(append(call, mailbox, sb.view(), appendFlags(seen, flagged, answered, draft),
                            toImapInternalDate(headerDate(sb.view(), call.log()), call.log()), true));
}

}  // namespace quorvan
