#include "webdocs/html/html_text_render.h"

#include "core/ascii.h"
#include "core/string_ops.h"
#include "core/utf8.h"

namespace quorvan {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr int kMaxDepth = 500;
constexpr int kIndentStep = 4;
constexpr size_t kNbspLength = 6;

bool isHeading(std::string_view tag) {
  return tag.starts_with('h') && tag != "html" && tag != "hr";
}

bool needsBlankLine(std::string_view tag) {
  return isHeading(tag) || tag == "p" || tag == "dl" || tag == "dt" || tag == "dd" || tag == "blockquote";
}

bool startsLine(std::string_view tag) {
  return tag == "div" || tag == "li" || tag == "ol" || tag == "ul";
}

// Turns line breaks and tabs into blanks and runs of blanks into one. The text's first character is
// the first of a line when `atLineStart`, and then loses a leading blank.
std::string collapsed(std::string_view text, bool atLineStart) {
  std::string out;
  out.reserve(text.size());
  bool blank = atLineStart;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (c == ' ' && blank) continue;
    blank = c == ' ';
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A non-breaking space survives the collapsing as a blank. In one pass, as a run of them may be long.
void replaceNbsp(std::string& text) {
  replaceAllOccurrences(text, "&nbsp;", " ");
}

class Renderer {
public:
  explicit Renderer(const HtmlTextOptions& options) : m_options{options} {}

  std::string run(const TreeNode& root) {
    nodeToText(root, 0, 0, 0, false);
    writeIndentation();
    return std::move(m_out);
  }

private:
  void nodeToText(const TreeNode& node, int indent, int preDepth, int depth, bool glue) {
    if (depth > kMaxDepth) {
      emitText("[ERROR: Maximum recursion depth exceeded.]", indent, preDepth, glue, m_options.rightMargin);
      return;
    }
    const std::string& tag = node.getTag();
    // A run of the page's text holds no elements; an element of the page named text, as SVG's, may.
    if (tag == "text" && node.children().empty()) {
      emitText(node.getContent(), indent, preDepth, glue, m_options.rightMargin);
      return;
    }

    std::string href;
    size_t linkStart = 0;
    if (tag == "a" && !m_options.suppressLinks) {
      href = node.getAttributeValue("href").value_or("");
      linkStart = outputSize();
    }
    if (tag == "style" || tag == "head" || tag == "docType" || tag == "comment" || tag == "script") return;
    if (tag == "br") {
      writeIndentation();
      while (!m_out.empty() && m_out.back() == ' ') m_out.pop_back();
      append(kCrLf);
      return;
    }
    if (tag == "pre") ++preDepth;

    if (needsBlankLine(tag)) blankLine();
    if (startsLine(tag)) lineStart();

    const TreeNode* previous = nullptr;
    for (const TreeNode* child : node.children()) {
      const std::string& childTag = child->getTag();
      const int childIndent = childTag == "li" || childTag == "blockquote" ? indent + kIndentStep : indent;
      const bool childGlue = (tag == "a" && !previous) || (previous && previous->getTag() == "a");
      nodeToText(*child, childIndent, preDepth, depth + 1, childGlue);
      previous = child;
    }

    if (tag == "hr") emitHorizontalRule(indent);
    if (needsBlankLine(tag) || tag == "tr") blankLine();
    if (startsLine(tag) || tag == "td" || tag == "th") lineStart();

    if (!href.empty()) link(href, linkStart, indent, preDepth);
  }

  void link(std::string_view href, size_t linkStart, int indent, int preDepth) {
    if (href.starts_with("mailto:")) href.remove_prefix(7);
    std::string scratch;
    if (linkStart < outputSize() && trimmedOutputFrom(linkStart, scratch) == href) return;

    // A blank that ended the link's text separates the link from the text after it; the line break after
    // the link is no blank of the page's.
    const bool textEndsBlank = m_blankAt == m_out.size();
    std::string text = "<" + std::string{href} + ">";
    if (m_options.rightMargin != 0) {
      trimOutput();
      append(kCrLf);
      text += kCrLf;
    }
    emitText(text, indent, preDepth, false, 0);
    m_blankAt = textEndsBlank ? m_out.size() : std::string::npos;
  }

  // Block boundaries.

  void blankLine() {
    if (m_out.ends_with("\r\n\r\n")) return;
    append(m_out.ends_with(kCrLf) ? "\r\n" : "\r\n\r\n");
  }

  void lineStart() {
    if (!m_out.ends_with(kCrLf)) append(kCrLf);
  }

  void emitHorizontalRule(int indent) {
    lineStart();
    const int margin = m_options.rightMargin;
    int width = margin > 0 ? margin : 80;
    if (indent > 0 && (margin <= 0 || indent <= margin)) {
      m_out.append(static_cast<size_t>(indent), ' ');
      width = indent >= width ? 1 : width - indent;
    }
    m_out.append(static_cast<size_t>(width), '-');
    append(kCrLf);
  }

  // Leading whitespace can only stand at the start of the output, so this costs little.
  void trimOutput() {
    writeIndentation();
    const size_t first = m_out.find_first_not_of(whitespaceChars);
    if (first == std::string::npos) {
      m_out.clear();
    } else {
      m_out.erase(m_out.find_last_not_of(whitespaceChars) + 1);
      if (first > 0) m_out.erase(0, first);
    }
    m_line.valid = false;
    m_blankAt = std::string::npos;
  }

  void append(std::string_view text) {
    writeIndentation();
    m_out += text;
    m_line.valid = false;
    m_blankAt = std::string::npos;
  }

  // Text.

  // Glued text joins the text before it without a blank of its own, but not without the one that the page
  // had between them: a blank that ended the text before is trimmed from the output, and comes back here.
  void emitText(std::string_view text, int indent, int preDepth, bool glue, int margin) {
    if (preDepth > 0) return emitPreformatted(text, indent);
    if (glue && m_blankAt == m_out.size()) glue = false;
    if (margin <= 0 && m_options.incremental && m_line.valid && m_line.outputSize == m_out.size()) {
      // The line takes the indentation of its last text, which is written once the line is done with.
      m_line.indent = indent;
      m_line.wantedIndentLength = m_line.indentable && indent > 0 ? static_cast<size_t>(indent) : 0;
      continueLine(text, glue);
      if (m_out.size() == m_line.start + m_line.indentLength) writeIndentation();
    } else {
      writeIndentation();
      takeBackLine(text, indent, glue, margin);
    }
    const bool endsBlank = !text.empty() && whitespaceChars.find(text.back()) != std::string_view::npos;
    m_blankAt = endsBlank ? m_out.size() : std::string::npos;
  }

  void emitPreformatted(std::string_view text, int indent) {
    std::string block;
    block.reserve(text.size());
    const std::string indentation(static_cast<size_t>(std::max(indent, 0)), ' ');
    if (indent > 0 && m_out.ends_with(kCrLf)) m_out += indentation;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        block += kCrLf;
        block += indentation;
        ++i;
      } else if (text[i] == '\r' || text[i] == '\n') {
        block += kCrLf;
      } else {
        block += text[i];
      }
    }
    if (m_out.ends_with(kCrLf) && block.starts_with(kCrLf)) m_out.resize(m_out.size() - 2);
    // A block without a line break leaves the line open, and the text after it takes the block back with the
    // line's unsettled end; the settled start of the line stays as it is, and so does its indentation.
    const bool lineGoesOn =
        m_line.valid && m_line.outputSize == m_out.size() && block.find('\n') == std::string::npos;
    if (!lineGoesOn) return append(block);
    m_out += block;
    m_line.outputSize = m_out.size();
    m_blankAt = std::string::npos;
  }

  // The line's indentation: while texts of other indents continue a line, only the last one's counts, and
  // setting it each time would move the whole line; so it is set once, before anything else reads the line.
  bool indentationPending() const { return m_line.valid && m_line.indentLength != m_line.wantedIndentLength; }

  void writeIndentation() {
    if (!indentationPending()) return;
    const bool endsBlank = m_blankAt == m_out.size();
    m_out.replace(m_line.start, m_line.indentLength, m_line.wantedIndentLength, ' ');
    m_line.stableEnd = m_line.stableEnd - m_line.indentLength + m_line.wantedIndentLength;
    m_line.indentLength = m_line.wantedIndentLength;
    m_line.outputSize = m_out.size();
    m_blankAt = endsBlank ? m_out.size() : std::string::npos;
  }

  // The size of the output as it is with the line's indentation set.
  size_t outputSize() const {
    return indentationPending() ? m_out.size() - m_line.indentLength + m_line.wantedIndentLength
                                : m_out.size();
  }

  // The same from `from` on, trimmed of whitespace; `scratch` holds it when the text spans the line's start.
  std::string_view trimmedOutputFrom(size_t from, std::string& scratch) const {
    const std::string_view out{m_out};
    if (!indentationPending()) return trimmed(out.substr(from));
    const size_t contentStart = m_line.start + m_line.indentLength;
    const size_t wantedStart = m_line.start + m_line.wantedIndentLength;
    if (from >= m_line.start)
      return trimmed(out.substr(contentStart + (from > wantedStart ? from - wantedStart : 0)));
    scratch.assign(out.substr(from, m_line.start - from));
    scratch.append(m_line.wantedIndentLength, ' ');
    scratch += out.substr(contentStart);
    return trimmed(scratch);
  }

  // The last line of the output is taken back and set again together with the new text, wrapping it at the
  // margin, so that text that continues a line is wrapped with it.
  // Without a margin the settled start of a line is left where it is, as a collapse would leave it, with the
  // few bytes before its end in which a reference may have begun; only the rest is taken back.
  void takeBackLine(std::string_view text, int indent, bool glue, int margin) {
    if (margin <= 0 && m_line.valid && m_line.indent == indent && m_line.outputSize == m_out.size()) {
      const size_t contentStart = m_line.start + m_line.indentLength;
      const size_t from = m_line.stableEnd - std::min(kNbspLength - 1, m_line.stableEnd - contentStart);
      std::string work = m_out.substr(from);
      m_out.resize(from);
      if (!glue) work += ' ';
      work += text;
      work = collapsed(work, from == contentStart);
      replaceNbsp(work);
      m_out += work;
      settle(from, indent);
      return;
    }

    const size_t lineStart = m_out.rfind('\n') == std::string::npos ? 0 : m_out.rfind('\n') + 1;
    std::string work = m_out.substr(lineStart);
    m_out.resize(lineStart);
    if (!glue) work += ' ';
    work += text;
    work = collapsed(work, true);
    replaceNbsp(work);

    size_t column = 0;
    size_t indentLength = 0;
    const std::string indentation(static_cast<size_t>(std::max(indent, 0)), ' ');
    if (indent > 0 && m_out.ends_with(kCrLf)) {
      m_out += indentation;
      column = indentation.size();
      indentLength = indentation.size();
    }

    std::string line;
    line.reserve(work.size());
    size_t segmentStart = 0;   // In the work text: where the line being filled began.
    size_t segmentOffset = 0;  // The same place in the line buffer.
    for (size_t i = 0; i < work.size();) {
      size_t next = i + 1;
      while (next < work.size() && isUtf8Continuation(work[next])) ++next;
      line.append(work, i, next - i);
      ++column;

      if (margin > 0 && column > static_cast<size_t>(margin)) {
        const size_t lowest =
            std::max({segmentStart, size_t{1},
                      i >= static_cast<size_t>(margin) ? i - static_cast<size_t>(margin) : 0});
        size_t space = std::string::npos;
        for (size_t k = i + 1; k-- > lowest;) {
          if (work[k] == ' ') {
            space = k;
            break;
          }
        }
        if (space != std::string::npos && space >= segmentStart) {
          line.resize(segmentOffset + (space - segmentStart));
          line += kCrLf;
          line += indentation;
          segmentOffset = line.size();
          segmentStart = space + 1;
          line.append(work, space + 1, next - (space + 1));
          column = next - (space + 1);
        } else {
          line += kCrLf;
          line += indentation;
          segmentOffset = line.size();
          segmentStart = next;
          column = 0;
        }
      }
      i = next;
    }
    m_out += line;
    if (margin <= 0) {
      noteLine(lineStart, indentLength, indent);
    } else {
      m_line.valid = false;
    }
  }

  // Without a margin: the stable start of the line stays, and only its unsettled end is set again.
  void continueLine(std::string_view text, bool glue) {
    const size_t contentStart = m_line.start + m_line.indentLength;
    const bool atLineStart = m_line.stableEnd == contentStart;
    std::string work = m_out.substr(m_line.stableEnd);
    m_out.resize(m_line.stableEnd);
    if (!glue) work += ' ';
    work += text;
    work = collapsed(work, atLineStart);

    // A reference may have begun in the settled part.
    const size_t carried = std::min(kNbspLength - 1, m_line.stableEnd - contentStart);
    work.insert(0, m_out, m_out.size() - carried, carried);
    m_out.resize(m_out.size() - carried);
    const size_t regionStart = m_out.size();
    replaceNbsp(work);
    m_out += work;
    settle(regionStart, m_line.indent);
  }

  void noteLine(size_t lineStart, size_t indentLength, int indent) {
    m_line.start = lineStart;
    m_line.indentLength = indentLength;
    m_line.wantedIndentLength = indentLength;
    m_line.indentable = lineStart >= 2 && m_out.compare(lineStart - 2, 2, kCrLf) == 0;
    m_line.indent = indent;
    settle(lineStart + indentLength, indent);
  }

  // The line's text up to its first blank that a later collapse would remove is settled.
  void settle(size_t from, int indent) {
    const size_t contentStart = m_line.start + m_line.indentLength;
    size_t unsettled = m_out.size();
    for (size_t at = from; at < m_out.size(); ++at) {
      if (m_out[at] != ' ') continue;
      if (at == contentStart || m_out[at - 1] == ' ' || at + 1 == m_out.size()) {
        unsettled = at;
        break;
      }
    }
    while (unsettled > contentStart && m_out[unsettled - 1] == ' ') --unsettled;
    m_line.stableEnd = unsettled;
    m_line.indent = indent;
    m_line.outputSize = m_out.size();
    m_line.valid = true;
  }

  struct LineState {
    bool valid = false;
    size_t start = 0;
    size_t indentLength = 0;
    // The indentation that the line's last text gives it, and whether the line takes any: a line that does
    // not follow a line break has none.
    size_t wantedIndentLength = 0;
    bool indentable = false;
    int indent = 0;
    size_t stableEnd = 0;
    size_t outputSize = 0;
  };

  const HtmlTextOptions& m_options;
  std::string m_out;
  LineState m_line;
  size_t m_blankAt = std::string::npos;  // The output's size when the text last emitted ended in a blank.
};

}  // namespace

std::string renderHtmlText(const TreeNode& root, const HtmlTextOptions& options) {
  return Renderer{options}.run(root);
}

}  // namespace quorvan
