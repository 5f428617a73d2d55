#include <algorithm>

#include "runtime/log/error_log.h"

namespace quorvan {
namespace {

using Text = std::string_view;

// Appends lines. Indentation stops growing at some depth, or its size would be quadratic in the nesting.
class Lines {
public:
  std::string take() { return std::move(m_out); }

protected:
  template <class... Pieces>
  void line(size_t depth, const Pieces&... pieces) {
    constexpr size_t deepestIndent = 200;
    m_out.append(2 * std::min(depth, deepestIndent), ' ');
    (m_out.append(pieces), ...);
    m_out.append("\r\n");
  }

  static std::string timeSuffix(uint32_t ms) { return ms == 0 ? "" : '(' + std::to_string(ms) + "ms)"; }

private:
  std::string m_out;
};

struct TextFormat : Lines {
  void message(size_t depth, Text /*level*/, Text text) { line(depth, text); }
  void raw(size_t depth, Text markup) { line(depth, markup); }
  void data(size_t depth, Text tag, Text value) { line(depth, tag, ": ", value); }
  void enter(size_t depth, Text name, uint32_t ms) { line(depth, name, timeSuffix(ms), ":"); }
  void leave(size_t depth, Text name) { line(depth, "--", name); }
};

struct HtmlFormat : Lines {
  void message(size_t, Text /*level*/, Text text) { line(0, escape(text), "<br>"); }
  void raw(size_t, Text markup) { line(0, escape(markup), "<br>"); }
  void data(size_t, Text tag, Text value) { line(0, escape(tag), ": ", escape(value), "<br>"); }
  void enter(size_t, Text name, uint32_t ms) { line(0, escape(name), timeSuffix(ms), ":<blockquote>"); }
  void leave(size_t, Text) { line(0, "</blockquote>"); }

  static std::string escape(Text text) {
    std::string escaped;
    for (const char c : text) {
      switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
      }
    }
    return escaped;
  }
};

// Names and texts may come from a peer, yet the result is always well-formed.
struct XmlFormat : Lines {
  void message(size_t depth, Text level, Text text) { data(depth, level, text); }
  void raw(size_t depth, Text markup) { line(depth, markup); }

  void data(size_t depth, Text tag, Text value) {
    const std::string name = elementName(tag);
    line(depth, "<", name, ">", content(value), "</", name, ">");
  }

  void enter(size_t depth, Text name, uint32_t ms) {
    line(depth, "<", elementName(name), ms == 0 ? "" : " ms=\"" + std::to_string(ms) + '"', ">");
  }

  void leave(size_t depth, Text name) { line(depth, "</", elementName(name), ">"); }

  static std::string elementName(Text name) {
    const auto startsName = [](char c) { return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
    const auto isForeign = [&](char c) {
      return !startsName(c) && c != '-' && c != '.' && (c < '0' || c > '9');
    };

    std::string safe{name};
    std::replace_if(safe.begin(), safe.end(), isForeign, '_');
    return !safe.empty() && startsName(safe.front()) ? safe : '_' + safe;
  }

  static bool needsCdata(Text text) { return text.find_first_of("\n\t&<>") != text.npos; }

  static std::string content(Text text) {
    std::string safe;
    for (const char c : text) {
      const bool isControl = static_cast<uint8_t>(c) < ' ' && c != '\t' && c != '\n' && c != '\r';
      if (c == '>' && safe.ends_with("]]")) safe += "]]><![CDATA[";
      safe += isControl ? '?' : c;
      if (safe.ends_with("\uFFFE") || safe.ends_with("\uFFFF")) safe.replace(safe.size() - 3, 3, "?");
    }
    return needsCdata(text) ? "<![CDATA[" + safe + "]]>" : safe;
  }
};

}  // namespace

template <class Format>
std::string _qvErrorLog::render() const {
  Format out;
  std::vector<Text> open{m_rootName};
  const auto leave = [&] {
    out.leave(open.size() - 1, open.back());
    open.pop_back();
  };

  out.enter(0, m_rootName, 0);
  Text rest = m_text;
  for (const LogEntry2& entry : m_entries) {
    const Text name = rest.substr(0, entry.nameSize);
    const Text text = rest.substr(entry.nameSize, entry.textSize);
    rest.remove_prefix(name.size() + text.size());

    const size_t depth = open.size();
    switch (entry.kind) {
      case Kind::Error: out.message(depth, "error", text); break;
      case Kind::Info: out.message(depth, "info", text); break;
      case Kind::Raw: out.raw(depth, text); break;
      case Kind::Data: out.data(depth, name, text); break;
      case Kind::Preamble:
        for (const auto& [tag, value] : preambleValues(m_preamble, m_preambleVerbose))
          out.data(depth, tag, value);
        break;
      case Kind::Enter:
        out.enter(depth, name, entry.elapsedMs);
        open.push_back(name);
        break;
      case Kind::Leave: leave(); break;
    }
  }
  while (!open.empty()) leave();
  return out.take();
}

std::string _qvErrorLog::renderText() const {
  return render<TextFormat>();
}

std::string _qvErrorLog::renderXml() const {
  return render<XmlFormat>();
}

std::string _qvErrorLog::renderHtml() const {
  return render<HtmlFormat>();
}

}  // namespace quorvan
