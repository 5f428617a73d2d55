#include <algorithm>

#include "basics/cls_bin_data.h"
#include "basics/cls_string_array.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/cls_message_set.h"
#include "mail/imap/imap_value.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

// Long sets are cut so that no command line grows past what servers take.
constexpr size_t kMaxSetText = 8000;

std::optional<uint32_t> parseU32(std::string_view text) {
  if (text.empty() || text.size() > 10 || !consistsOf(text, isDigit)) return std::nullopt;
  const uint64_t v = std::stoull(std::string{text});
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// The items of one "* n FETCH (...)" response, by name; null for any other response.
struct FetchItems {
  uint32_t sequence = 0;
  std::vector<ImapValue> pairs;

  const ImapValue* find(std::string_view name) const {
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (equalsIgnoreCase(pairs[i].text, name) && pairs[i].kind == ImapValue::Kind::Atom)
        return &pairs[i + 1];
    }
    return nullptr;
  }
  std::optional<uint32_t> uid() const {
    const ImapValue* v = find("UID");
    return v ? parseU32(v->text) : std::nullopt;
  }
};

std::optional<FetchItems> parseFetch(std::string_view line) {
  ImapTokenizer in{line};
  const std::optional<ImapValue> star = in.next();
  const std::optional<ImapValue> number = in.next();
  const std::optional<ImapValue> word = in.next();
  if (!star || !star->isAtom("*") || !number || !word || !word->isAtom("FETCH")) return std::nullopt;
  std::optional<ImapValue> list = in.next();
  const std::optional<uint32_t> sequence = parseU32(number->text);
  if (!list || !list->isList() || !sequence || list->items.size() % 2 != 0) return std::nullopt;
  return FetchItems{*sequence, std::move(list->items)};
}

// The flags of a FETCH, as a script reads them: one text, separated by spaces.
std::string flagText(const ImapValue& flags) {
  std::string out;
  for (const ImapValue& flag : flags.items) {
    if (!out.empty()) out += ' ';
    out += flag.text;
  }
  return out;
}

bool matches(const FetchItems& items, uint32_t id, bool bUid) {
  return bUid ? items.uid() == id : items.sequence == id;
}

}  // namespace

bool ClsImap::fetchBody(uint32_t id, bool bUid, std::string_view section, std::string& out, SocketParams& sp,
                        LogBase& log) {
  if (!bUid && id == 0)
    return log.fail("Invalid sequence number.  IMAP sequence numbers begin at 1 (not 0).");
  const bool peek = m_peekMode || m_selectedReadOnly;
  const std::string item = std::string{peek ? "BODY.PEEK[" : "BODY["} + std::string{section} + "]";
  ImapResponse response;
  if (!m_engine.command(bUid ? "UID FETCH" : "FETCH", {{std::to_string(id)}, {"(UID " + item + ")"}},
                        response, sp, log)) {
    return false;
  }
  record(response);
  if (!response.isOk()) return log.fail("The IMAP server answered: " + response.tagged);
  const std::string wanted = "BODY[" + std::string{section} + "]";
  for (const std::string& line : response.untagged) {
    const std::optional<FetchItems> items = parseFetch(line);
    if (!items || !matches(*items, id, bUid)) continue;
    const ImapValue* body = items->find(wanted);
    if (!body || body->isList()) continue;
    out = body->text;
    return true;
  }
  return log.fail("The server sent no such message.");
}

bool ClsImap::fetchMime(MethodFrame& call, uint32_t id, bool bUid, std::string& out) {
  if (!checkSelected(call.log())) return false;
  SocketParams sp{call.monitor()};
  return fetchBody(id, bUid, "", out, sp, call.log());
}

std::optional<XString> ClsImap::FetchSingleAsMime(uint32_t id, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleAsMime", events};
  std::string mime;
  if (!fetchMime(call, id, bUid, mime)) return call.fail();
  return call.finish(std::optional<XString>{XString{std::move(mime)}});
}

bool ClsImap::FetchSingleAsMimeSb(uint32_t id, bool bUid, ClsStringBuilder& sb, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleAsMimeSb", events};
  std::string mime;
  if (!fetchMime(call, id, bUid, mime)) return call.fail();
  sb.text().setFromUtf8(mime);
  return call.finish(true);
}

bool ClsImap::FetchSingleBd(uint32_t id, bool bUid, ClsBinData& bd, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleBd", events};
  std::string mime;
  if (!fetchMime(call, id, bUid, mime)) return call.fail();
  bd.data().append(asBytes(mime));
  return call.finish(true);
}

std::optional<XString> ClsImap::FetchSingleHeaderAsMime(uint32_t id, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleHeaderAsMime", events};
  if (!checkSelected(call.log())) return call.fail();
  SocketParams sp{call.monitor()};
  std::string header;
  if (!fetchBody(id, bUid, "HEADER", header, sp, call.log())) return call.fail();
  return call.finish(std::optional<XString>{XString{std::move(header)}});
}

std::optional<XString> ClsImap::FetchFlags(uint32_t id, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "FetchFlags", events};
  if (!checkSelected(call.log())) return call.fail();
  ImapResponse response;
  if (!simple(call, bUid ? "UID FETCH" : "FETCH", {{std::to_string(id)}, {"(UID FLAGS)"}}, response)) {
    return call.fail();
  }
  for (const std::string& line : response.untagged) {
    const std::optional<FetchItems> items = parseFetch(line);
    if (!items || !matches(*items, id, bUid)) continue;
    const ImapValue* flags = items->find("FLAGS");
    if (flags && flags->isList()) return call.finish(std::optional<XString>{XString{flagText(*flags)}});
  }
  return call.fail("The server sent no flags for that message.");
}

Ref<ClsStringArray> ClsImap::FetchBundleAsMime(ClsMessageSet& set, ProgressEvent* events) {
  MethodFrame call{*this, "FetchBundleAsMime", events};
  if (!checkSelected(call.log())) return call.fail();
  auto result = makeRef<ClsStringArray>();
  const bool uids = set.get_HasUids();
  SocketParams sp{call.monitor()};
  bool complete = true;
  for (const uint32_t id : set.ids()) {
    std::string mime;
    if (!fetchBody(id, uids, "", mime, sp, call.log())) {
      // A missing UID is skipped; a lost connection ends the bundle with what was fetched.
      if (!m_engine.isConnected(call.log())) {
        complete = false;
        break;
      }
      continue;
    }
    result->appendUtf8(mime);
  }
  call.finish(complete);
  return result;
}

Ref<ClsStringArray> ClsImap::FetchSequenceAsMime(uint32_t start, uint32_t count, ProgressEvent* events) {
  ClsMessageSet set;
  std::vector<uint32_t> ids;
  // No sequence number lies beyond the messages of the mailbox, however large the count.
  const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(start) + count,
                                          static_cast<uint64_t>(std::max<int64_t>(get_NumMessages(), 0)) + 1);
  for (uint64_t n = start; n < end; ++n) {
    ids.push_back(static_cast<uint32_t>(n));
  }
  set.setIds(std::move(ids), false);
  return FetchBundleAsMime(set, events);
}

Ref<ClsMessageSet> ClsImap::search(MethodFrame& call, std::string_view criteria, bool bUid) {
  LogBase& log = call.log();
  if (!checkSelected(log)) return nullptr;
  if (containsAnyOf(criteria, std::string_view{"\r\n\0", 3}) &&
      criteria.find('{') == std::string_view::npos) {
    return log.fail("Search criteria cannot hold CR, LF or NUL.");
  }
  // A quoted phrase with 8-bit text goes as a literal of its unquoted bytes, announced by CHARSET.
  std::vector<ImapArg> args;
  std::string plain;
  bool eightBit = false;
  for (size_t i = 0; i < criteria.size();) {
    if (criteria[i] != '"') {
      plain += criteria[i++];
      continue;
    }
    size_t end = i + 1;
    std::string phrase;
    while (end < criteria.size() && criteria[end] != '"') {
      if (criteria[end] == '\\' && end + 1 < criteria.size()) ++end;
      phrase += criteria[end++];
    }
    if (end >= criteria.size()) return log.fail("A quoted phrase in the search criteria is not closed.");
    if (!needsLiteral(phrase)) {
      plain.append(criteria.substr(i, end + 1 - i));
    } else {
      eightBit = true;
      if (!trimmed(plain).empty()) args.push_back({std::string{trimmed(plain)}});
      plain.clear();
      args.push_back({std::move(phrase), true});
    }
    i = end + 1;
  }
  if (!trimmed(plain).empty()) args.push_back({std::string{trimmed(plain)}});
  if (args.empty()) args.push_back({"ALL"});
  if (eightBit || !m_searchCharset.empty()) {
    if (eightBit || m_searchCharset != "UTF-8") {
      args.insert(args.begin(),
                  {"CHARSET " + (m_searchCharset.empty() ? std::string{"UTF-8"} : m_searchCharset)});
    }
  }
  ImapResponse response;
  SocketParams sp{call.monitor()};
  if (!m_engine.command(bUid ? "UID SEARCH" : "SEARCH", args, response, sp, log)) return nullptr;
  record(response);
  if (!response.isOk()) return log.fail("The IMAP server answered: " + response.tagged);
  std::vector<uint32_t> ids;
  for (const std::string& line : response.untagged) {
    ImapTokenizer in{line};
    in.next();
    const std::optional<ImapValue> word = in.next();
    if (!word || !word->isAtom("SEARCH")) continue;
    while (std::optional<ImapValue> v = in.next()) {
      if (v->isList()) continue;  // such as (MODSEQ n)
      const std::optional<uint32_t> n = parseU32(v->text);
      if (!n) return log.fail("The SEARCH response holds a malformed number.");
      ids.push_back(*n);
    }
    if (!in.ok()) return log.fail("The SEARCH response is malformed.");
  }
  auto result = makeRef<ClsMessageSet>();
  result->setIds(std::move(ids), bUid);
  return result;
}

Ref<ClsMessageSet> ClsImap::Search(Text criteria, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "Search", events};
  return call.finish(search(call, criteria.view(), bUid));
}

Ref<ClsMessageSet> ClsImap::GetAllUids(ProgressEvent* events) {
  MethodFrame call{*this, "GetAllUids", events};
  return call.finish(search(call, "ALL", true));
}

bool ClsImap::store(MethodFrame& call, std::string_view set, bool bUid, std::string_view flags, bool add) {
  if (!checkSelected(call.log())) return false;
  if (trimmed(set).empty()) return call.log().fail("Empty message set");
  if (containsAnyOf(flags, std::string_view{"\r\n\0()", 5}))
    return call.log().fail("A flag name is malformed.");
  ImapResponse response;
  return simple(
      call, bUid ? "UID STORE" : "STORE",
      {{std::string{set}}, {std::string{add ? "+" : "-"} + "FLAGS.SILENT (" + std::string{flags} + ")"}},
      response);
}

namespace {

// The system flags may be given without their backslash.
std::optional<std::string> normalizeFlag(std::string_view name) {
  const std::string_view flag = trimmed(name);
  if (flag.empty()) return std::nullopt;
  if (flag[0] == '\\' || flag[0] == '$') return std::string{flag};
  for (const std::string_view system : {"Seen", "Answered", "Draft", "Flagged", "Deleted"}) {
    if (equalsIgnoreCase(flag, system)) return "\\" + std::string{flag};
  }
  return std::string{flag};
}

}  // namespace

bool ClsImap::SetFlag(uint32_t id, bool bUid, Text flagName, int value, ProgressEvent* events) {
  MethodFrame call{*this, "SetFlag", events};
  const std::optional<std::string> flag = normalizeFlag(flagName.view());
  if (!flag) return call.fail("NULL flag name");
  return call.finish(store(call, std::to_string(id), bUid, *flag, value != 0));
}

bool ClsImap::StoreFlags(uint32_t id, bool bUid, Text flagNames, int value, ProgressEvent* events) {
  MethodFrame call{*this, "StoreFlags", events};
  return call.finish(store(call, std::to_string(id), bUid, trimmed(flagNames.view()), value != 0));
}

bool ClsImap::SetFlags(ClsMessageSet& set, Text flagName, int value, ProgressEvent* events) {
  MethodFrame call{*this, "SetFlags", events};
  const std::optional<std::string> flag = normalizeFlag(flagName.view());
  if (!flag) return call.fail("NULL flag name");
  const bool uids = set.get_HasUids();
  const std::vector<std::string> pieces = set.toCompactStrings(kMaxSetText);
  if (pieces.empty()) return call.fail("Empty message set");
  for (const std::string& piece : pieces) {
    if (!store(call, piece, uids, *flag, value != 0)) return call.fail();
  }
  return call.finish(true);
}

bool ClsImap::copyOrMove(MethodFrame& call, std::string_view name, std::string_view set, bool bUid,
                         Text mailbox) {
  if (!checkSelected(call.log())) return false;
  const std::optional<std::string> target = mailboxArg(mailbox.view(), call.log());
  if (!target) return false;
  ImapResponse response;
  return simple(call, std::string{bUid ? "UID " : ""} + std::string{name}, {{std::string{set}}, {*target}},
                response);
}

bool ClsImap::Copy(uint32_t id, bool bUid, Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "Copy", events};
  return call.finish(copyOrMove(call, "COPY", std::to_string(id), bUid, mailbox));
}

bool ClsImap::CopySequence(uint32_t start, uint32_t count, Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "CopySequence", events};
  if (start == 0 || count == 0) return call.fail("The sequence is empty.");
  const uint64_t last = std::min<uint64_t>(static_cast<uint64_t>(start) + count - 1, UINT32_MAX);
  return call.finish(
      copyOrMove(call, "COPY", std::to_string(start) + ":" + std::to_string(last), false, mailbox));
}

bool ClsImap::CopyMultiple(ClsMessageSet& set, Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "CopyMultiple", events};
  const std::vector<std::string> pieces = set.toCompactStrings(kMaxSetText);
  if (pieces.empty()) return call.fail("Empty message set");
  for (const std::string& piece : pieces) {
    if (!copyOrMove(call, "COPY", piece, set.get_HasUids(), mailbox)) return call.fail();
  }
  return call.finish(true);
}

bool ClsImap::MoveMessages(ClsMessageSet& set, Text mailbox, ProgressEvent* events) {
  MethodFrame call{*this, "MoveMessages", events};
  const std::vector<std::string> pieces = set.toCompactStrings(kMaxSetText);
  if (pieces.empty()) return call.fail("Empty message set");
  for (const std::string& piece : pieces) {
    if (!copyOrMove(call, "MOVE", piece, set.get_HasUids(), mailbox)) return call.fail();
  }
  return call.finish(true);
}

bool ClsImap::append(MethodFrame& call, Text mailbox, std::string_view mime, std::string_view flags) {
  LogBase& log = call.log();
  if (!checkAuthenticated(log)) return false;
  const std::optional<std::string> target = mailboxArg(mailbox.view(), log);
  if (!target) return false;
  std::string message{trimmed(mime)};
  message += "\r\n";
  m_appendUid = 0;
  std::vector<ImapArg> args{{*target}};
  if (!flags.empty()) args.push_back({"(" + std::string{flags} + ")"});
  args.push_back({std::move(message), true});
  ImapResponse response;
  if (!simple(call, "APPEND", std::move(args), response)) return false;
  // [APPENDUID uidvalidity uid] (RFC 4315); without it the UID is unknown.
  const size_t at = m_lastResponseCode.find("APPENDUID ");
  if (at != std::string::npos) {
    ImapTokenizer in{std::string_view{m_lastResponseCode}.substr(at + 10)};
    const std::optional<ImapValue> validity = in.next();
    const std::optional<ImapValue> uid = in.next();
    if (validity && uid) {
      if (const std::optional<uint32_t> v = parseU32(validity->text)) m_uidValidity = *v;
      if (const std::optional<uint32_t> u = parseU32(uid->text)) m_appendUid = *u;
    }
  }
  return true;
}

namespace {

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
  return call.finish(append(call, mailbox, mimeText.view(), appendFlags(m_appendSeen, false, false, false)));
}

bool ClsImap::AppendMimeWithFlags(Text mailbox, Text mimeText, bool seen, bool flagged, bool answered,
                                  bool draft, ProgressEvent* events) {
  MethodFrame call{*this, "AppendMimeWithFlags", events};
  return call.finish(append(call, mailbox, mimeText.view(), appendFlags(seen, flagged, answered, draft)));
}

bool ClsImap::AppendMimeWithFlagsSb(Text mailbox, ClsStringBuilder& sb, bool seen, bool flagged,
                                    bool answered, bool draft, ProgressEvent* events) {
  MethodFrame call{*this, "AppendMimeWithFlagsSb", events};
  return call.finish(append(call, mailbox, sb.view(), appendFlags(seen, flagged, answered, draft)));
}

}  // namespace quorvan
