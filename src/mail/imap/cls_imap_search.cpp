// SEARCH, SORT and THREAD over the selected mailbox.
#include <algorithm>
#include <charconv>

#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/utf8.h"
#include "docmodel/json/cls_json_object.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/cls_message_set.h"
#include "mail/imap/imap_fetch_items.h"
#include "mail/imap/imap_value.h"
#include "runtime/method_frame.h"
#include "text/convert/charset_naming.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

namespace {

// The charsets that "AUTO" chooses from, by the first script found in the criteria (table order).
struct ScriptCharset {
  char32_t first, last;
  std::string_view charset;
  int codePage;
};
constexpr ScriptCharset kScripts[] = {
    {0x0100, 0x024F, "ISO-8859-2", 28592}, {0x0370, 0x03FF, "ISO-8859-7", 28597},
    {0x0590, 0x05FF, "ISO-8859-8", 28598}, {0x0600, 0x06FF, "ISO-8859-6", 28596},
    {0x3040, 0x30FF, "SHIFT_JIS", 932},    {0xAC00, 0xD7AF, "KS_C_5601-1987", 949},
    {0x4E00, 0x9FFF, "BIG5", 950},         {0x0E00, 0x0E7F, "WINDOWS-874", 874},
    {0x0400, 0x04FF, "ISO-8859-5", 28595}, {0x00A0, 0x00FF, "ISO-8859-1", 28591},
};

struct SearchCharset {
  std::string name;
  int codePage = codepage::kUtf8;
};

SearchCharset autoCharset(std::string_view criteria) {
  const std::u32string chars = utf8ToUtf32(criteria);
  for (const ScriptCharset& script : kScripts) {
    for (const char32_t c : chars) {
      if (c >= script.first && c <= script.last) return {std::string{script.charset}, script.codePage};
    }
  }
  return {"UTF-8", codepage::kUtf8};
}

SearchCharset chooseCharset(std::string_view setting, std::string_view criteria) {
  if (setting.empty() || equalsIgnoreCase(setting, "UTF-8"))
    return {setting.empty() ? "UTF-8" : std::string{setting}};
  if (equalsIgnoreCase(setting, "AUTO")) return autoCharset(criteria);
  // A name that no converter knows writes no 8-bit text: the search that needs it fails naming the charset.
  return {std::string{setting}, CharsetNaming::charsetToCodePage(setting)};
}

// The criteria of SORT or THREAD in the charset that the command names; nothing, with a log line naming it,
// for text that it cannot carry or in a charset that no converter knows.
std::optional<std::string> criteriaIn(std::string_view charset, std::string_view criteria, LogBase& log) {
  if (equalsIgnoreCase(charset, "UTF-8") || is7bit(criteria)) return std::string{criteria};
  const std::optional<DataBuffer> bytes = ClsBase::stringToCharsetBytes(charset, criteria, log);
  if (!bytes) return log.fail("The search criteria hold text that the charset cannot carry.");
  return std::string{bytes->text()};
}

// What follows "* keyword" in a response, or null for a response of another kind.
std::optional<std::string_view> afterKeyword(std::string_view line, std::string_view keyword) {
  if (!line.starts_with('*')) return std::nullopt;
  line.remove_prefix(1);
  while (line.starts_with(' ')) line.remove_prefix(1);
  if (line.size() < keyword.size() || !equalsIgnoreCase(line.substr(0, keyword.size()), keyword))
    return std::nullopt;
  line.remove_prefix(keyword.size());
  if (!line.empty() && line.front() != ' ') return std::nullopt;
  return line;
}

// "(MODSEQ n)", with n a number from 1 to 2^63 - 1.
bool modSeqHolds(const ImapValue& list) {
  if (!list.isList()) return false;
  ImapTokenizer in{list.inside};
  const std::optional<ImapValue> word = in.next();
  const std::optional<ImapValue> value = in.next();
  if (!word || !word->isAtom("MODSEQ") || !value || value->kind != ImapValue::Kind::Atom || !in.atEnd())
    return false;
  const std::string_view n = value->text;
  if (n.empty() || n.size() > 19 || !consistsOf(n, isDigit) ||
      n.find_first_not_of('0') == std::string_view::npos)
    return false;
  return n.size() < 19 || n <= "9223372036854775807";
}

// The first EXPUNGE or VANISHED response of an answer, which renumbers the messages: the sequence numbers of
// a SEARCH, SORT or THREAD response in the same answer may name them as numbered before it or after it (RFC
// 3501 forbids an EXPUNGE there, RFC 7162 a VANISHED), so that none of them can be taken.
std::optional<std::string_view> renumberingIn(const ImapResponse& response) {
  for (const std::string_view line : response.lines()) {
    if (vanishesNow(line)) return line;
    const std::optional<CountedResponse> counted = countedResponse(line);
    if (counted && counted->word == "EXPUNGE") return line;
  }
  return std::nullopt;
}

bool renumberedAnswer(const ImapResponse& response, std::string_view command, LogBase& log) {
  const std::optional<std::string_view> line = renumberingIn(response);
  if (!line) return false;
  log.logData("renumbering", trimmed(*line));
  log.logError("The " + std::string{command} +
               " answer by sequence numbers holds an EXPUNGE or VANISHED response: its numbers may name "
               "other messages than those found.");
  return true;
}

// The numbers of the untagged responses that begin with `keyword`; null when one is malformed, with `bad`
// pointing at it. Each is read straight into the result, with no value made for it. A number below 10,000 is
// kept only the first time, as the message set keeps it, so that each kept number stands for at least six
// bytes of the answer (five digits and a space), and the result takes less memory than the answer's text: the
// numbers are counted first.
std::optional<std::vector<uint32_t>> numbersOf(const ImapResponse& response, std::string_view keyword,
                                               std::string_view& bad) {
  constexpr uint32_t kSmall = 10000;
  size_t count = 0;
  for (const std::string_view line : response.lines()) {
    const std::optional<std::string_view> numbers = afterKeyword(line, keyword);
    if (!numbers) continue;
    for (size_t i = 0, start = 0; i <= numbers->size(); ++i) {
      if (i < numbers->size() && (*numbers)[i] != ' ') continue;
      if (i - start >= 5) ++count;
      start = i + 1;
    }
  }
  std::vector<uint32_t> ids;
  ids.reserve(count + kSmall);
  std::vector<bool> seen(kSmall);
  for (const std::string_view line : response.lines()) {
    const std::optional<std::string_view> numbers = afterKeyword(line, keyword);
    if (!numbers) continue;
    const std::string_view text = *numbers;
    bad = line;
    bool any = false;
    for (size_t i = 0; i < text.size();) {
      if (text[i] == ' ') {
        ++i;
      } else if (text[i] == '(') {
        // Only the highest mod-sequence, (MODSEQ n), of up to 63 bits, once and after the last number (RFC
        // 7162 search-sort-mod-seq).
        ImapTokenizer in{text.substr(i)};
        const std::optional<ImapValue> list = in.next();
        if (!any || !list || !modSeqHolds(*list) || !in.atEnd()) return std::nullopt;
        i = text.size();
      } else {
        const size_t end = std::min(text.find(' ', i), text.size());
        const std::optional<uint32_t> n = parseImapNzNumber(text.substr(i, end - i));
        if (!n) return std::nullopt;
        if (*n >= kSmall || !seen[*n]) ids.push_back(*n);
        if (*n < kSmall) seen[*n] = true;
        any = true;
        i = end;
      }
    }
  }
  return ids;
}

bool hasLineBreak(std::string_view text) {
  return containsAnyOf(text, std::string_view{"\r\n\0", 3});
}

// Where the JSON of the threads goes: counted only, to learn its size, or written.
class JsonOut {
public:
  explicit JsonOut(DataBuffer* out) : m_out{out} {}
  void put(std::string_view text) {
    m_size += text.size();
    if (m_out) m_out->appendStr(text);
  }
  size_t size() const { return m_size; }

  // The groups at the top, each a value of the JSON parser.
  size_t groups = 0;

private:
  DataBuffer* m_out;
  size_t m_size = 0;
};

// The groups of a THREAD response as JSON arrays, read straight from the text: numbers, and nested groups as
// arrays, with no value made for each. Nothing recurses here, nor in the JSON parser that takes the text, so
// a thread of any depth is read in memory that grows with its bytes. False when the text is malformed, a
// group is empty or a number is 0.
// `first` is whether no group has been written yet.
bool threadsToJson(std::string_view text, JsonOut& out, bool& first) {
  int depth = 0;
  bool element = false;  // whether the group open at this depth has an element already
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ') {
      ++i;
    } else if (c == '(') {
      if (depth == 0 ? !first : element) out.put(",");
      first = false;
      out.put("[");
      if (depth == 0) ++out.groups;
      ++depth;
      element = false;
      ++i;
    } else if (c == ')') {
      // A group holds at least one member.
      if (depth == 0 || !element) return false;
      out.put("]");
      --depth;
      element = true;
      ++i;
    } else {
      size_t end = i;
      while (end < text.size() && isDigit(text[end])) ++end;
      const std::optional<uint32_t> n = parseImapNzNumber(text.substr(i, end - i));
      if (depth == 0 || !n) return false;
      if (element) out.put(",");
      char digits[10];
      out.put({digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, *n).ptr - digits)});
      element = true;
      i = end;
    }
  }
  return depth == 0;
}

// The depth of the threads in their JSON, inside the object and the array "threads".
constexpr size_t kThreadDepth = 2;

// The JSON of the THREAD responses, written into room taken once at its size: a first pass checks the groups
// and counts the bytes, and how many values the JSON parser holds at most while it reads them (`pending`):
// the object, the name and array of the threads, and a value for each thread, which is kept as its text.
// Nothing, with `bad` at the malformed response, when one does not hold.
std::optional<DataBuffer> threadsJson(const ImapResponse& response, std::string_view& bad, size_t& pending) {
  constexpr std::string_view kOpen = "{\"threads\":[", kClose = "]}";
  DataBuffer json;
  for (DataBuffer* out : {static_cast<DataBuffer*>(nullptr), &json}) {
    JsonOut writer{out};
    writer.put(kOpen);
    bool first = true;
    for (const std::string_view line : response.lines()) {
      const std::optional<std::string_view> groups = afterKeyword(line, "THREAD");
      if (groups && !threadsToJson(*groups, writer, first)) {
        bad = line;
        return std::nullopt;
      }
    }
    writer.put(kClose);
    if (!out) {
      json.ensureBuffer(writer.size());
      pending = 3 + writer.groups;
    }
  }
  return json;
}

}  // namespace

Ref<ClsMessageSet> ClsImap::search(MethodFrame& call, std::string_view criteria, bool bUid) {
  LogBase& log = call.log();
  if (!checkSelected(log)) return nullptr;
  if (hasLineBreak(criteria)) return log.fail("Search criteria cannot hold CR, LF or NUL.");
  if (hasLineBreak(m_searchCharset)) return log.fail("SearchCharset cannot hold CR, LF or NUL.");
  log.logData("criteria", criteria);
  const bool eightBit = needsLiteral(criteria);
  const SearchCharset charset = chooseCharset(m_searchCharset, criteria);
  // Text that the charset cannot carry would search for other text.
  bool uncarried = false;
  const auto encoded = [&](std::string_view text) {
    if (charset.codePage == codepage::kUtf8) return std::string{text};
    const std::optional<DataBuffer> bytes = stringToCharsetBytes(charset.name, text, log);
    uncarried = uncarried || !bytes;
    return bytes ? std::string{bytes->text()} : std::string{};
  };
  // A word or quoted phrase with 8-bit text goes as a literal of its unquoted bytes, announced by CHARSET.
  std::vector<ImapArg> args;
  std::string plain;
  const auto flush = [&] {
    if (!trimmed(plain).empty()) args.push_back({std::string{trimmed(plain)}});
    plain.clear();
  };
  for (size_t i = 0; i < criteria.size();) {
    const char c = criteria[i];
    if (c == '"') {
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
        flush();
        args.push_back({encoded(phrase), true});
      }
      i = end + 1;
      continue;
    }
    if (c == ' ' || c == '(' || c == ')') {
      plain += c;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < criteria.size() && criteria[end] != ' ' && criteria[end] != '(' && criteria[end] != ')' &&
           criteria[end] != '"')
      ++end;
    const std::string_view word = criteria.substr(i, end - i);
    if (needsLiteral(word)) {
      flush();
      args.push_back({encoded(word), true});
    } else {
      plain.append(word);
    }
    i = end;
  }
  flush();
  if (uncarried) return log.fail("The search criteria hold text that SearchCharset cannot carry.");
  if (args.empty()) args.push_back({"ALL"});
  if (eightBit) args.insert(args.begin(), {"CHARSET " + charset.name});
  ImapResponse response;
  SocketParams sp{call.monitor()};
  if (!m_engine.command(bUid ? "UID SEARCH" : "SEARCH", args, response, sp, log)) return nullptr;
  record(response);
  if (!response.isOk()) return log.fail("The IMAP server answered: " + response.tagged);
  if (!bUid && renumberedAnswer(response, "SEARCH", log)) return nullptr;
  std::string_view bad;
  std::optional<std::vector<uint32_t>> ids = numbersOf(response, "SEARCH", bad);
  if (!ids) {
    (void)m_engine.refuseAnswer(bad, log, "The SEARCH response is malformed.");
    return nullptr;
  }
  // The lines are done with: LastResponse holds their text.
  response = {};
  log.logDataLong("numMessages", static_cast<int64_t>(ids->size()));
  auto result = makeRef<ClsMessageSet>();
  result->setIds(std::move(*ids), bUid);
  return result;
}

Ref<ClsMessageSet> ClsImap::Sort(Text sortCriteria, Text charset, Text searchCriteria, bool bUid,
                                 ProgressEvent* events) {
  MethodFrame call{*this, "Sort", events};
  LogBase& log = call.log();
  if (!checkSelected(log)) return call.fail();
  std::string keys = sortCriteria.getUtf8();
  std::erase(keys, '(');
  std::erase(keys, ')');
  std::string set{trimmed(charset.view(), blankChars)};
  for (char& c : set) c = toUpperAscii(c);
  if (set.empty()) set = "UTF-8";
  const std::string_view criteria = trimmed(searchCriteria.view(), blankChars);
  if (hasLineBreak(keys) || hasLineBreak(set) || hasLineBreak(criteria) || containsAnyOf(set, " \"("))
    return call.fail("The sort arguments cannot hold CR, LF or NUL.");
  const std::optional<std::string> inCharset = criteriaIn(set, criteria, log);
  if (!inCharset) return call.fail();
  ImapResponse response;
  SocketParams sp{call.monitor()};
  if (!m_engine.command(bUid ? "UID SORT" : "SORT",
                        {{"(" + std::string{trimmed(keys, blankChars)} + ")"},
                         {set},
                         {criteria.empty() ? "ALL" : *inCharset}},
                        response, sp, log)) {
    return call.fail();
  }
  record(response);
  if (!response.isOk()) return call.fail("The IMAP server answered: " + response.tagged);
  if (!bUid && renumberedAnswer(response, "SORT", log)) return call.fail();
  std::string_view bad;
  std::optional<std::vector<uint32_t>> ids = numbersOf(response, "SORT", bad);
  if (!ids) {
    (void)m_engine.refuseAnswer(bad, log, "The SORT response is malformed.");
    return call.fail();
  }
  response = {};
  auto result = makeRef<ClsMessageSet>();
  result->setIds(std::move(*ids), bUid);
  return call.finish(result);
}

Ref<ClsJsonObject> ClsImap::ThreadCmd(Text threadAlg, Text charset, Text searchCriteria, bool bUid,
                                      ProgressEvent* events) {
  MethodFrame call{*this, "ThreadCmd", events};
  LogBase& log = call.log();
  if (!checkSelected(log)) return call.fail();
  const std::string_view algorithm = trimmed(threadAlg.view(), blankChars);
  std::string set{trimmed(charset.view(), blankChars)};
  for (char& c : set) c = toUpperAscii(c);
  if (set.empty()) set = "UTF-8";
  const std::string_view criteria = trimmed(searchCriteria.view(), blankChars);
  if (hasLineBreak(algorithm) || hasLineBreak(set) || hasLineBreak(criteria))
    return call.fail("The thread arguments cannot hold CR, LF or NUL.");
  if (algorithm.empty() || containsAnyOf(algorithm, " \"()") || containsAnyOf(set, " \"("))
    return call.fail("The thread arguments are malformed.");
  const std::optional<std::string> inCharset = criteriaIn(set, criteria, log);
  if (!inCharset) return call.fail();
  ImapResponse response;
  SocketParams sp{call.monitor()};
  if (!m_engine.command(bUid ? "UID THREAD" : "THREAD",
                        {{std::string{algorithm}}, {set}, {criteria.empty() ? "ALL" : *inCharset}}, response,
                        sp, log)) {
    return call.fail();
  }
  record(response);
  if (!response.isOk()) {
    log.logData("threadResponse", m_lastResponse);
    return call.fail("The IMAP server answered: " + response.tagged);
  }
  if (!bUid && renumberedAnswer(response, "THREAD", log)) return call.fail();
  // Only the THREAD response is read; the completion's remark is no thread.
  std::string_view bad;
  size_t pending = 0;
  std::optional<DataBuffer> json = threadsJson(response, bad, pending);
  if (!json) {
    (void)m_engine.refuseAnswer(bad, log, "The THREAD response is malformed.");
    return call.fail();
  }
  // The lines are done with before the JSON is parsed: LastResponse holds their text, and the object keeps
  // the JSON, from which its numbers borrow. Each thread stays its text until it is looked into, so an answer
  // of many small threads costs its bytes and a value for each, not an array for each group.
  response = {};
  auto result = makeRef<ClsJsonObject>();
  if (!result->loadJsonDb(std::move(*json), log, pending, kThreadDepth))
    return call.fail("The THREAD response is nested too deeply.");
  return call.finish(result);
}

Ref<ClsMessageSet> ClsImap::Search(Text criteria, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "Search", events};
  return call.finish(search(call, criteria.view(), bUid));
}

Ref<ClsMessageSet> ClsImap::GetAllUids(ProgressEvent* events) {
  MethodFrame call{*this, "GetAllUids", events};
  return call.finish(search(call, "ALL", true));
}

}  // namespace quorvan
