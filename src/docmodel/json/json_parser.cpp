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

// One forward pass. The values of all open containers wait on one stack, so that each container is allocated
// once, at its final size, or takes the stack's room when it is most of it. Every step returns false when the
// text ends too early.
class JsonParser {
public:
  // Objects and arrays inside `unreadDepth` containers are kept as their text, when the text is borrowed.
  JsonParser(std::string_view text, JsonValue::Storage storage, size_t pending, size_t unreadDepth = 0)
      : m_in{text},
        m_storage{storage},
        m_unreadDepth{storage == JsonValue::Storage::Borrowed ? unreadDepth : 0} {
    m_slots.reserve(pending);
  }

  std::optional<JsonValue> parse() {
    bool ok = readValue();
    while (ok && !m_open.empty()) ok = m_open.back().container->isObject() ? readMember() : readElement();

    if (!ok) return std::nullopt;
    return std::move(m_slots.front());
  }

  // What parse() has not read.
  std::string_view rest() const { return m_in.rest(); }

private:
  struct OpenContainer {
    JsonContainer* container;
    size_t firstSlot;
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

    m_slots.push_back(JsonValue::fromSource(Kind::String, m_in.since(start), m_storage));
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
    m_open.push_back({value.asContainer(), m_slots.size() + 1});
    m_slots.push_back(std::move(value));
    return true;
  }

  bool close() {
    const auto [container, firstSlot] = m_open.back();
    m_open.pop_back();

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
  const JsonValue::Storage m_storage;
  const size_t m_unreadDepth;
  std::vector<JsonValue> m_slots;
  std::vector<OpenContainer> m_open;
};

std::optional<JsonValue> parseContainer(std::string_view text, JsonValue::Storage storage, LogBase& log,
                                        size_t pending = 0, size_t unreadDepth = 0) {
  LogContextExitor context{log, "parseJsonDoc"};
  JsonParser parser{text, storage, pending, unreadDepth};
  auto value = parser.parse();
  if (!value) {
    log.logError("The JSON ends inside a string, object or array.");
    return value;
  }

  // Every string of the document is read back and written out as UTF-8 text, so a document that holds
  // other bytes is refused here rather than loaded as one whose text could not come out again.
  const std::string_view read = text.substr(0, text.size() - parser.rest().size());
  if (const size_t valid = utf8TextLength(read); valid != read.size()) {
    log.logError("The JSON is not UTF-8 text: the byte at this offset is no part of a UTF-8 character.");
    log.logDataLong("offset", static_cast<int64_t>(valid));
    log.logDataHex32("byte", static_cast<unsigned char>(read[valid]));
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<JsonValue> parseJsonObject(std::string_view text, LogBase& log, JsonValue::Storage storage,
                                         size_t pending, size_t unreadDepth) {
  const size_t start = text.find('{');
  if (start == std::string_view::npos) return JsonValue::object();
  return parseContainer(text.substr(start), storage, log, pending, unreadDepth);
}

JsonValue readUnreadContainer(std::string_view text) {
  // Each value but the first follows a comma or opens a container, so this is as many values as are ever
  // held at once.
  const size_t values = 1 + static_cast<size_t>(std::ranges::count_if(
                                text, [](char c) { return c == ',' || c == '[' || c == '{'; }));
  const bool isObject = text.starts_with('{');
  std::optional<JsonValue> value = JsonParser{text, JsonValue::Storage::Borrowed, values}.parse();
  if (value && (value->kind() == JsonValue::Kind::Object) == isObject) return std::move(*value);
  return isObject ? JsonValue::object() : JsonValue::array();
}

std::optional<JsonValue> parseJsonArray(std::string_view text, LogBase& log, JsonValue::Storage storage) {
  text = trimmedLeft(text);
  if (!text.starts_with('[')) return std::nullopt;
  return parseContainer(text, storage, log);
}

}  // namespace quorvan
