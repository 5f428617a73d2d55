#include "docmodel/json/json_parser.h"

#include <algorithm>

#include "core/log_base.h"
#include "core/utf8.h"
#include "docmodel/text_scanner.h"

namespace quorvan {

namespace {

using Kind = JsonValue::Kind;

constexpr ByteSet betweenElements{" \t\r\n,"};
constexpr ByteSet tokenEnd{" \t\r\n,]}"};
constexpr ByteSet memberOrEnd{"\"}"};
constexpr ByteSet stringEnd{"\"\\"};
constexpr ByteSet colon{":"};

constexpr size_t npos = std::string_view::npos;

// RFC 8259 section 7: a string holds no byte below 0x20 unescaped, and section 2 allows no other control
// character than these four between the values.
bool isControl(char c) {
  return static_cast<unsigned char>(c) < 0x20;
}

bool isControlOutsideStrings(char c) {
  return isControl(c) && c != '\t' && c != '\n' && c != '\r';
}

// One forward pass. The values of all open containers wait on one stack, so that each container is allocated
// once, at its final size, or takes the stack's room when it is most of it. Every step returns false when the
// text ends too early.
class JsonParser {
public:
  // Objects and arrays inside `unreadDepth` containers are kept as their text, when the text is borrowed.
  JsonParser(std::string_view text, JsonValue::Storage storage, size_t pending, size_t unreadDepth = 0,
             JsonRules rules = JsonRules::Lenient)
      : m_in{text},
        m_text{text},
        m_rules{rules},
        m_storage{storage},
        m_unreadDepth{storage == JsonValue::Storage::Borrowed ? unreadDepth : 0} {
    m_slots.reserve(pending);
  }

  // Each object or array below the first whose text is of up to `bytes` is kept as its text once it has
  // been read through: borrowed, or with owned text a copy of it, so that a copy of a document is read as
  // its original is.
  void keepAsText(size_t bytes) { m_keptAsText = bytes; }

  std::optional<JsonValue> parse() {
    bool ok = readValue();
    while (ok && !m_open.empty()) ok = m_open.back().container->isObject() ? readMember() : readElement();

    if (!ok) return std::nullopt;
    return std::move(m_slots.front());
  }

  // What parse() has not read.
  std::string_view rest() const { return m_in.rest(); }

  // Under JsonRules::Strict, the offset of the first control character inside a string; npos when none.
  size_t controlInString() const { return m_controlInString; }

private:
  struct OpenContainer {
    JsonContainer* container;
    size_t firstSlot;
    const char* start;  // its '{' or '['
  };

  bool readMember() {
    m_in.takeUntil(memberOrEnd);
    if (m_in.skip('}')) return close();
    if (!m_in.skip('"') || !readString()) return false;

    m_in.takeUntil(colon);
    if (!m_in.skip(':')) return false;

    m_in.skipWhitespace();
    return readValue();
  }

  bool readElement() {
    m_in.takeWhile(betweenElements);
    if (m_in.skip(']') || m_in.skip('}')) return close();
    return readValue();
  }

  bool readValue() {
    if (m_unreadDepth && m_open.size() == m_unreadDepth && (m_in.peek() == '[' || m_in.peek() == '{'))
      return readUnread();
    if (m_in.skip('"')) return readString();
    if (m_in.skip('{')) return open(JsonValue::object());
    if (m_in.skip('[')) return open(JsonValue::array());

    m_slots.push_back(JsonValue::fromSource(Kind::Token, m_in.takeUntil(tokenEnd), m_storage));
    return !m_in.atEnd();
  }

  bool readString() {
    const std::string_view start = m_in.rest();
    for (m_in.takeUntil(stringEnd); m_in.skip('\\'); m_in.takeUntil(stringEnd)) m_in.take(1);

    const std::string_view content = m_in.since(start);
    if (m_rules == JsonRules::Strict && m_controlInString == npos) {
      if (const auto bad = std::ranges::find_if(content, isControl); bad != content.end())
        m_controlInString = static_cast<size_t>(&*bad - m_text.data());
    }
    m_slots.push_back(JsonValue::fromSource(Kind::String, content, m_storage));
    return m_in.skip('"');
  }

  // Steps over an object or array as the reading of its values would, so that it ends where its reading
  // would close it, and keeps its text.
  bool readUnread() {
    const std::string_view start = m_in.rest();
    std::vector<bool> objects{m_in.take(1) == "{"};  // whether each container open here is an object
    while (!objects.empty()) {
      if (objects.back()) {
        m_in.takeUntil(memberOrEnd);
        if (m_in.skip('}')) {
          objects.pop_back();
          continue;
        }
        if (!m_in.skip('"') || !skipString()) return false;
        m_in.takeUntil(colon);
        if (!m_in.skip(':')) return false;
        m_in.skipWhitespace();
      } else {
        m_in.takeWhile(betweenElements);
        if (m_in.skip(']') || m_in.skip('}')) {
          objects.pop_back();
          continue;
        }
      }
      if (m_in.skip('"')) {
        if (!skipString()) return false;
      } else if (m_in.skip('{') || m_in.skip('[')) {
        objects.push_back(m_in.since(start).back() == '{');
      } else {
        m_in.takeUntil(tokenEnd);
        if (m_in.atEnd()) return false;
      }
    }
    m_slots.push_back(JsonValue::unread(m_in.since(start)));
    return !m_in.atEnd();
  }

  bool skipString() {
    for (m_in.takeUntil(stringEnd); m_in.skip('\\'); m_in.takeUntil(stringEnd)) m_in.take(1);
    return m_in.skip('"');
  }

  bool open(JsonValue value) {
    m_open.push_back({value.asContainer(), m_slots.size() + 1, m_in.rest().data() - 1});
    m_slots.push_back(std::move(value));
    return true;
  }

  bool close() {
    const auto [container, firstSlot, start] = m_open.back();
    m_open.pop_back();

    if (!m_open.empty() && static_cast<size_t>(m_in.rest().data() - start) <= m_keptAsText) {
      m_slots.resize(firstSlot);
      const std::string_view text{start, m_in.rest().data()};
      m_slots.back() =
          m_storage == JsonValue::Storage::Owned ? JsonValue::unreadCopy(text) : JsonValue::unread(text);
      return true;
    }

    // A large container near the top, such as a long array under the root, takes over the stack's room: a
    // copy at its size would stand beside the stack at the document's peak.
    if (firstSlot <= kFewBelow && m_slots.size() - firstSlot >= kAdoptedSlots) {
      std::vector<JsonValue> below{std::move_iterator{m_slots.begin()},
                                   std::move_iterator{m_slots.begin() + static_cast<ptrdiff_t>(firstSlot)}};
      m_slots.erase(m_slots.begin(), m_slots.begin() + static_cast<ptrdiff_t>(firstSlot));
      container->adoptSlots(std::move(m_slots));
      m_slots = std::move(below);
      return true;
    }
    container->appendSlots(std::span{m_slots}.subspan(firstSlot));
    m_slots.resize(firstSlot);
    return true;
  }

  static constexpr size_t kFewBelow = 64;
  static constexpr size_t kAdoptedSlots = 4096;

  TextScanner m_in;
  const std::string_view m_text;
  const JsonRules m_rules;
  size_t m_controlInString = npos;
  const JsonValue::Storage m_storage;
  const size_t m_unreadDepth;
  size_t m_keptAsText = 0;
  std::vector<JsonValue> m_slots;
  std::vector<OpenContainer> m_open;
};

// Every refusal names its reason and the offset, in the text the caller gave, of the first byte that the
// reading could not take; `base` is where `text` begins in it.
std::optional<JsonValue> refuse(LogBase& log, std::string_view reason, size_t offset,
                                std::optional<unsigned char> byte = std::nullopt) {
  log.logError(reason);
  log.logDataLong("offset", static_cast<int64_t>(offset));
  if (byte) log.logDataHex32("byte", *byte);
  return std::nullopt;
}

std::optional<JsonValue> parseContainer(std::string_view text, size_t base, JsonValue::Storage storage,
                                        LogBase& log, JsonRules rules = JsonRules::Lenient,
                                        size_t pending = 0, size_t unreadDepth = 0) {
  LogContextExitor context{log, "parseJsonDoc"};
  JsonParser parser{text, storage, pending, unreadDepth, rules};
  auto value = parser.parse();

  // Every string of the document is read back and written out as UTF-8 text, so a document that holds
  // other bytes is refused here rather than loaded as one whose text could not come out again. Of a text
  // that ends too early, the whole is read; of one that is whole, what the parser took. The first fault
  // in it is the one named.
  const std::string_view read = value ? text.substr(0, text.size() - parser.rest().size()) : text;
  const size_t notUtf8 = utf8TextLength(read);
  // No JSON text holds a NUL, which the lenient rules would take into a bare word; after the document's
  // end it is not read.
  size_t control = read.find('\0');
  if (rules == JsonRules::Strict) {
    control =
        std::min({control, parser.controlInString(),
                  static_cast<size_t>(std::ranges::find_if(read, isControlOutsideStrings) - read.begin())});
  }
  const auto byteAt = [&](size_t offset) { return static_cast<unsigned char>(read[offset]); };
  if (notUtf8 < read.size() && notUtf8 <= control) {
    return refuse(log, "The JSON is not UTF-8 text: the byte at this offset is no part of a UTF-8 character.",
                  base + notUtf8, byteAt(notUtf8));
  }
  if (control < read.size()) {
    return refuse(
        log,
        rules == JsonRules::Strict
            ? "The JSON holds a control character that is not escaped, which RFC 8259 does not allow."
            : "The JSON holds a NUL byte before its end, which no JSON text holds.",
        base + control, byteAt(control));
  }
  if (!value) return refuse(log, "The JSON ends inside a string, object or array.", base + text.size());
  return value;
}

}  // namespace

std::optional<JsonValue> parseJsonObject(std::string_view text, LogBase& log, JsonValue::Storage storage,
                                         size_t pending, size_t unreadDepth) {
  const size_t start = text.find('{');
  if (start == npos) return JsonValue::object();
  return parseContainer(text.substr(start), start, storage, log, JsonRules::Lenient, pending, unreadDepth);
}

std::optional<JsonValue> parseJsonAnswer(std::string_view text, LogBase& log) {
  const size_t start = text.find('{');
  if (start == npos) return JsonValue::object();
  return parseContainer(text.substr(start), start, JsonValue::Storage::Owned, log, JsonRules::Strict);
}

JsonValue readUnreadContainer(std::string_view text, JsonValue::Storage storage) {
  // Each value but the first follows a comma or opens a container, so this is as many values as are ever
  // held at once.
  const size_t values = 1 + static_cast<size_t>(std::ranges::count_if(
                                text, [](char c) { return c == ',' || c == '[' || c == '{'; }));
  const bool isObject = text.starts_with('{');
  // A small container is read one level at a time, so that it can go back to its text without what lies
  // below it; a larger one is read through in one pass, which steps over each of its bytes once however deep
  // it goes, and keeps as text the small containers inside it, as a document of them is kept.
  const bool small = text.size() <= JsonReadAside::kMaxBytes;
  JsonParser parser{text, storage, values, small ? 1U : 0U};
  if (!small) parser.keepAsText(JsonReadAside::kMaxBytes);
  std::optional<JsonValue> value = parser.parse();
  if (value && (value->kind() == JsonValue::Kind::Object) == isObject) return std::move(*value);
  return isObject ? JsonValue::object() : JsonValue::array();
}

std::optional<JsonValue> parseJsonArray(std::string_view text, LogBase& log, JsonValue::Storage storage) {
  const std::string_view array = trimmedLeft(text);
  if (!array.starts_with('[')) return std::nullopt;
  return parseContainer(array, text.size() - array.size(), storage, log);
}

}  // namespace quorvan
