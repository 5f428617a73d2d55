// The further header members of the script's `Email`: fields added beside others of the name, wildcard
// matches, dates, the IMAP UID, encoded words (RFC 2047) and the replace patterns of a mail merge.
#include "basics/cls_date_time.h"
#include "basics/cls_string_array.h"
#include "core/ascii.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "core/string_ops.h"
#include "files/fs/file_sys.h"
#include "files/time/sys_time.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/header_line.h"
#include "runtime/method_frame.h"
#include "text/codecs/content_coding.h"
#include "text/convert/charset.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

// The three bytes of U+FEFF in UTF-8. wordBytes drops them by count, with subspan(3), so the
// length there must stay that of this text.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The bytes of an encoded word, in the charset of the word.
DataBuffer wordBytes(ByteView bytes, std::string_view charset) {
  // The mark is dropped only under the exact name "utf-8", in either case: EF BB BF 41 gives 41
  // there, and stays four bytes under another name. One mark goes, not a run of them, and bytes
  // that are only a mark become empty, for which bWord and qWord write no word.
  const std::string_view text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  if (equalsIgnoreCase(charset, "utf-8") && text.starts_with(kUtf8Bom)) return DataBuffer{bytes.subspan(3)};
  return DataBuffer{bytes};
}

// The bytes of a word in its charset, with the name that labels them; nothing, with a log line
// naming the charset, for text that the charset cannot carry or a name that no converter knows. No name, and
// a known name without a code page of its own, write UTF-8, labelled so.
struct WordText {
  // Bytes and label belong together: the label is the one chosen for these bytes, and may differ
  // from the name that the caller gave, so a word must be written with this label and not with the
  // caller's.
  DataBuffer bytes;
  std::string label;
};

std::optional<WordText> textForWord(const XString& text, std::string_view charset, LogBase& log) {
  _qvCharset parsed;
  // Whether the name was known is kept apart from its code page, as a missing code page means
  // UTF-8 only for a known name. An unknown one goes on to the converter, which refuses it.
  const bool known = parsed.setByName(toLowerAscii(charset));
  // The empty name is tested by itself because setByName reads it as the default charset, ANSI;
  // without this test, text given with no charset would be written in ANSI rather than in UTF-8.
  if (trimmed(charset).empty() ||
      (known && (parsed.getCodePage() == codepage::kNone || parsed.getCodePage() == codepage::kUtf8)))
    return WordText{DataBuffer{text.bytes()}, "utf-8"};
  std::optional<DataBuffer> bytes = ClsBase::stringToCharsetBytes(charset, text.view(), log);
  if (!bytes) return std::nullopt;
  // The label is chosen from the converted bytes, since for some charsets it depends on them: GBK
  // bytes may need the wider label GB18030. It must be read before the next line moves the bytes
  // away.
  std::string label{CharsetNaming::labelFor(parsed.getCodePage(), bytes->view())};
  return WordText{std::move(*bytes), std::move(label)};
}

// Writes one encoded word in base64: the bytes 48 69 under "utf-8" become =?utf-8?B?SGk=?=.
// Nothing to encode gives an empty string, not a word with an empty text. The charset is written
// just as given, so the callers see to it that it fits the bytes.
std::string bWord(ByteView bytes, std::string_view charset) {
  const DataBuffer data = wordBytes(bytes, charset);
  if (data.empty()) return {};
  return "=?" + std::string{charset} + "?B?" + ContentCoding::encodeBase64(data.view()) + "?=";
}

// The Q form of bWord, with one difference: an empty charset is labelled "utf-8" here. The label
// is settled before wordBytes is called, so that a byte-order mark is dropped under the default
// label too.
std::string qWord(ByteView bytes, std::string_view charset) {
  const std::string label = charset.empty() ? std::string{"utf-8"} : std::string{charset};
  const DataBuffer data = wordBytes(bytes, label);
  if (data.empty()) return {};
  return "=?" + label + "?Q?" + ContentCoding::encodeQ(data.view()) + "?=";
}

}  // namespace

bool ClsEmail::AddMultipleCC(const XString& list) {
  MethodFrame call{*this, "AddMultipleCC"};
  if (!m_email) return call.fail("No internal email object");
  return call.finish(addMultiple(2, list, call.log()));
}

bool ClsEmail::AddMultipleBcc(const XString& list) {
  MethodFrame call{*this, "AddMultipleBcc"};
  if (!m_email) return call.fail("No internal email object");
  return call.finish(addMultiple(3, list, call.log()));
}

// "*" stands for any run of characters; nothing else is special.
bool ClsEmail::HasHeaderMatching(const XString& fieldName, const XString& valuePattern, bool caseSensitive) {
  MethodFrame call{*this, "HasHeaderMatching"};
  if (!m_email) return call.fail("No internal email object");
  return m_email->header().hasFieldMatching(fieldName, valuePattern, caseRule(caseSensitive));
}

// The UID that the IMAP client recorded; -1 when the message was fetched by sequence number.
int ClsEmail::GetImapUid() {
  MethodFrame call{*this, "GetImapUid"};
  // An object without a message gives 0, while a message without a usable UID gives -1 below.
  if (!m_email) return 0;
  const auto uid = m_email->getHeaderField("qvx-imap-uid");
  const auto isUid = m_email->getHeaderField("qvx-imap-isUid");
  // Starts at the failure value, so that each branch that only logs its reason, and a UID whose
  // text is no number, reach the one exit below. The reasons are tried in order, and only the
  // first that applies is logged.
  int64_t value = -1;
  if (!uid)
    call.log().logError("No qvx-imap-uid header field is present.");
  else if (!isUid)
    call.log().logError("No qvx-imap-isUid header found.");
  else if (!equalsIgnoreCase(trimmed(*isUid), "YES"))
    call.log().logError("This email was fetched by sequence number and therefore no UID is available.");
  else if (const auto parsed = parseNumber<int32_t>(trimmed(*uid)))
    value = *parsed;
  if (value < 0) {
    call.log().logError("No IMAP UID found within email object.");
    return -1;
  }
  return static_cast<int>(value);
}

// Two e-mails without a UIDL do not count as equal, and by the same rule an e-mail equals itself
// only if it has one. Otherwise the two are compared byte for byte.
bool ClsEmail::UidlEquals(ClsEmail& other) {
  if (&other == this) return !get_Uidl().isEmpty();
  const XString theirs = other.get_Uidl();
  if (theirs.isEmpty()) return false;
  return get_Uidl().view() == theirs.view();
}

// Dates.

XString ClsEmail::get_LocalDateStr() const {
  if (!m_email) return {};
  return XString{m_email->date().toLocalSysTime().getRfc822String()};
}

void ClsEmail::put_LocalDateStr(const XString& date) {
  LightFrame call{*this, "put_LocalDateStr"};
  if (!m_email) return;
  QuorvanSysTime time;
  std::string text{date.view()};
  // Line breaks are taken out before the parse, so a date folded over two lines is read as one.
  removeAnyOf(text, "\r\n");
  // A date that cannot be parsed leaves the message's date as it was; the setter has no result, so
  // the log alone tells of it.
  if (!time.setFromRfc822(text, call.log())) return (void)call.log().logError("The date is not understood.");
  // The header gets the parsed time written anew in local time, not the caller's text, so reading
  // the property back may give another spelling of the same moment.
  m_email->setDate(time.toLocalSysTime().getRfc822String(), call.log());
}

int ClsEmail::get_NumDaysOld() const {
  // -9999 marks a missing or blank Date, or no message at all. It cannot be told by its sign
  // alone, as a date in the future gives negative days too.
  if (!m_email || trimmed(m_email->getHeaderField("Date").value_or("")).empty()) return -9999;
  // Both times are Unix seconds, so time zones play no part in the difference.
  const int64_t seconds = QuorvanSysTime::getCurrentGmt().toUnixTime64() - m_email->date().toUnixTime64();
  // The division drops the fraction towards zero: 172799 seconds are 1 day, and a date less than a
  // day ahead gives 0, not -1.
  return static_cast<int>(seconds / 86400);
}

Ref<ClsDateTime> ClsEmail::GetDt() {
  MethodFrame call{*this, "GetDt"};
  if (!m_email) return call.fail("No internal email object");
  return call.finish(makeRef<ClsDateTime>(m_email->date()));
}

bool ClsEmail::SetDt(ClsDateTime& dateTime) {
  MethodFrame call{*this, "SetDt"};
  if (!m_email) return call.fail("No internal email object");
  // Written in local time, as put_LocalDateStr does, so both setters store a date in the same
  // form.
  const std::string text = dateTime.getSysTime().toLocalSysTime().getRfc822String();
  call.log().logData("dateTime", text);
  m_email->setDate(text, call.log());
  return call.finish(true);
}

// Settings that the shared part of the message keeps.

XString ClsEmail::get_PreferredCharset() const {
  return m_email ? XString{m_email->common()->m_preferredCharset} : XString{};
}

// Read as Charset reads a name: a break before the end is refused, never trimmed into a name.
Refusal ClsEmail::put_PreferredCharset(const XString& charset) {
  LightFrame call{*this, "put_PreferredCharset"};
  const auto line = headerLineValue(charset.view());
  if (!line || containsChar(*line, '\0')) return {std::string{kHeaderLineBreakRefusal}};
  // The name is checked even when there is no message to keep it. A blank name passes the check
  // and clears the setting.
  if (m_email) m_email->common()->m_preferredCharset = trimmed(*line);
  return {};
}

bool ClsEmail::get_OverwriteExisting() const {
  // Without a message the answer is true, and the setter below then stores nothing.
  return !m_email || m_email->common()->m_overwriteExisting;
}

void ClsEmail::put_OverwriteExisting(bool overwrite) {
  LightFrame call{*this, "put_OverwriteExisting"};
  if (m_email) m_email->common()->m_overwriteExisting = overwrite;
}

// Whole messages.

std::optional<DataBuffer> ClsEmail::GetFileContent(const XString& path) {
  MethodFrame call{*this, "GetFileContent"};
  // Reads the file only: the message is neither needed nor changed.
  return call.finish(FileSys::readEntireFile(path.view(), call.log()));
}

void ClsEmail::UnSpamify() {
  MethodFrame call{*this, "UnSpamify"};
  if (m_email && !m_email->unSpamify(call.log())) (void)call.fail();
}

bool ClsEmail::ApplyFixups(const XString& fixups) {
  MethodFrame call{*this, "ApplyFixups"};
  if (!m_email) return false;
  // The names are searched for as text, in either case, so "fixrelated" or a list that holds it
  // among others will do. Text naming no known fixup changes nothing and still succeeds.
  if (containsSubstringNoCase(fixups.view(), "FixRelated")) {
    call.log().logInfo("Applying fixup: FixRelated");
    m_email->fixRelated(call.log());
  }
  return true;
}

Ref<ClsStringArray> ClsEmail::GetLinkedDomains() {
  MethodFrame call{*this, "GetLinkedDomains"};
  Ref<ClsStringArray> list = makeRef<ClsStringArray>();
  if (!m_email) return list;
  std::vector<std::string> domains;
  m_email->collectLinkedDomains(domains);
  std::vector<std::string> seen;
  for (std::string& domain : domains) {
    // Keeps the first of equal domains, in the order found. The comparison is exact, so spellings
    // that differ in case stay two entries.
    if (std::find(seen.begin(), seen.end(), domain) != seen.end()) continue;
    list->appendUtf8(domain);
    // Moved only after the list has taken its text, as the move leaves the string without it.
    seen.push_back(std::move(domain));
  }
  return list;
}

// Encoded words.

// The bytes go as they are, under the label given: bytes that a reader of the label would read as other text,
// or as none, are refused.
std::optional<XString> ClsEmail::BEncodeBytes(ByteView bytes, const XString& charset) {
  MethodFrame call{*this, "BEncodeBytes"};
  // The check sees the bytes as bWord will write them, without a byte-order mark under "utf-8", so
  // that what was checked is what goes out.
  if (!isTextUnderLabel(wordBytes(bytes, charset.view()), charset.view(), call.log())) return call.fail();
  return call.finish(std::optional{XString{bWord(bytes, charset.view())}});
}

std::optional<XString> ClsEmail::BEncodeString(const XString& text, const XString& charset) {
  MethodFrame call{*this, "BEncodeString"};
  // Text, unlike given bytes, can be converted, so the word takes the label that textForWord
  // returns: a blank charset gives a word labelled "utf-8".
  const std::optional<WordText> word = textForWord(text, charset.view(), call.log());
  if (!word) return call.fail();
  return call.finish(std::optional{XString{bWord(word->bytes.view(), word->label)}});
}

std::optional<XString> ClsEmail::QEncodeBytes(ByteView bytes, const XString& charset) {
  MethodFrame call{*this, "QEncodeBytes"};
  // The same default as in qWord, needed here too so that the check is made under the label that
  // the word will carry.
  const std::string_view label = charset.isEmpty() ? std::string_view{"utf-8"} : charset.view();
  if (!isTextUnderLabel(wordBytes(bytes, label), label, call.log())) return call.fail();
  return call.finish(std::optional{XString{qWord(bytes, charset.view())}});
}

std::optional<XString> ClsEmail::QEncodeString(const XString& text, const XString& charset) {
  MethodFrame call{*this, "QEncodeString"};
  const std::optional<WordText> word = textForWord(text, charset.view(), call.log());
  if (!word) return call.fail();
  return call.finish(std::optional{XString{qWord(word->bytes.view(), word->label)}});
}

// Replace patterns. Setting a pattern that exists moves it to the end with its new replacement.

bool ClsEmail::SetReplacePattern(const XString& pattern, const XString& replacement) {
  MethodFrame call{*this, "SetReplacePattern"};
  if (pattern.isEmpty()) return call.fail("Pattern is empty");
  call.log().logData("pattern", pattern.view());
  // A NUL would end the log's text.
  if (breaksSmtpLine(replacement.view())) {
    call.log().logDataQp("replace_string", replacement.view());
  } else {
    call.log().logData("replace_string", replacement.view());
  }
  // Patterns are matched byte for byte, case included. Erasing before appending keeps one entry
  // for each pattern set here, but shifts indexes: with A and B held, setting A again leaves B at
  // 0 and A at 1, so an index kept from before may name another pattern.
  std::erase_if(m_replacePatterns, [&](const auto& pair) { return pair.first == pattern.view(); });
  m_replacePatterns.emplace_back(pattern.getUtf8(), replacement.getUtf8());
  return call.finish(true);
}

std::optional<XString> ClsEmail::GetReplacePattern(int index) {
  MethodFrame call{*this, "GetReplacePattern"};
  if (index < 0 || static_cast<size_t>(index) >= m_replacePatterns.size()) {
    call.log().logDataLong("index", index);
    return call.fail("No pattern at the specified index");
  }
  return call.finish(std::optional<XString>{m_replacePatterns[static_cast<size_t>(index)].first});
}

// The replacement of the pattern at the index.
std::optional<XString> ClsEmail::GetReplaceString(int index) {
  MethodFrame call{*this, "GetReplaceString"};
  if (index < 0 || static_cast<size_t>(index) >= m_replacePatterns.size()) {
    call.log().logDataLong("index", index);
    return call.fail("No pattern at the specified index");
  }
  return call.finish(std::optional<XString>{m_replacePatterns[static_cast<size_t>(index)].second});
}

// Gives the message as a merge would send it: the replacements are made in a clone that the caller
// owns, and this e-mail keeps its patterns in place. The lock holds the message and its pattern
// list steady until the clone is made.
std::unique_ptr<Email2> ClsEmail::cloneWithReplacements(bool shareBinaryBodies, LogBase& log) const {
  CritSecExitor lock{*this};
  if (!m_email) return log.fail("This is an empty email object.");
  LogContextExitor context{log, "cloneWithReplacements"};
  // The pairs are logged only in verbose mode. Where a replacement could break the log's text,
  // both halves go in the encoded form, so that the pair stays readable together.
  if (log.isVerbose()) {
    for (const auto& [pattern, replacement] : m_replacePatterns) {
      if (breaksSmtpLine(replacement)) {
        log.logDataQp("replacing", pattern);
        log.logDataQp("with", replacement);
      } else {
        log.logInfo("Replacing [" + pattern + "] with [" + replacement + "]");
      }
    }
  }
  return m_email->cloneAndReplace(shareBinaryBodies, m_replacePatterns, log);
}

// This and the four methods after it hand the replace patterns to the message, since an address
// may itself be a pattern whose real value comes only with the merge.
std::string ClsEmail::getReversePath() const {
  CritSecExitor lock{*this};
  if (!m_email) return {};
  return m_email->getSmtpReversePath(m_replacePatterns);
}

// Null means that there is nothing to object to, which is also the answer when there is no
// message; a caller that needs a message must test for it separately.
const char* ClsEmail::unsendableAddress() const {
  CritSecExitor lock{*this};
  return m_email ? m_email->unsendableAddress(m_replacePatterns) : nullptr;
}

const char* ClsEmail::unmailableAddress() const {
  CritSecExitor lock{*this};
  return m_email ? m_email->unmailableAddress(m_replacePatterns) : nullptr;
}

// Judges the message with its replacements made. ClsEmailBundle::AddEmail asks the model directly
// with no patterns, and so judges it as it stands.
std::optional<std::string> ClsEmail::whyUnsendable() const {
  CritSecExitor lock{*this};
  return m_email ? m_email->whyUnsendable(m_replacePatterns) : std::nullopt;
}

std::vector<std::string> ClsEmail::getAllRecipients(LogBase& log) const {
  CritSecExitor lock{*this};
  if (!m_email) return {};
  return m_email->getAllRecipientAddresses(m_replacePatterns, log);
}

std::optional<XString> ClsEmail::GetReplaceString2(const XString& pattern) {
  MethodFrame call{*this, "GetReplaceString2"};
  if (pattern.isEmpty()) return call.fail("Pattern is empty");
  for (const auto& [key, replacement] : m_replacePatterns) {
    // An empty replacement counts as found and is returned as an empty string; only a pattern that
    // is not held fails.
    if (key == pattern.view()) return call.finish(std::optional<XString>{replacement});
  }
  call.log().logData("pattern", pattern.view());
  return call.fail("Pattern not found");
}

}  // namespace quorvan
