#include "docmodel/json/json_emitter.h"

#include <algorithm>

#include "core/json_escape.h"
#include "core/placeholders.h"
#include "docmodel/json/json_parser.h"
#include "platform/huge_pages.h"

namespace quorvan {

namespace {

constexpr size_t indentWidth = 2;

// Without a limit the indented form of a deeply nested text would grow with the square of its size.
constexpr size_t maxIndentLevel = 256;

bool isBareVariable(std::string_view text) {
  return (text.starts_with("{$i.") || text.starts_with("{$b.")) && text.ends_with('}');
}

class JsonEmitter {
public:
  explicit JsonEmitter(const JsonEmitParams& params)
      : m_params{params}, m_lineEnd{params.crlf ? "\r\n" : "\n"} {}

  std::string emit(const JsonContainer& top) {
    m_out.reserve(m_params.expectedSize);
    platform::preferHugePages(m_out.data(), m_params.expectedSize);

    open(top);
    const bool spansLines = !m_params.compact && !m_open.empty();

    while (!m_open.empty()) {
      OpenContainer& current = m_open.back();
      if (current.next < current.container->size()) {
        writeNextItem(current);
      } else {
        close();
      }
    }

    if (spansLines) m_out += m_lineEnd;
    return std::move(m_out);
  }

private:
  struct OpenContainer {
    const JsonContainer* container;
    size_t next = 0;
    bool hasItems = false;
    JsonValue readAside{};  // What `container` was read into, when the document keeps it as its text.
  };

  void open(const JsonContainer& container, JsonValue readAside = {}) {
    if (container.isObject() && container.isPristine()) {
      m_out += "{}";
      return;
    }
    m_out += container.isObject() ? '{' : '[';
    m_open.push_back({&container, 0, false, std::move(readAside)});
  }

  void close() {
    const bool isObject = m_open.back().container->isObject();
    m_open.pop_back();
    breakLine();
    m_out += isObject ? '}' : ']';
  }

  void breakLine() {
    if (m_params.compact) return;
    m_out += m_lineEnd;
    m_out.append(std::min(m_open.size(), maxIndentLevel) * indentWidth, ' ');
  }

  void writeNextItem(OpenContainer& current) {
    const JsonContainer& container = *current.container;
    const size_t index = current.next++;
    const JsonValue& value = *container.valueAt(index);
    if (m_params.omitEmpty && container.isObject() && comesOutEmpty(value)) return;

    if (current.hasItems) m_out += ',';
    current.hasItems = true;
    breakLine();

    if (container.isObject()) {
      writeQuoted(static_cast<const JsonObject&>(container).nameAt(index).source());
      m_out += ':';
      if (!m_params.compact) m_out += ' ';
    }
    writeValue(value);
  }

  void writeValue(const JsonValue& value) {
    // A container not read yet is in the compact form already, unless something of it is to change.
    if (const std::string_view unread = value.unreadSource();
        !unread.empty() && m_params.compact && !m_params.variable && !m_params.omitEmpty) {
      m_out += unread;
    } else if (!unread.empty() && unread.size() <= JsonReadAside::kMaxBytes) {
      // Read aside for as long as it is written, so that the document keeps it as its text.
      JsonValue read = readUnreadContainer(unread);
      const JsonContainer& container = *read.asContainer();
      open(container, std::move(read));
    } else if (const JsonContainer* container = value.asContainer()) {
      open(*container);
    } else if (value.kind() == JsonValue::Kind::Token) {
      m_out += value.source();
    } else if (m_params.variable) {
      writeTemplate(value.source());
    } else {
      writeQuoted(value.source());
    }
  }

  void writeQuoted(std::string_view source) {
    m_out += '"';
    m_out += source;
    m_out += '"';
  }

  void writeTemplate(std::string_view source) {
    const std::string text = substitute(source);

    if (isBareVariable(source) && text.empty()) {
      m_out += "null";
    } else if (isBareVariable(source) && isJsonToken(text)) {
      m_out += text;
    } else {
      writeQuoted(text);
    }
  }

  std::string substitute(std::string_view source) const {
    if (!m_params.variable) return std::string{source};
    return substituteVars(source,
                          [this](std::string_view name) { return jsonEscape(m_params.variable(name)); });
  }

  bool comesOutEmpty(const JsonValue& value) const {
    if (const JsonContainer* container = value.asContainer()) return container->size() == 0;
    return value.kind() == JsonValue::Kind::String && substitute(value.source()).empty();
  }

  const JsonEmitParams& m_params;
  const std::string_view m_lineEnd;
  std::vector<OpenContainer> m_open;
  std::string m_out;
};

}  // namespace

std::string emitJson(const JsonContainer& container, const JsonEmitParams& params) {
  return JsonEmitter{params}.emit(container);
}

}  // namespace quorvan
