/*
 * Works out from headers, body text and report parts what kind of bounce an e-mail is, as a number
 * from 0 to 15, and which address it concerns. `checkEmail` first fills the member strings, then
 * runs the checks one after another until one returns a number other than 0, and last repairs the
 * address and adjusts the number. The checks share `m_address` and `m_data`, and an address can be
 * set by a check that still returns 0, so their order is part of the result. The body check is
 * reached from several places and keeps its answer, which holds while `m_data` stays unchanged.
 */
#include "mail/smtppop/bounce_check.h"

#include <array>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "mail/smtppop/bounce_phrases.h"
#include "mime/email2.h"
#include "mime/mime_parser.h"

namespace quorvan {
namespace {

using namespace bounce_phrases;

constexpr std::string_view kWhitespace = " \t\r\n";

// The AOL and Spam Arrest services announce themselves by these addresses and domains.
constexpr std::string_view kAolMailerDaemon = "MAILER-DAEMON@aol.com";
constexpr std::string_view kAolDomain = "@aol.com";
constexpr std::string_view kSpamArrestDomain = "spamarrest.com";

bool containsNoCase(std::string_view text, std::string_view phrase) {
  return containsSubstringNoCase(text, phrase);
}

bool contains(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != text.npos;
}

void removeFirst(std::string& text, std::string_view phrase) {
  const size_t at = text.find(phrase);
  if (at != text.npos) text.erase(at, phrase.size());
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  replaceAllOccurrences(text, from, to);
}

std::string trimmedCopy(std::string_view text) {
  return std::string{trimmed(text)};
}

// A case-insensitive find from `start`, so that the marker search can run on F without a lower-cased copy.
size_t findNoCase(std::string_view text, std::string_view phrase, size_t start) {
  // `substr` throws when it starts past the end, so such a start reports no match. The position
  // found counts from `start`, hence the sum: 3 in the tail from 10 is 13 in the text.
  if (start > text.size()) return text.npos;
  const size_t at = indexOfNoCase(text.substr(start), phrase);
  return at == text.npos ? at : at + start;
}

bool isMultipartMixed(const Email2& email) {
  return equalsIgnoreCase(email.contentType(), "multipart/mixed") ||
         equalsIgnoreCase(email.contentType(), "multipart/x-mixed-replace");
}

// Depth-first, the e-mail itself first.
const Email2* findPartOfType(const Email2& email, std::string_view type, int depth = 0) {
  // The type is tested before the depth, so parts down to level 33 are compared but nothing below
  // them is entered. The limit bounds the recursion on deeply nested mail.
  if (equalsIgnoreCase(email.contentType(), type)) return &email;
  if (depth > 32) return nullptr;
  for (size_t i = 0; i < email.getNumParts(); ++i) {
    if (const Email2* found = findPartOfType(*email.getPart(i), type, depth + 1)) return found;
  }
  return nullptr;
}

const Email2* findReportPart(const Email2& email) {
  // The order of types outranks the order of parts: a delivery-status part deep in the mail is
  // chosen before a feedback-report nearer the top.
  for (const std::string_view type :
       {"message/delivery-status", "message/disposition-notification", "message/feedback-report"}) {
    if (const Email2* part = findPartOfType(email, type)) return part;
  }
  return nullptr;
}

// A report joins its field groups into one header, and the first field of a name counts.
std::string reportField(const Email2* report, std::string_view name) {
  if (!report) return {};
  std::string text{report->body().text()};
  // One pass can leave a new empty line behind, as with four CRLFs in a row, so it repeats until
  // nothing is replaced.
  while (replaceAllOccurrences(text, "\r\n\r\n", "\r\n") > 0) {
  }
  toCRLF(text);
  text += "\r\n\r\n";
  const auto value = MimeParser::getHeaderFieldValue(text, name);
  return value ? trimmedCopy(MimeParser::unfoldHeaderLine(*value)) : std::string{};
}

std::string plainTextBody(const Email2& email) {
  std::string text;
  (void)email.getPlainTextBody(text);
  return text;
}

}  // namespace

// The index in this table is the bounce number that `decide` is given throughout, so entries must
// keep their places. The range is tested before the cast; -1 and 16 both give "Undefined".
std::string_view BounceCheck::bounceTypeDescription(int type) {
  static constexpr std::array<std::string_view, 16> kDescriptions{
      "Not a bounce.",
      "Hard bounce",
      "Soft bounce",
      "General bounce, email address not available",
      "General bounce, email address is available",
      "Sender blocked",
      "Auto-reply or out-of-office",
      "Transient status message",
      "Subscribe request",
      "Unsubscribe request",
      "Virus notification",
      "Suspected bounce.",
      "Challenge/response",
      "Address change notification",
      "DSN relay success notification",
      "Abuse/fraud feedback report",
  };
  return type >= 0 && type < 16 ? kDescriptions[static_cast<size_t>(type)] : "Undefined";
}

// Matches the whole text, ignoring case, and remembers only the last '*'. On a mismatch that star
// takes one character more and the comparison restarts behind it. With *bd against abbd, the first
// b is followed by b instead of d, so the star grows from a to ab, and then bd fits.
bool BounceCheck::wildcardMatch(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0;
  size_t starAt = std::string_view::npos, resumeAt = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = t;
    } else if (p < pattern.size() && toLowerAscii(pattern[p]) == toLowerAscii(text[t])) {
      ++p;
      ++t;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      t = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string BounceCheck::field(std::string_view name) const {
  return trimmedCopy(m_email.getHeaderField(name).value_or(""));
}

// Returns the first phrase in list order, not the one that comes first in the text. `exact` makes
// the search case-sensitive; without it, case is ignored.
std::optional<std::string_view> BounceCheck::has(std::string_view text,
                                                 std::span<const std::string_view> list, bool logMatch,
                                                 bool exact) {
  for (const std::string_view phrase : list) {
    if (exact ? contains(text, phrase) : containsNoCase(text, phrase)) {
      if (logMatch) m_log.logData("matchedIndicator", phrase);
      return phrase;
    }
  }
  return std::nullopt;
}

int BounceCheck::decide(int type, std::string_view tag) {
  m_log.logInfo(tag);
  return type;
}

// Call it once per object: `m_address` and `m_bodyAnswer` are not reset here and would carry over.
// The steps depend on their order, as each uses the member strings left by the one before.
int BounceCheck::checkEmail(std::string& bounceAddress, std::string& bounceData) {
  bounceAddress.clear();
  bounceData.clear();
  prepareEmail();
  int type = checkEmailInner();
  // Logged before `finalRules`, which can still turn 0 or 11 into 6.
  m_log.logDataLong("bounceType", type);
  cleanBounceAddress();
  finalRules(type);
  bounceAddress = m_address;
  bounceData = m_data;
  return type;
}

void BounceCheck::prepareEmail() {
  m_subject = m_email.getHeaderField("Subject").value_or("");
  for (const std::string_view tag : {"Possible Spam :", "SPAM-LOW:", "SPAM >"}) removeFirst(m_subject, tag);
  m_subject = trimmedCopy(m_subject);

  m_fromAddress = m_email.from().m_address;
  removeAnyOf(m_fromAddress, "\r\n");
  m_fromName = m_email.getFromName();
  if (m_fromName.empty() && m_fromAddress.empty()) {
    m_fromName = trimmedCopy(getBefore(field("From"), "<"));
    removeAnyOf(m_fromName, "\"");
  }

  computeBounceData();

  const Email2* first = m_email.getPart(0);
  // True for a report and for a mixed message whose first part is one. It decides two things
  // later: the report fields are read, and the mail can no longer end as 0, since
  // `checkEmailInner` closes with 1 or 2.
  m_isReport = m_email.contentType() == "multipart/report";
  if (!m_isReport && m_email.contentType() == "multipart/mixed" && first &&
      first->contentType() == "multipart/report") {
    m_log.logInfo("Found multipart/mixed --> multipart/report");
    m_isReport = true;
  }
  m_log.logData("subject", m_subject);
  m_log.logData("fromAddr", m_fromAddress);
  m_log.logData("fromName", m_fromName);
}

void BounceCheck::computeBounceData() {
  const Email2* first = m_email.getPart(0);
  m_data = (first ? first : &m_email)->body().text();

  const Email2* second = m_email.getPart(1);
  const std::string_view secondBody = second ? second->body().text() : std::string_view{};
  if (equalsIgnoreCase(m_email.contentType(), "multipart/report")) {
    if (!secondBody.empty() && secondBody != m_data) m_data.append("\r\n").append(secondBody);
  } else if (isMultipartMixed(m_email) && second && !secondBody.empty() &&
             (containsNoCase(second->contentType(), "rfc822") || second->contentType() == "text/plain")) {
    // An attached message that declares base64 holds no searchable words in its raw body, so the
    // plain text of the e-mail is added in its place. Other attached messages and plain text parts
    // go in as they are.
    if (containsNoCase(second->contentType(), "rfc822") &&
        containsNoCase(secondBody, "Content-Transfer-Encoding: base64")) {
      const std::string plain = plainTextBody(m_email);
      if (!plain.empty()) m_data += plain;
      m_log.logDataLong("newBounceDataSize5", static_cast<int64_t>(m_data.size()));
    } else if (secondBody != m_data) {
      m_data.append("\r\n").append(secondBody);
      m_log.logDataLong("newBounceDataSize1", static_cast<int64_t>(m_data.size()));
    }
  }

  if (m_data.empty()) {
    if (const Email2* status = findPartOfType(m_email, "message/delivery-status")) {
      m_data = status->body().text();
      m_log.logDataLong("newBounceDataSize2", static_cast<int64_t>(m_data.size()));
    }
  }
  if (m_data.empty()) {
    m_data = plainTextBody(m_email);
    m_log.logDataLong("newBounceDataSize3", static_cast<int64_t>(m_data.size()));
  }
}

int BounceCheck::checkEmailInner() {
  LogContextExitor context{m_log, "checkEmailInner"};
  for (const auto check : {&BounceCheck::checkAVGMAIL, &BounceCheck::checkSpecialCases1}) {
    if (const int type = (this->*check)()) return type;
  }
  if (m_isReport) {
    if (const int type = checkMultipartReport()) return type;
  }
  for (const auto check : {&BounceCheck::checkSpecialSubjects, &BounceCheck::checkSubjectList,
                           &BounceCheck::checkFromAddrList, &BounceCheck::checkSpecialCases2}) {
    if (const int type = (this->*check)()) return type;
  }
  if (!m_isReport) return checkSpecialCases3();
  // Only a report gets this far. It counts as a bounce even when nothing matched: soft when a
  // quota or connection phrase is in the text, otherwise hard.
  if (has(m_data, quota) || has(m_data, connection)) return decide(2, "Bounce type 2.6");
  return decide(1, "Bounce type 1.8");
}

int BounceCheck::checkAVGMAIL() {
  LogContextExitor context{m_log, "checkAVGMAIL"};
  const Email2* first = m_email.getPart(0);
  if (!isMultipartMixed(m_email) || !contains(field("content-type"), "AVGMAIL") || !first ||
      first->contentType() != "multipart/report") {
    return 0;
  }
  if (const int type = checkMultipartReport()) return type;
  // When the report check gives no answer, this kind of message still ends as a hard bounce, and
  // none of the later checks runs.
  return decide(1, "Bounce type 1.AVG");
}

int BounceCheck::checkSpecialCases1() {
  LogContextExitor context{m_log, "checkSpecialCases1"};
  if (field("X-Autoreply") == "yes" || containsNoCase(m_fromName, "Autoresponder")) {
    m_address = m_fromAddress;
    return decide(6, "Bounce type 6.15");
  }

  if (equalsIgnoreCase(m_fromAddress, kAolMailerDaemon)) {
    // What follows the last colon is taken as a bare user name, and the domain is added: a text
    // ending in ": user1" gives user1 at that domain. A space or line feed inside, or 50
    // characters and more, means that it is ordinary text, and the later checks go on.
    const size_t colon = m_data.rfind(':');
    if (colon == m_data.npos) {
      m_log.logInfo("No colon found.");
      m_log.logData("sbBounceData", m_data);
    } else {
      const std::string user = trimmedCopy(std::string_view{m_data}.substr(colon + 1));
      if (!containsAnyOf(user, " \n") && user.size() < 50) {
        m_address = user + std::string{kAolDomain};
        return has(m_data, spam) ? decide(5, "Bounce type 5.AOL") : decide(1, "Bounce type 1.AOL");
      }
      m_log.logInfo("No email address found in AOL bounce.");
      m_log.logData("sb", user);
    }
  }

  if (containsNoCase(m_fromAddress, kSpamArrestDomain)) {
    if (contains(m_fromName, "@")) {
      m_address = m_fromName;
      return decide(12, "Bounce type 12.6");
    }
    if (containsNoCase(field("Errors-to"), kSpamArrestDomain)) {
      return contains(m_subject, "(verification)") ? decide(12, "Bounce type 12.8")
                                                   : decide(6, "Bounce type 6.1");
    }
  }

  const bool isChallenge =
      contains(m_fromName, "Bluebottle Verification System") || contains(m_data, "protected by Bluebottle") ||
      contains(m_subject, "My spam filter requires") || contains(m_fromName, "Challenge Response") ||
      contains(m_fromAddress, "rfxnoreply") || contains(m_data, "one-time request to confirm") ||
      contains(m_data, "To authenticate your email, go to") ||
      (contains(m_data, "antispam") && contains(m_data, "captcha.jsp")) || contains(m_data, "MailInBlack");
  if (isChallenge) {
    if (m_address.empty()) m_address = m_fromAddress;
    return decide(12, "Bounce type 12.11");
  }

  if (equalsIgnoreCase(m_subject, "Out of office") || containsNoCase(m_fromName, "Auto-reply") ||
      contains(m_data, "We will get back to you within")) {
    return decide(6, "Bounce type 6.13");
  }
  return 0;
}

int BounceCheck::checkMultipartReport() {
  LogContextExitor context{m_log, "checkMultipartReport"};
  m_log.logInfo("This is a multipart/report email.");
  const Email2* report = findReportPart(m_email);

  const std::string feedbackType = reportField(report, "Feedback-Type");
  // A feedback report is settled here, before any recipient field is read, so its address is left
  // to `finalRules`.
  if (!feedbackType.empty()) {
    m_log.logData("feedbackReportBounceType2", feedbackType);
    if (equalsIgnoreCase(feedbackType, "virus")) return decide(10, "Bounce type 10.3");
    if (equalsIgnoreCase(feedbackType, "abuse") || equalsIgnoreCase(feedbackType, "fraud")) {
      return decide(15, "Bounce type 15.1");
    }
    return decide(7, "Bounce type 7.11");
  }

  m_log.logInfo("Getting multipart/report info (2)");
  m_log.logInfo("Filling sbBounceData with multipart/report info..");
  std::string disposition, action, diagnostic, plain, statusText;
  {
    LogContextExitor info{m_log, "getMultipartReportInfo"};
    disposition = reportField(report, "Disposition");
    action = reportField(report, "Action");
    diagnostic = reportField(report, "Diagnostic-Code");
    plain = plainTextBody(m_email);
    std::string recipient = reportField(report, "Original-recipient");
    // The recipient is taken from the first field that has one: Original-recipient,
    // Final-Recipient, then Original-Rcpt-To. The final recipient is passed over when the text
    // says "(generated from".
    if (recipient.empty() && !contains(plain, "(generated from"))
      recipient = reportField(report, "Final-Recipient");
    if (recipient.empty()) recipient = reportField(report, "Original-Rcpt-To");
    if (!recipient.empty()) m_log.logData("OriginalRecipient", recipient);
    // The field starts with an address type: "rfc822; X" becomes X after trimming. `removeFirst`
    // respects case, hence both spellings.
    for (const std::string_view type : {"RFC822;", "rfc822;", "LOCAL;", "local;"})
      removeFirst(recipient, type);
    // Stays set when this method returns 0, but `checkEmailBody` replaces it if that runs later.
    m_address = trimmedCopy(recipient);
    if (contains(m_address, "vFileStorage")) m_address.clear();
    if (report) statusText = report->body().text();
  }

  if (has(statusText, spam, true)) return decide(5, "Bounce type 5.1a");
  // Stands before the Action tests: a full mailbox may come with Action: failed, and would then
  // count as hard instead of soft.
  if (has(diagnostic, quota) || has(diagnostic, temporaryFailure)) {
    m_data = statusText;
    return decide(2, "Bounce type 2.4");
  }
  if (has(plain, quota)) {
    m_data = plain;
    return decide(2, "Bounce type 2.41");
  }
  m_log.logData("reportAction", action);
  m_log.logData("reportDisposition", disposition);
  if (equalsIgnoreCase(action, "delayed") || equalsIgnoreCase(action, "relayed") ||
      equalsIgnoreCase(action, "delivered")) {
    m_data = statusText;
    return decide(7, "Bounce type 7.6a");
  }
  if (equalsIgnoreCase(action, "failed")) {
    m_data = statusText;
    return decide(1, "Bounce type 1.mri");
  }
  // A read receipt ends this way, as in "manual-action/MDN-sent-manually; displayed".
  if (disposition.ends_with("displayed")) {
    m_data = statusText;
    return decide(14, "Bounce type 14.3b");
  }
  return 0;
}

int BounceCheck::checkSpecialSubjects() {
  LogContextExitor context{m_log, "checkSpecialSubjects"};
  const std::string_view subject = m_subject;
  const auto runAfter = [&](std::string_view rest) {
    const size_t start = rest.find_first_not_of(kWhitespace);
    if (start == rest.npos) return std::string{};
    rest.remove_prefix(start);
    return std::string{rest.substr(0, rest.find_first_of(kWhitespace))};
  };

  if (subject.starts_with("Returned mail: User unknown:") && contains(subject, "<")) {
    std::string address{subject.substr(subject.find('<'))};
    removeAnyOf(address, "<>");
    m_address = trimmedCopy(address);
    return decide(1, "Bounce type 1.1");
  }
  if (subject.starts_with("Delivery failure (")) {
    std::string address{subject.substr(18)};
    removeAnyOf(address, ")");
    m_address = trimmedCopy(address);
    return decide(1, "Bounce type 1.2");
  }
  if (subject.starts_with("Unable to deliver to ")) {
    // 21 is the length of the prefix. The bounce stays hard even when the next word is no address;
    // only `m_address` is then left as it was.
    const std::string address = runAfter(subject.substr(21));
    if (contains(address, "@")) m_address = trimmedCopy(address);
    return decide(1, "Bounce type 1.3");
  }
  if (subject.starts_with("DELIVERY FAILURE: User ")) {
    // Searches from 23, the end of the prefix, so the parenthesis belongs to what follows:
    // "DELIVERY FAILURE: User X (Y) not listed" yields Y if that holds an '@'.
    const size_t paren = subject.find('(', 23);
    if (paren != subject.npos) {
      std::string address = runAfter(subject.substr(paren + 1));
      if (contains(address, "@")) {
        removeAnyOf(address, "()");
        m_address = trimmedCopy(address);
      }
    }
    return decide(1, "Bounce type 1.4");
  }
  if (subject == "Invalid E-Mail Address") {
    std::string recipient = field("original-recipient");
    replaceAll(recipient, "rfc822;", "");
    recipient = trimmedCopy(recipient);
    if (!recipient.empty()) {
      m_address = recipient;
      return decide(1, "Bounce type 1.5");
    }
  }
  if (containsNoCase(subject, "confirmation") && !field("X-WhiteList-Confirmation").empty()) {
    m_address = m_fromAddress;
    return decide(12, "Bounce type 12.1");
  }
  return 0;
}

int BounceCheck::checkSubjectList() {
  LogContextExitor context{m_log, "checkSubjectList"};
  if (beginsWithIgnoreCase(m_subject, "Fwd:")) return 0;

  // Every matching pattern leads to the same body check, so it runs once.
  size_t matched = 0;
  for (const std::string_view pattern : bounceSubject) {
    // A pattern with '*' must fit the whole subject; one without it only has to be its beginning.
    const bool matches =
        contains(pattern, "*") ? wildcardMatch(m_subject, pattern) : beginsWithIgnoreCase(m_subject, pattern);
    if (!matches) continue;
    m_log.logData("SubjectMatch", pattern);
    ++matched;
    // The subject only opens the way: the body check sets the type. For a mail that is not a
    // report it never gives 0, so there the first match ends the loop; for a report that gives 0,
    // later matches are only counted.
    if (const int type = checkEmailBody()) {
      m_log.logInfo("Bounce type determined after checking email body.");
      m_log.logDataLong("bType", type);
      return type;
    }
  }
  m_log.logDataLong("numSubjectsMatched", static_cast<int64_t>(matched));
  return 0;
}

int BounceCheck::checkFromAddrList() {
  LogContextExitor context{m_log, "checkFromAddrList"};
  m_log.logInfo("Checking fromAddr...");
  for (const std::string_view pattern : sender) {
    const bool matches =
        contains(pattern, "*") ? wildcardMatch(m_fromAddress, pattern) : m_fromAddress.starts_with(pattern);
    if (!matches) continue;
    if (containsNoCase(m_fromAddress, "postmaster") && containsNoCase(m_subject, "invoice")) continue;
    m_log.logData("FromMatch", pattern);
    const int type = checkEmailBody();
    if (type != 0 && !(type == 11 && m_isReport)) {
      m_log.logInfo("Bounce type determined after checking email body..");
      m_log.logDataLong("bType", type);
      return type;
    }
  }
  return 0;
}

int BounceCheck::checkSpecialCases2() {
  LogContextExitor context{m_log, "checkSpecialCases2"};
  m_log.logInfo("Checking specific headers...");
  if (field("X-Autoreply") == "yes") {
    m_address = m_fromAddress;
    return decide(6, "Bounce type 6.14");
  }
  if (!field("X-ChoiceMail-Registration-Request").empty()) {
    m_address = containsNoCase(m_fromAddress, "donotreply") ? std::string{} : m_fromAddress;
    return decide(12, "Bounce type 12.2");
  }
  // The type is fixed by the header; the body check runs only for the address that it leaves in
  // `m_address`.
  if (containsNoCase(field("Reply-To"), "webmaster-confirm")) {
    (void)checkEmailBody();
    return decide(12, "Bounce type 12.3");
  }
  // Whatever the body check says is returned, 0 included, so the tests below are not reached with
  // this header.
  if (!field("X-DSNContext").empty()) return checkEmailBody();
  if (equalsIgnoreCase(field("delivered-to"), "autoresponder")) {
    m_address = m_fromAddress;
    return decide(6, "Bounce type 6.2");
  }
  DataBuffer firstText;
  m_email.getBodyData(firstText);
  if (containsNoCase(firstText.text(), "this is an auto response") ||
      containsNoCase(firstText.text(), "This is an automatic reply")) {
    return decide(6, "Bounce type 6.3");
  }
  return 0;
}

int BounceCheck::checkSpecialCases3() {
  LogContextExitor context{m_log, "checkSpecialCases3"};
  if (!field("X-Apple-Unsubscribe").empty()) {
    m_address = m_fromAddress;
    return decide(9, "Bounce type 9.01");
  }
  if (!field("Auto-Submitted").empty()) {
    m_address = m_fromAddress;
    return decide(6, "Bounce type 6.4");
  }
  if (field("Precedence") == "auto_reply") {
    m_address = m_fromAddress;
    return contains(m_data, "one-time inconvenience") ? decide(12, "Bounce type 12.9")
                                                      : decide(6, "Bounce type 6.5");
  }
  if (containsNoCase(field("Reply-To"), "challengereply")) {
    m_address = m_fromAddress;
    return decide(6, "Bounce type 6.6");
  }
  if (containsNoCase(m_fromAddress, "autoresponder")) return decide(6, "Bounce type 6.7");
  return 0;
}

int BounceCheck::checkEmailBody() {
  if (!m_bodyAnswer) {
    LogContextExitor context{m_log, "checkEmailBody"};
    const int type = checkEmailBodyOnce();
    // The address is kept with the type, since a check between two calls may change `m_address`.
    m_bodyAnswer = std::pair{type, m_address};
  }
  // Assigned on each call, also when it is empty, so an address that the report check found
  // earlier gives way to the one from the body.
  m_address = m_bodyAnswer->second;
  return m_bodyAnswer->first;
}

int BounceCheck::checkEmailBodyOnce() {
  m_address.clear();
  if (const int type = checkRecipientMarkers()) return type;
  if (const int type = checkPhrases()) return type;
  return checkAttachedMessage();
}

// Reads the address that follows a marker, `position` being the first byte after it. Gives an
// empty string when no '@' turns up.
std::string BounceCheck::extractAddress(size_t position) const {
  const std::string_view text = m_data;
  size_t at = text.find_first_not_of(kWhitespace, position);
  if (at == text.npos) return {};
  // Skips a display name in quotes, so that "Some Name" <X> starts at '<'; a single '*' is stepped
  // over as well. An unclosed quote leads to the end of the text.
  if (text[at] == '"' || text[at] == '*') {
    if (text[at] == '"') {
      const size_t close = text.find('"', at + 1);
      at = close == text.npos ? text.size() : close + 1;
    } else {
      ++at;
    }
    at = std::min(text.find_first_not_of(kWhitespace, at), text.size());
  }
  size_t end = std::min(text.find_first_of(kWhitespace, at), text.size());
  std::string address{text.substr(at, end - at)};
  // A word that opens with '<' but has no '@' was cut at a blank, so it is read on to '>', a tab
  // or the line end.
  if (!contains(address, "@") && address.starts_with('<')) {
    const size_t close = std::min(text.find_first_of(">\r\n\t", end), text.size());
    address.append(text.substr(end, close - end));
  }
  // Must come before the '@' test and before the brackets are stripped: user[AT]host becomes
  // user@host, while stripping first would leave userAThost.
  replaceAll(address, "[AT]", "@");
  replaceAll(address, "[DOT]", ".");
  if (!contains(address, "@")) {
    // Last try, on the rest of the marker's own line only: the first word after a '<'. With no
    // line end, the length is so large that `substr` takes all that is left.
    const std::string_view line = text.substr(position, text.find_first_of("\r\n", position) - position);
    const size_t angle = line.find('<');
    if (angle != line.npos) {
      const std::string_view rest = line.substr(angle + 1);
      address = rest.substr(0, rest.find_first_of(kWhitespace));
    }
  }
  if (address.starts_with('<')) {
    // Cuts a repeated link: "<X<mailto:X>>" is reduced to "<X", and the strip below removes the
    // bracket. The search starts at 1 to leave a leading "<mailto" alone.
    const size_t mailto = address.find("<mailto", 1);
    if (mailto != address.npos) address.resize(mailto);
  }
  if (address.starts_with('\'')) address.erase(0, 1);
  if (address.ends_with('\'')) address.pop_back();
  removeAnyOf(address, "<>`;\":()[]");
  if (const size_t slash = address.find('/'); slash != address.npos) address.resize(slash);
  while (address.ends_with('.')) address.pop_back();
  // These are '@' and '_' in UTF-7. For '@', U+0040, the 16 bits split into 000000 000100 0000,
  // which is A, E and, filled with zeros, A.
  replaceAll(address, "+AEA-", "@");
  replaceAll(address, "+AF8-", "_");
  address = trimmedCopy(address);
  if (!contains(address, "@")) return {};
  // An address written twice without a gap is halved: a@ba@b has two '@' and six characters, and
  // its halves of three are equal.
  const size_t half = address.size() / 2;
  if (std::count(address.begin(), address.end(), '@') == 2 && address.size() % 2 == 0 &&
      std::string_view{address}.substr(0, half) == std::string_view{address}.substr(half)) {
    address.resize(half);
  }
  return address;
}

int BounceCheck::checkRecipientMarkers() {
  for (const std::string_view entry : recipientMarker) {
    std::string_view context;
    std::string_view marker = entry;
    bool searchAfterContext = false;
    // An entry has one of three forms: a plain marker; "[context]marker", where the context must
    // be somewhere in the text; and "[[context]marker", where the marker must also come after it.
    // Without a ']' the rest of the entry is a plain marker.
    if (entry.starts_with('[')) {
      searchAfterContext = entry.starts_with("[[");
      const std::string_view inside = entry.substr(searchAfterContext ? 2 : 1);
      const size_t close = inside.find(']');
      if (close == inside.npos) {
        marker = inside;
        searchAfterContext = false;
      } else {
        context = inside.substr(0, close);
        marker = inside.substr(close + 1);
      }
    }
    if (!context.empty() && !contains(m_data, context)) continue;
    if (!contains(m_data, marker)) continue;

    size_t from = 0;
    if (searchAfterContext) {
      from = findNoCase(m_data, context, 0);
      if (from == std::string::npos) continue;
      from += context.size();
    }
    // The exact tests above decide whether the entry counts; this search only finds the place,
    // ignoring case. After a context it can still fail, when the marker stands only before it.
    const size_t found = findNoCase(m_data, marker, from);
    if (found == std::string::npos) continue;

    m_address = extractAddress(found + marker.size());
    if (containsNoCase(m_address, "postmaster")) {
      m_log.logInfo("Postmaster is not the original recipient..");
      m_address.clear();
      continue;
    }

    // The phrases are searched in the whole text, not near the marker, and these types are
    // returned even without an address. An entry that found none is given up only after them.
    if (has(m_data, virus, true)) return decide(10, "Bounce type 10.1");
    if (has(m_data, spam, true)) return decide(5, "Bounce type 5.3");
    if (has(m_data, quota, true) || has(m_data, temporaryFailure, true)) return decide(2, "Bounce type 2.3");
    if (has(m_subject, virus, true)) return decide(10, "Bounce type 10.1.1");
    if (checkForAutoReply(m_data)) {
      return contains(m_subject, "Please confirm") ? decide(12, "Bounce type 12.10")
                                                   : decide(6, "Bounce type 6.8");
    }
    if (m_address.empty()) continue;

    // With a recipient known, a hard bounce is the default, so each milder reading has to be ruled
    // out first.
    const bool isTemporary =
        has(m_data, connection, true) || containsNoCase(m_data, "Temporary local problem") ||
        containsNoCase(m_data, "please try later") || containsNoCase(m_data, "451 Temporary") ||
        containsNoCase(m_data, "Status: 4.4.1");
    if (isTemporary) return decide(2, "Bounce type 2.1");
    if (has(m_data, delay, true)) return decide(7, "Bounce type 7.2");
    if (has(m_data, challenge, true)) return decide(12, "Bounce type 12.4");
    return decide(1, "Bounce type 1.10");
  }
  return 0;
}

int BounceCheck::checkPhrases() {
  if (const auto phrase = has(m_data, virus) ? has(m_data, virus) : has(m_subject, virus)) {
    if (contains(*phrase, "GFI MailSecurity") && m_address.empty()) m_address = m_fromAddress;
    return decide(10, "Bounce type 10.2");
  }
  if (has(m_data, exceededLimit)) return decide(3, "Bounce type 3.2");
  if (checkForAutoReply(m_data)) {
    if (m_address.empty()) m_address = m_fromAddress;
    if (containsNoCase(m_address, "postmaster")) m_address.clear();
    // The auto-reply test also catches challenges and notices of closed accounts, so these two
    // phrases are sorted out before 6 is returned.
    if (contains(m_data, "Sender Address Verification")) return decide(12, "Bounce type 12.7");
    if (contains(m_data, "account is inactive")) return decide(1, "Bounce type 1.9049");
    return decide(6, "Bounce type 6.9");
  }
  if (const auto phrase =
          has(m_data, bodyUnsubscribe) ? has(m_data, bodyUnsubscribe) : has(m_subject, subjectUnsubscribe)) {
    if (m_address.empty()) m_address = m_fromAddress;
    m_log.logData("MatchedUnsubscribeIndicator", *phrase);
    return decide(9, "Bounce type 9.1");
  }
  if (has(m_data, delay)) return decide(7, "Bounce type 7.1");
  if (has(m_data, temporaryFailure)) return decide(2, "Bounce type 2.5");
  if (has(m_data, noSuchUser)) {
    // Only in a text under 4000 bytes is the first word with an '@' taken for the recipient. A
    // longer one goes on to the attached message, whose To field can name the recipient.
    if (m_data.size() < 4000) {
      for (const std::string_view piece : splitOnAnyOf(m_data, kWhitespace)) {
        if (!contains(piece, "@")) continue;
        std::string address = trimmedCopy(piece);
        if (address.starts_with('\'')) address.erase(0, 1);
        if (address.ends_with('\'')) address.pop_back();
        removeAnyOf(address, "<>`;");
        m_address = address;
        break;
      }
      if (!m_address.empty()) return decide(1, "Bounce type 1.11");
    }
    return 0;  // straight to the attached message
  }
  if (has(m_data, challenge)) return decide(12, "Bounce type 12.5");
  return 0;
}

int BounceCheck::checkAttachedMessage() {
  // The attached message is normally the one that bounced, so its first recipient is the address
  // sought. It is copied into `m_address`, because `attached` is freed on return.
  const std::unique_ptr<Email2> attached = m_email.getAttachedMessage(0, m_log);
  if (attached && !attached->to().empty() && !attached->to().front().m_address.empty()) {
    m_address = attached->to().front().m_address;
    const std::string plain = plainTextBody(m_email);
    // A spam phrase counts as a soft bounce here, not as 5 as in the marker check.
    if (has(plain, quota) || has(m_data, quota) || has(plain, spam) || has(m_data, connection) ||
        has(m_data, spam)) {
      return decide(2, "Bounce type 2.2");
    }
    if (has(m_subject, abuse)) return decide(15, "Bounce type 15.2");
    if (containsNoCase(m_subject, "delay")) return decide(7, "Bounce type 7.10");
    if (containsNoCase(m_data, "452 4.1.1")) return decide(2, "Bounce type 2.14");
    return decide(1, "Bounce type 1.14");
  }
  if (const int type = matchRuleTable()) return type;
  // 0 lets `checkEmailInner` go on to its closing rule for reports. Other mail always gets a type
  // here, so the body check never gives 0 for it.
  if (m_isReport) return 0;
  m_log.logData("m_sbBounceData", m_data);
  return decide(11, "Bounce type 11.1");
}

int BounceCheck::matchRuleTable() {
  enum Field { Subject = 1, Data, FromName, FromAddress };
  enum Match { BeginsExact = 1, BeginsNoCase, ContainsExact, ContainsNoCase };
  struct Rule {
    Field field;
    Match match;
    std::string_view text;
    int type;
  };
  static constexpr Rule kRules[] = {
      {Subject, BeginsExact, "NDN:", 1},
      {Subject, BeginsNoCase, "Non-Delivery", 1},
      {Subject, ContainsNoCase, "Delivery Failure", 1},
      {Data, ContainsNoCase, "account is no longer accessed", 1},
      {Data, ContainsNoCase, "undeliverable to the following", 1},
      {Data, ContainsNoCase, "message did not reach", 1},
      {Data, ContainsNoCase, "no longer works at", 1},
      {Data, ContainsNoCase, "out of office", 6},
      {FromName, ContainsNoCase, "Automated", 6},
      {FromAddress, ContainsNoCase, "doNotReply", 6},
      {Subject, ContainsNoCase, "Thank you for contacting", 6},
      {Subject, ContainsNoCase, "Autoreply", 6},
      {Subject, BeginsNoCase, "Microsoft Forefront Server", 5},
      {Subject, ContainsNoCase, "Blocked", 5},
      {FromAddress, ContainsNoCase, "Mailer-Daemon@", 1},
      {FromAddress, ContainsNoCase, "Postmaster@", 1},
      {FromAddress, ContainsNoCase, "majordomo@", 1},
      {FromAddress, ContainsNoCase, "antispam", 1},
  };
  // The first rule that fits wins, so the order of the table matters: "out of office" in the text
  // from a "Mailer-Daemon@" sender gives 6, because its row comes before the sender's row with 1.
  for (const Rule& rule : kRules) {
    const std::string_view text = rule.field == Subject    ? std::string_view{m_subject}
                                  : rule.field == Data     ? std::string_view{m_data}
                                  : rule.field == FromName ? std::string_view{m_fromName}
                                                           : std::string_view{m_fromAddress};
    const bool matches = rule.match == BeginsExact     ? text.starts_with(rule.text)
                         : rule.match == BeginsNoCase  ? beginsWithIgnoreCase(text, rule.text)
                         : rule.match == ContainsExact ? contains(text, rule.text)
                                                       : containsNoCase(text, rule.text);
    if (matches) {
      m_log.logDataLong("BounceType", rule.type);
      return rule.type;
    }
  }
  return 0;
}

bool BounceCheck::checkForAutoReply(std::string_view text) {
  LogContextExitor context{m_log, "CheckingForAutoReply"};
  if (has(text, autoReplyBody, false, true)) {
    m_log.logInfo("Found auto-reply indicator in body.");
    return true;
  }
  if (containsNoCase(m_fromAddress, "listserv@")) {
    m_log.logInfo("Found auto-reply indicator (1)");
    return true;
  }
  if (containsNoCase(m_fromName, "auto response")) {
    m_log.logInfo("Found auto-reply indicator (2)");
    return true;
  }
  // Read from the header again, so tags that `prepareEmail` removed from `m_subject` are still in
  // it.
  const std::string subject = field("Subject");
  if (containsNoCase(subject, "Auto reply")) {
    m_log.logInfo("Found auto-reply indicator (3)");
    return true;
  }
  if (containsNoCase(m_fromAddress, "postmaster") && containsNoCase(subject, "Email changed")) {
    m_log.logInfo("Found auto-reply indicator (4)");
    return true;
  }
  // A forwarded mail escapes only the phrase list that follows; the tests above have already been
  // made.
  if (beginsWithIgnoreCase(subject, "Fwd:")) return false;
  if (has(subject, autoReplySubject)) {
    m_log.logInfo("Found auto-reply indicator in subject.");
    return true;
  }
  return false;
}

void BounceCheck::cleanBounceAddress() {
  if (m_address.size() > 300 && contains(m_address, "vFileStorage")) m_address.clear();
  if (m_address.starts_with('<')) removeAnyOf(m_address, "<>");
  if (m_address.empty()) return;
  // Repeated from `extractAddress`, because an address from a header or a report field has not
  // gone through it.
  replaceAll(m_address, "+AEA-", "@");
  replaceAll(m_address, "+AF8-", "_");
  if (m_address.starts_with('@')) m_address.erase(0, 1);
}

void BounceCheck::finalRules(int& type) {
  const auto useFrom = [&](std::string_view why) {
    if (m_fromAddress.empty()) m_log.logInfo(why);
    m_address = m_fromAddress;
  };
  // A mail without a type gets one more chance, by two out-of-office phrases; either way it leaves
  // here, and none of the address fallbacks below apply.
  if (type == 0) {
    if (contains(m_data, "I am out of the office") || contains(m_data, "I will be out of the office")) {
      type = decide(6, "Bounce type: 6.481");
      useFrom("Using FROM address for out-of-office/auto-reply.");
    }
    return;
  }

  // A report may return only the headers of the lost message. Its To field is then the recipient;
  // only the first such part is read, even if it has no To.
  if (m_address.empty() && equalsIgnoreCase(m_email.contentType(), "multipart/report")) {
    for (size_t i = 0; i < m_email.getNumParts(); ++i) {
      const Email2& part = *m_email.getPart(i);
      if (!containsNoCase(part.contentType(), "text/rfc822-headers")) continue;
      std::string header{part.body().text()};
      toCRLF(header);
      header += "\r\n\r\n";
      std::string to = trimmedCopy(
          MimeParser::unfoldHeaderLine(MimeParser::getHeaderFieldValue(header, "To").value_or("")));
      if (const auto inside = getBetween(to, "<", ">")) to = *inside;
      m_address = to;
      break;
    }
  }
  if (m_address.empty()) m_address = field("X-Env-Sender");
  // Only for 6 and 2 does the sender stand in for a missing address. With other types, such as 1,
  // the address may stay empty.
  if (m_address.empty() && type == 6) {
    m_log.logInfo("Using FROM address for out-of-office/auto-reply.");
    m_address = m_fromAddress;
  } else if (m_address.empty() && type == 2) {
    m_log.logInfo("Using FROM address for soft bounce.");
    m_address = m_fromAddress;
  }
  // A suspected bounce with this header is taken for an auto-reply after all: the type becomes 6,
  // and the address from the header replaces any found before.
  if (type == 11) {
    const std::string autoReplyFrom = field("X-Autoreply-From");
    if (!autoReplyFrom.empty()) {
      m_address = autoReplyFrom;
      type = decide(6, "Bounce type: 6.482");
    }
  }
}

}  // namespace quorvan
