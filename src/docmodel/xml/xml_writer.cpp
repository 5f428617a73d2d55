/*
 * Writes a tree of nodes as XML text, keeping the open elements on a stack of its own instead of
 * recursing, so that deep trees do not use up the call stack. createXml and createXmlForCharset
 * share one writer class and differ in whether it gets a test for the characters a charset has.
 * Names, values and content pass through writeEscaped or writeLiteral, which treat a lacking
 * character differently. A failure there is only recorded, and createXmlForCharset asks for it
 * once the text is complete.
 */
#include "docmodel/xml/xml_writer.h"

#include "core/log_base.h"
#include "core/utf8.h"
#include "core/xml_text.h"
#include "docmodel/xml/xml_syntax.h"

namespace quorvan {

namespace {

constexpr std::string_view crLf = "\r\n";
constexpr size_t indentWidth = 4;
constexpr size_t maxIndentLevel = 50;

// An element cannot be written without a name, so an empty tag becomes "nothing". The start tag,
// the end tag and the size estimate all ask here and therefore agree.
std::string_view writtenTag(const TreeNode& node) {
  return node.getTag().empty() ? std::string_view{"nothing"} : node.getTag();
}

// Good for one write(), which moves the text out at its end.
class XmlWriter {
public:
  XmlWriter(const XmlWriteOptions& options, const std::function<bool(char32_t)>* charsetHas)
      : m_options{options}, m_charsetHas{charsetHas} {}

  std::string write(const TreeNode& top) {
    // An element below the root gets no prolog, just a line break in front unless the output is
    // compact.
    if (top.getParent()) {
      endLine();
    } else {
      writeProlog(top.tree());
    }

    m_out.reserve(m_out.size() + writtenSize(top));
    open(top);
    while (!m_open.empty()) {
      auto& [node, next] = m_open.back();
      // A leaf with content gets here at once, with 0 of 0 children written, so its end tag
      // follows the text on the same line.
      if (next == node->getNumChildren()) {
        close();
        continue;
      }
      if (next == 0) endLine();
      // open() may push onto m_open and so invalidate `node` and `next`. Both are used, and `next`
      // advanced, before the call begins.
      open(*node->children()[next++]);
    }
    return std::move(m_out);
  }

  std::optional<char32_t> unwritableCharacter() const { return m_unwritable; }

private:
  struct OpenElement {
    const TreeNode* node;
    size_t nextChild;
  };

  // About what the elements below `top` take when written, so that the text is made in one piece and not
  // grown by copies: a character written as a reference, an escape, or a CDATA section's end may take more.
  size_t writtenSize(const TreeNode& top) const {
    const size_t perLevel = m_options.compact ? 0 : indentWidth;
    const size_t lineEnd = m_options.compact ? 0 : crLf.size();
    size_t size = 0;
    std::vector<std::pair<const TreeNode*, size_t>> pending{{&top, 0}};
    while (!pending.empty()) {
      // Copied, not bound by reference, because the entry is popped next.
      const auto [node, depth] = pending.back();
      pending.pop_back();
      const size_t indent = std::min(depth, maxIndentLevel) * perLevel;
      // The 5 counts the brackets and slash of "<", ">" and "</", ">". A top element "a" holding
      // "x" is put at 2 * (0 + 2 + 1) + 5 + 1 = 12 bytes and takes 10, as its start tag has no
      // line break after it.
      size += 2 * (indent + lineEnd + writtenTag(*node).size()) + 5 + node->storedContent().size();
      // The 4 is a blank, '=' and two quotes.
      for (const auto& [name, value] : node->attributes().all()) size += name.size() + value.size() + 4;
      for (const TreeNode* child : node->children()) pending.emplace_back(child, depth + 1);
    }
    return size;
  }

  void writeProlog(const TreeInfo& tree) {
    if (m_options.declaration) writeDeclaration(tree.declaration);

    for (const std::string& styleSheet : tree.styleSheets) {
      // Style sheets end their lines even in compact output, unlike the DOCTYPE and the
      // instructions.
      writeLiteral(styleSheet);
      m_out += crLf;
    }
    for (const std::string* text : {&tree.docType, &tree.instructions}) {
      writeLiteral(*text);
      if (!text->empty()) endLine();
    }
  }

  // Works on its own copy, so that moving "standalone" does not change the tree.
  void writeDeclaration(AttributeSet declaration) {
    // XML wants "standalone" last, whenever it was set.
    if (const auto standalone = declaration.getAttributeValue("standalone")) {
      declaration.updateAttribute("standalone", std::string{*standalone});
    }

    m_out += "<?xml";
    writeAttributes(declaration);
    m_out.append("?>").append(crLf);
  }

  void open(const TreeNode& node) {
    indent();
    m_out += '<';
    writeLiteral(writtenTag(node));
    writeAttributes(node.attributes());

    // Such an element is complete here and is not pushed, so close() does not see it.
    if (!node.hasContent() && !node.hasChildList()) {
      m_out += "/>";
      return endLine();
    }

    m_out += '>';
    writeContent(node);
    // Pushed last: indent() counts the open elements, and this one must not count itself.
    m_open.push_back({&node, 0});
  }

  void close() {
    const TreeNode& node = *m_open.back().node;
    // Popped before indent(), so that the end tag lines up with its start tag. `node` refers to
    // the tree, not to the stack entry, and stays valid.
    m_open.pop_back();

    if (node.hasChildList()) indent();
    // open() has already passed this name through writeLiteral, which recorded any character the
    // charset lacks.
    m_out.append("</").append(writtenTag(node)).push_back('>');
    endLine();
  }

  void writeAttributes(const AttributeSet& attributes) {
    for (const auto& [name, value] : attributes.all()) {
      m_out += ' ';
      writeLiteral(name);
      m_out += "=\"";
      // Escaping comes first. The other way round, the '&' of a numeric reference added for the
      // charset would itself be escaped.
      writeEscaped(escapeAttributeValue(value));
      m_out += '"';
    }
  }

  void writeContent(const TreeNode& node) {
    // Content outside CDATA goes out as stored, with no escaping at this point.
    if (!node.getCdata() || !node.hasContent()) return writeEscaped(node.storedContent());

    std::string section;
    appendCdata(section, node.storedContent());
    writeLiteral(section);
  }

  // Text in which references are recognised.
  void writeEscaped(std::string_view text) {
    // If the charset lacks U+00E9, "&#233;" is written in its place.
    write(text, [this](char32_t missing) { m_out += "&#" + std::to_string(missing) + ';'; });
  }

  void writeLiteral(std::string_view text) {
    // The character is left out and remembered; a later one replaces it, so the last is reported.
    write(text, [this](char32_t missing) { m_unwritable = missing; });
  }

  void write(std::string_view text, const auto& onMissing) {
    // Without a charset test the bytes are copied unchanged, even where they are not valid UTF-8.
    if (!m_charsetHas) {
      m_out += text;
      return;
    }

    for (size_t position = 0; position < text.size();) {
      // Bytes that do not decode become the replacement character, which must then pass the
      // charset test too. decodeUtf8Char also advances `position`.
      const char32_t character = decodeUtf8Char(text, position).value_or(replacementCharacter);
      if ((*m_charsetHas)(character)) {
        appendUtf8CodePoint(m_out, character);
      } else {
        onMissing(character);
      }
    }
  }

  void indent() {
    // Deeper levels stop at 50 * 4 = 200 blanks, which keeps very deep trees from growing mostly
    // by indentation.
    if (!m_options.compact) m_out.append(std::min(m_open.size(), maxIndentLevel) * indentWidth, ' ');
  }

  void endLine() {
    if (!m_options.compact) m_out += crLf;
  }

  const XmlWriteOptions m_options;
  // Not owned: the function has to outlive the writer.
  const std::function<bool(char32_t)>* const m_charsetHas;
  std::vector<OpenElement> m_open;
  std::string m_out;
  std::optional<char32_t> m_unwritable;
};

}  // namespace

std::string createXml(const TreeNode& node, const XmlWriteOptions& options) {
  return XmlWriter{options, nullptr}.write(node);
}

std::optional<std::string> createXmlForCharset(const TreeNode& node, const XmlWriteOptions& options,
                                               const std::function<bool(char32_t)>& charsetHas,
                                               LogBase& log) {
  XmlWriter writer{options, &charsetHas};
  std::string xml = writer.write(node);

  if (const auto character = writer.unwritableCharacter()) {
    return log.fail("The encoding lacks a character of a name, a CDATA section or the prolog.", "codePoint",
                    *character);
  }
  return xml;
}

}  // namespace quorvan
