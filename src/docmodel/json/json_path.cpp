#include "docmodel/json/json_path.h"

#include "core/json_escape.h"
#include "core/log_base.h"
#include "core/numbers.h"
#include "docmodel/text_scanner.h"

namespace quorvan {

namespace {

constexpr std::string_view expectedStep = "Expected a '.' or '[' char.";
constexpr std::string_view syntaxError = "JSON path syntax error..";

JsonValue emptyValue(JsonCreate kind) {
  if (kind == JsonCreate::Array) return JsonValue::array();
  return kind == JsonCreate::Object ? JsonValue::object() : JsonValue{};
}

// A quoted name is taken for source text when it is what escaping would give; any other name is plain text.
std::string nameToCreate(std::string_view name, bool quoted) {
  std::string decoded = jsonUnescape(name);
  return quoted && jsonEscape(decoded) == name ? decoded : std::string{name};
}

class JsonPathWalk {
public:
  JsonPathWalk(std::string_view path, const JsonPathOptions& options, LogBase& log, JsonReadAside* aside)
      : m_in{path}, m_options{options}, m_log{log}, m_aside{aside} {}

  std::optional<JsonPlace> walk(JsonObject& from) {
    auto place = memberStep(from);
    while (place && !m_in.atEnd()) place = nextStep(*place);
    return place;
  }

private:
  bool creates() const { return m_options.create != JsonCreate::Nothing; }

  std::optional<JsonPlace> nextStep(const JsonPlace& place) {
    const bool afterMember = place.container->isObject();
    // A step changes nothing in the container that it passes; whatever is created below marks its own.
    const JsonValue& value = m_aside ? m_aside->look(place.look()) : place.look();

    if (m_in.skip(m_options.delimiter)) {
      if (JsonObject* object = value.asObject()) return memberStep(*object);
      if (afterMember) return failMember({"Value expected to be an object.", syntaxError});
      m_log.logError("JSON path error: expected an object.");
    } else if (m_in.peek() == '[') {
      if (JsonArray* array = value.asArray()) return indexStep(*array);
      if (afterMember) return failMember({"Value expected to be an array.", syntaxError});
      if (!value.asObject()) return failIndex({"Not an array value"});
      m_log.logError("JSON path error: expected an array.");
    }

    if (afterMember) return failMember({expectedStep, "JSON path syntax error (2)."});
    return failIndex({expectedStep, "JSON path syntax error (1)."});
  }

  std::optional<JsonPlace> memberStep(JsonObject& object) {
    m_step = m_in.rest();
    m_in.skipWhitespace();
    m_in.skip(m_options.delimiter);
    if (m_in.atEnd()) return std::nullopt;

    const bool quoted = m_in.skip('"');
    const auto name = quoted ? readQuotedName() : readPlainName();
    if (!name) return failMember({syntaxError});
    if (const auto index = object.indexOf(*name)) return JsonPlace{&object, *index};

    if (!creates()) {
      m_log.logError("JSON member not found.");
      m_log.logData("memberName", *name);
      return failMember({});
    }

    const JsonCreate onTheWay = m_in.peek() == '[' ? JsonCreate::Array : JsonCreate::Object;
    object.append(nameToCreate(*name, quoted), emptyValue(m_in.atEnd() ? m_options.create : onTheWay));
    return JsonPlace{&object, object.size() - 1};
  }

  std::optional<std::string_view> readPlainName() {
    return m_in.takeUntil([this](char c) {
      return c == m_options.delimiter || c == '[' || c == '\t' || c == '\n' || c == '\r';
    });
  }

  std::optional<std::string_view> readQuotedName() {
    const std::string_view start = m_in.rest();
    while (!m_in.atEnd() && m_in.peek() != '"') {
      if (m_in.skip('\\') && m_in.atEnd()) return std::nullopt;
      m_in.take(1);
    }

    const std::string_view name = m_in.since(start);
    m_in.skip('"');
    return name;
  }

  std::optional<JsonPlace> indexStep(JsonArray& array) {
    m_step = m_in.rest();
    m_in.skip('[');
    const int index = indexFrom(m_in.takeUntil(']'));
    if (!m_in.skip(']')) return failIndex({"Did not find closing ']' in JSON path."});
    m_in.skipWhitespace();

    if (std::as_const(array).valueAt(toIndex(index))) return JsonPlace{&array, toIndex(index)};
    if (creates()) return appendElement(array);

    m_log.logError("JSON array index out-of-bounds");
    m_log.logDataLong("index", index);
    return failIndex({});
  }

  int indexFrom(std::string_view text) const {
    if (text.empty() || text.front() == '*') return -1;
    return m_options.indexes.named(text.front()).value_or(parseDecimalInt(text));
  }

  std::optional<JsonPlace> appendElement(JsonArray& array) {
    if (m_in.atEnd()) {
      array.append(JsonValue{});
    } else if (m_in.peek() == m_options.delimiter) {
      array.append(JsonValue::object());
    } else if (m_in.peek() == '[') {
      array.append(JsonValue::array());
    } else {
      return failIndex({"invalid path during auto-create (2)"});
    }
    return JsonPlace{&array, array.size() - 1};
  }

  using Messages = std::initializer_list<std::string_view>;

  std::nullopt_t failMember(Messages messages) { return fail(messages, "jsonPath2"); }

  std::nullopt_t failIndex(Messages messages) { return fail(messages, "jsonPath"); }

  std::nullopt_t fail(Messages messages, std::string_view pathTag) {
    for (const std::string_view message : messages) m_log.logError(message);
    m_log.logData(pathTag, m_step);
    return std::nullopt;
  }

  TextScanner m_in;
  std::string_view m_step;  // The path from the start of the latest step, for the log.
  const JsonPathOptions& m_options;
  LogBase& m_log;
  JsonReadAside* const m_aside;
};

}  // namespace

std::optional<JsonPlace> navigatePath(JsonObject& from, std::string_view path, const JsonPathOptions& options,
                                      LogBase& log, JsonReadAside* aside) {
  return JsonPathWalk{path, options, log, aside}.walk(from);
}

}  // namespace quorvan
