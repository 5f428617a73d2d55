// SEARCH, SORT and THREAD over the selected mailbox.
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
  const int codePage = CharsetNaming::charsetToCodePage(setting);
  return {std::string{setting}, codePage == codepage::kNone ? codepage::kUtf8 : codePage};
}

// The numbers of the untagged responses that begin with `keyword`; null when one is malformed.
std::optional<std::vector<uint32_t>> numbersOf(const ImapResponse& response, std::string_view keyword) {
  std::vector<uint32_t> ids;
  for (const std::string& line : response.untagged) {
    ImapTokenizer in{line};
    in.next();
    const std::optional<ImapValue> word = in.next();
    if (!word || !word->isAtom(keyword)) continue;
    while (std::optional<ImapValue> v = in.next()) {
      if (v->isList()) continue;  // such as (MODSEQ n)
      const std::optional<uint32_t> n = parseImapNumber(v->text);
      if (!n) return std::nullopt;
      ids.push_back(*n);
    }
    if (!in.ok()) return std::nullopt;
  }
  return ids;
}

bool hasLineBreak(std::string_view text) {
  return containsAnyOf(text, std::string_view{"\r\n\0", 3});
}

// One group of a THREAD response as JSON: numbers, and nested groups as arrays.
bool threadToJson(const ImapValue& group, std::string& out) {
  if (!group.isList()) return false;
  out += '[';
  bool first = true;
  for (const ImapValue& item : group.items) {
    if (!first) out += ',';
    first = false;
    if (item.isList()) {
      if (!threadToJson(item, out)) return false;
    } else {
      const std::optional<uint32_t> n = parseImapNumber(item.text);
      if (!n) return false;
      out += std::to_string(*n);
    }
  }
  out += ']';
  return true;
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
  const auto encoded = [&](std::string_view text) {
    if (charset.codePage == codepage::kUtf8) return std::string{text};
    return std::string{textToBytes(text, charset.codePage).text()};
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
  if (args.empty()) args.push_back({"ALL"});
  if (eightBit) args.insert(args.begin(), {"CHARSET " + charset.name});
  ImapResponse response;
  SocketParams sp{call.monitor()};
  if (!m_engine.command(bUid ? "UID SEARCH" : "SEARCH", args, response, sp, log)) return nullptr;
  record(response);
  if (!response.isOk()) return log.fail("The IMAP server answered: " + response.tagged);
  std::optional<std::vector<uint32_t>> ids = numbersOf(response, "SEARCH");
  if (!ids) return log.fail("The SEARCH response is malformed.");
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
  std::string set{trimmed(charset.view())};
  for (char& c : set) c = toUpperAscii(c);
  if (set.empty()) set = "UTF-8";
  const std::string_view criteria = trimmed(searchCriteria.view());
  if (hasLineBreak(keys) || hasLineBreak(set) || hasLineBreak(criteria) || containsAnyOf(set, " \"("))
    return call.fail("The sort arguments cannot hold CR, LF or NUL.");
  ImapResponse response;
  SocketParams sp{call.monitor()};
  if (!m_engine.command(bUid ? "UID SORT" : "SORT",
                        {{"(" + std::string{trimmed(keys)} + ")"},
                         {set},
                         {criteria.empty() ? "ALL" : std::string{criteria}}},
                        response, sp, log)) {
    return call.fail();
  }
  record(response);
  if (!response.isOk()) return call.fail("The IMAP server answered: " + response.tagged);
  std::optional<std::vector<uint32_t>> ids = numbersOf(response, "SORT");
  if (!ids) return call.fail("The SORT response is malformed.");
  auto result = makeRef<ClsMessageSet>();
  result->setIds(std::move(*ids), bUid);
  return call.finish(result);
}

Ref<ClsJsonObject> ClsImap::ThreadCmd(Text threadAlg, Text charset, Text searchCriteria, bool bUid,
                                      ProgressEvent* events) {
  MethodFrame call{*this, "ThreadCmd", events};
  LogBase& log = call.log();
  if (!checkSelected(log)) return call.fail();
  const std::string_view algorithm = trimmed(threadAlg.view());
  std::string set{trimmed(charset.view())};
  for (char& c : set) c = toUpperAscii(c);
  if (set.empty()) set = "UTF-8";
  const std::string_view criteria = trimmed(searchCriteria.view());
  if (algorithm.empty() || hasLineBreak(algorithm) || containsAnyOf(algorithm, " \"()") ||
      hasLineBreak(set) || containsAnyOf(set, " \"(") || hasLineBreak(criteria))
    return call.fail("The thread arguments are malformed.");
  ImapResponse response;
  SocketParams sp{call.monitor()};
  if (!m_engine.command(bUid ? "UID THREAD" : "THREAD",
                        {{std::string{algorithm}}, {set}, {criteria.empty() ? "ALL" : std::string{criteria}}},
                        response, sp, log)) {
    return call.fail();
  }
  record(response);
  if (!response.isOk()) {
    log.logData("threadResponse", m_lastResponse);
    return call.fail("The IMAP server answered: " + response.tagged);
  }
  // Only the THREAD response is read; the completion's remark is no thread.
  std::string json = "{\"threads\":[";
  bool first = true;
  for (const std::string& line : response.untagged) {
    ImapTokenizer in{line};
    in.next();
    const std::optional<ImapValue> word = in.next();
    if (!word || !word->isAtom("THREAD")) continue;
    while (std::optional<ImapValue> group = in.next()) {
      if (!first) json += ',';
      first = false;
      if (!threadToJson(*group, json)) return call.fail("The THREAD response is malformed.");
    }
    if (!in.ok() || !in.atEnd()) return call.fail("The THREAD response is malformed.");
  }
  json += "]}";
  auto result = makeRef<ClsJsonObject>();
  if (!result->loadJson(json, log)) return call.fail("The THREAD response is nested too deeply.");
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
