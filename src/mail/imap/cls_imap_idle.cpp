#include "core/ascii.h"
#include "core/json_escape.h"
#include "core/xml_text.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/cls_message_set.h"
#include "mail/imap/imap_fetch_items.h"
#include "mail/imap/imap_value.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

constexpr std::string_view kNotIdling = "Not in the IDLE state. Make sure the call to IdleStart succeeded.";

// A usage or limit of a quota resource: a number of up to 63 bits (RFC 9208), at most 2^63 - 1 whatever
// leading zeros it has, which the JSON carries as a number.
bool isNumber64(const ImapValue& value) {
  if (value.kind != ImapValue::Kind::Atom || value.text.empty() || !consistsOf(value.text, isDigit))
    return false;
  const std::string_view text = numberWithoutLeadingZeros(value.text);
  return text.size() < 19 || (text.size() == 19 && text <= "9223372036854775807");
}

// One pushed line as an element of the IDLE XML; the items of a FETCH may come in any order. A line of a
// kind that is not read here is kept as it came, in <raw>. False for a line of a kind that is read (EXISTS,
// EXPUNGE, RECENT, FETCH) that does not hold to it: a number that is not one of 32 bits, anything after the
// word of a count, or flags that are no flag list.
bool appendIdleElement(std::string& xml, std::string_view line) {
  if (const std::optional<CountedResponse> counted = countedResponse(line)) {
    if (!counted->count) return false;
    const std::string name = toLowerAscii(counted->word);
    xml += "<" + name + ">" + std::to_string(*counted->count) + "</" + name + ">";
    return true;
  }
  if (numberedKind(line) == "FETCH") {
    const std::optional<FetchItems> items = parseFetch(line);
    if (!items) return false;
    if (const std::optional<ImapValue> flags = items->find("FLAGS")) {
      const std::optional<std::string> words = flagWords(*flags);
      const std::optional<ImapValue> uid = items->find("UID");
      if (!words || (uid && !items->uid())) return false;
      xml += "<flags seqnum=\"" + std::to_string(items->sequence) + "\"";
      if (uid) xml += " uid=\"" + std::to_string(*items->uid()) + "\"";
      xml += ">";
      for (size_t start = 0; !words->empty() && start <= words->size();) {
        const size_t end = std::min(words->find(' ', start), words->size());
        xml += "<flag>";
        appendXmlEscaped(xml, std::string_view{*words}.substr(start, end - start));
        xml += "</flag>";
        start = end + 1;
      }
      xml += "</flags>";
      return true;
    }
  }
  xml += "<raw>";
  appendXmlEscaped(xml, line);
  xml += "</raw>";
  return true;
}

// Where the quota JSON goes: nowhere while its size is measured, then into a text of that size, so that a
// long answer's JSON is written once and never copied as it grows.
class QuotaJson {
public:
  explicit QuotaJson(std::string* out) : m_out{out} {}
  size_t size() const { return m_size; }

  void put(std::string_view text) {
    m_size += text.size();
    if (m_out) m_out->append(text);
  }
  void putEscaped(std::string_view text) {
    m_scratch.clear();
    appendJsonEscaped(m_scratch, text);
    put(m_scratch);
  }
  // A field of a quota line: a string, or a number of up to 63 bits, written as JSON writes a number.
  void field(bool comma, std::string_view name, const ImapValue& value, bool number) {
    put(comma ? ",\"" : "\"");
    put(name);
    put("\":");
    if (number && isNumber64(value)) {
      put(numberWithoutLeadingZeros(value.text));
      return;
    }
    put("\"");
    putEscaped(value.text);
    put("\"");
  }

private:
  std::string* m_out;
  size_t m_size = 0;
  std::string m_scratch;
};

// The JSON of the QUOTAROOT and QUOTA responses of an answer; false with `bad` the response whose values do
// not hold to their grammar. Other untagged responses are passed over.
bool writeQuotaJson(const ImapResponse& response, QuotaJson& json, std::string_view& bad) {
  json.put("{");
  bool first = true;
  for (const std::string_view line : response.lines()) {
    ImapTokenizer in{line};
    const std::optional<ImapValue> star = in.next();
    const std::optional<ImapValue> word = in.next();
    const bool isRoot = word && word->isAtom("QUOTAROOT");
    if (!star || !star->isAtom("*") || !word || !(isRoot || word->isAtom("QUOTA"))) continue;
    // QUOTAROOT: the mailbox and its roots; QUOTA: the root and a list of resources, each a name, its usage
    // and its limit (RFC 2087). Only the first two values and the first resource are kept; the rest are read
    // over as they are checked.
    bad = line;
    std::vector<ImapValue> v;
    size_t count = 0;
    bool lists = false;
    while (std::optional<ImapValue> value = in.next()) {
      lists = lists || (isRoot && value->isList());
      if (++count <= 2) v.push_back(std::move(*value));
    }
    if (!in.ok() || !in.atEnd()) return false;
    if (isRoot) {
      if (count < 1 || lists) return false;
      // A mailbox without a quota root names none.
      if (count < 2) continue;
      json.put(first ? "\"QUOTAROOT\":{" : ",\"QUOTAROOT\":{");
      json.field(false, "mailbox", v[0], false);
      json.field(true, "root", v[1], false);
      json.put("}");
      first = false;
      continue;
    }
    if (count != 2 || v[0].isList() || !v[1].isList()) return false;
    std::vector<ImapValue> resources;
    ImapTokenizer list{v[1].inside};
    for (size_t i = 0;; i += 3) {
      std::optional<ImapValue> name = list.next();
      if (!name) break;
      std::optional<ImapValue> used = list.next();
      std::optional<ImapValue> max = list.next();
      if (name->kind != ImapValue::Kind::Atom || !used || !isNumber64(*used) || !max || !isNumber64(*max))
        return false;
      if (i == 0) resources = {std::move(*name), std::move(*used), std::move(*max)};
    }
    if (!list.ok()) return false;
    json.put(first ? "\"QUOTA\":{" : ",\"QUOTA\":{");
    if (!resources.empty()) {
      json.field(false, "root", v[0], false);
      json.field(true, "resource", resources[0], false);
      json.field(true, "used", resources[1], true);
      json.field(true, "max", resources[2], true);
    }
    json.put("}");
    first = false;
  }
  json.put("}");
  return true;
}

}  // namespace

bool ClsImap::IdleStart(ProgressEvent* events) {
  MethodFrame call{*this, "IdleStart", events};
  if (!checkSelected(call.log())) return call.fail();
  if (m_engine.idling()) return call.fail("Already in the IDLE state.");
  ImapResponse response;
  SocketParams sp{call.monitor()};
  if (!m_engine.idleStart(response, sp, call.log())) {
    // A refusal is shown; an answer cut short is not.
    if (!response.tagged.empty()) record(response);
    return call.fail();
  }
  return call.finish(true);
}

std::optional<XString> ClsImap::IdleCheck(int timeoutMs, ProgressEvent* events) {
  MethodFrame call{*this, "IdleCheck", events};
  if (!checkSelected(call.log())) return call.fail();
  if (!m_engine.idling()) return call.fail(kNotIdling);
  ImapResponse lines;
  SocketParams sp{call.monitor()};
  const bool ok = m_engine.idleCheck(static_cast<uint32_t>(std::max(timeoutMs, 0)), lines, sp, call.log());
  std::string xml = "<idle>";
  for (const std::string_view line : lines.lines()) {
    if (!appendIdleElement(xml, line)) {
      (void)m_engine.refuseAnswer(line, call.log(), "A pushed response does not hold its values.");
      return call.fail();
    }
  }
  xml += "</idle>";
  if (!ok) return call.fail();
  return call.finish(std::optional<XString>{XString{std::move(xml)}});
}

bool ClsImap::IdleDone(ProgressEvent* events) {
  MethodFrame call{*this, "IdleDone", events};
  if (!checkSelected(call.log())) return call.fail();
  if (!m_engine.idling()) return call.fail(kNotIdling);
  ImapResponse response;
  SocketParams sp{call.monitor()};
  if (!m_engine.idleDone(response, sp, call.log())) return call.fail();
  record(response);
  if (!response.isOk()) return call.fail("The IMAP server answered: " + response.tagged);
  return call.finish(true);
}

std::optional<XString> ClsImap::quota(MethodFrame& call, std::string_view name, std::string_view argument) {
  if (!checkConnected(call.log())) return call.fail();
  ImapResponse response;
  SocketParams sp{call.monitor()};
  if (!m_engine.command(name, {{std::string{argument}}}, response, sp, call.log())) return call.fail();
  // A NO or BAD is an answer: it gives an empty object. A response that does not hold its values is refused
  // with the connection, after the first pass, before any JSON is written.
  std::string_view bad;
  QuotaJson measured{nullptr};
  if (!writeQuotaJson(response, measured, bad)) {
    record(response);
    (void)m_engine.refuseAnswer(bad, call.log(), "The quota response does not hold its values.");
    return call.fail();
  }
  // The room that LastResponse needs is taken before the JSON is written, and the lines then become
  // LastResponse where they stand: the answer is held once beside its JSON.
  response.makeRoomForShownText();
  std::string json;
  json.reserve(measured.size());
  QuotaJson written{&json};
  const bool same = writeQuotaJson(response, written, bad);
  record(std::move(response));
  if (!same) return call.fail();
  return call.finish(std::optional<XString>{XString{std::move(json)}});
}

std::optional<XString> ClsImap::GetQuotaRoot(Text mailboxName, ProgressEvent* events) {
  MethodFrame call{*this, "GetQuotaRoot", events};
  const std::string_view name = mailboxName.view();
  // A name the caller quoted goes as it stands.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"' &&
      !containsAnyOf(name, std::string_view{"\r\n\0", 3})) {
    return quota(call, "GETQUOTAROOT", name);
  }
  const std::optional<std::string> quoted = mailboxArg(name, call.log());
  if (!quoted) return call.fail();
  return quota(call, "GETQUOTAROOT", *quoted);
}

std::optional<XString> ClsImap::GetQuota(Text quotaRoot, ProgressEvent* events) {
  MethodFrame call{*this, "GetQuota", events};
  const std::optional<std::string> quoted = imapQuoted(quotaRoot.view());
  if (!quoted) return call.fail("A quota root cannot hold CR, LF or NUL.");
  return quota(call, "GETQUOTA", *quoted);
}

bool ClsImap::SetQuota(Text quotaRoot, Text resource, int quota, ProgressEvent* events) {
  MethodFrame call{*this, "SetQuota", events};
  if (!checkConnected(call.log())) return call.fail();
  const std::optional<std::string> root = imapQuoted(quotaRoot.view());
  if (holdsLineBreak(resource.view())) return call.fail("A quota resource cannot hold CR, LF or NUL.");
  const std::string_view name = trimmed(resource.view(), blankChars);
  if (!root || name.empty() || !consistsOf(name, isAlnum))
    return call.fail("The quota root or resource is malformed.");
  ImapResponse response;
  SocketParams sp{call.monitor()};
  if (!m_engine.command("SETQUOTA", {{*root}, {"(" + std::string{name} + " " + std::to_string(quota) + ")"}},
                        response, sp, call.log())) {
    return call.fail();
  }
  record(response);
  if (!response.isOk()) return call.fail("Response did not indicate success.");
  return call.finish(true);
}

Ref<ClsMessageSet> ClsImap::CheckForNewEmail(ProgressEvent* events) {
  MethodFrame call{*this, "CheckForNewEmail", events};
  LogBase& log = call.log();
  if (!checkSelected(log)) return call.fail();
  const uint32_t oldUidNext = m_uidNext;
  const bool readOnly = m_selectedReadOnly;
  const std::string mailbox = m_selectedMailbox;
  log.logDataLong("currentUidNext", oldUidNext);
  // Selecting again gives a fresh UIDNEXT. CLOSE is not sent: it would expunge the messages marked \Deleted.
  log.logInfo("Re-selecting the mailbox to get an updated UIDNEXT...");
  if (!selectMailbox(call, mailbox, readOnly)) return call.fail();
  log.logDataLong("newUidNext", m_uidNext);
  if (oldUidNext != 0 && oldUidNext == m_uidNext) {
    log.logInfo("No new messages.");
    return call.finish(makeRef<ClsMessageSet>());
  }
  Ref<ClsMessageSet> found = search(
      call, oldUidNext != 0 ? "UID " + std::to_string(oldUidNext) + ":*" : std::string{"RECENT"}, true);
  if (!found) return call.fail();
  // "n:*" also matches the last message when none is newer (RFC 3501 section 6.4.8).
  std::vector<uint32_t> uids = found->ids();
  std::erase_if(uids, [&](uint32_t uid) { return uid < oldUidNext; });
  found->setIds(std::move(uids), true);
  return call.finish(found);
}

}  // namespace quorvan
