// Entities whose replacement text holds markup, expanded into the document before it is read.

#include <algorithm>

#include "core/log_base.h"
#include "docmodel/text_scanner.h"
#include "docmodel/xml/xml_dtd.h"
#include "docmodel/xml/xml_scan.h"
#include "docmodel/xml/xml_syntax.h"

namespace quorvan {

namespace {

constexpr size_t maxMarkupGrowth = size_t{64} << 20;
constexpr size_t maxMarkupDepth = 64;
// Counted for each use, so that empty replacements are not free.
constexpr size_t growthPerUse = 16;
// And for each node and attribute of the markup that a replacement brings, which its readers keep in
// structures of about this size: the growth bounds what they hold, not only the text.
constexpr size_t growthPerNode = 256;
constexpr size_t growthPerAttribute = 64;
// And for each CR, which may be written as a reference between two CDATA sections.
constexpr size_t growthPerCr = 16;

// A reference that `text` begins with: the name between '&' and ';', or nothing.
std::string_view referenceName(std::string_view text) {
  const size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos) return {};
  const std::string_view name = text.substr(1, semicolon - 1);
  return isXmlName(name) ? name : std::string_view{};
}

bool isPredefined(std::string_view name) {
  return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

// Where the DOCTYPE declaration begins: after a byte-order mark, an XML declaration, white space, comments
// and processing instructions, and before the first element.
std::optional<size_t> doctypeStart(std::string_view document) {
  TextScanner in{document};
  in.skip("\xEF\xBB\xBF");
  while (true) {
    in.skipWhitespace();
    const std::string_view rest = in.rest();
    if (rest.starts_with("<!DOCTYPE")) return document.size() - rest.size();
    if (rest.starts_with("<?")) {
      if (!in.skipPast("?>")) return std::nullopt;
    } else if (rest.starts_with("<!--")) {
      if (!in.skipPast("-->")) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
}

}  // namespace

class MarkupExpander {
public:
  MarkupExpander(const _qvXmlDtd& dtd, LogBase& log) : m_entities{dtd.m_entities}, m_log{log} {}

  bool anyHoldsMarkup() {
    return std::ranges::any_of(m_entities, [&](const auto& entity) { return holdsMarkup(entity.first); });
  }

  // Copies content to `out`, replacing the references to entities that hold markup. In the document, only
  // references inside the document element count, and each replacement is noted; the replacement text of an
  // entity must be balanced content of its own. Both are read by the scanner of content.
  bool content(std::string_view text, std::string& out, bool inDocument) {
    LogNull quiet;
    size_t open = 0;
    XmlContentPiece piece;
    for (TextScanner in{text}; !in.atEnd();) {
      const size_t at = text.size() - in.rest().size();
      if (!scanXmlContent(in, piece, m_attributes, inDocument ? quiet : m_log)) {
        // The reader of the document reports what is wrong there.
        if (inDocument) {
          out.append(text.substr(at));
          return true;
        }
        return m_log.fail("An entity's replacement text holds incomplete markup.");
      }
      if (piece.kind == XmlContentKind::CharData) {
        if (!characterData(piece.text, at, out, open > 0 || !inDocument, inDocument)) return false;
        continue;
      }
      if (piece.kind == XmlContentKind::EndTag) {
        if (open > 0) {
          --open;
        } else if (!inDocument) {
          return m_log.fail("An entity's replacement text ends an element that it did not start.");
        }
      } else if (piece.kind == XmlContentKind::StartTag && !piece.empty) {
        ++open;
      }
      const std::string_view markup = text.substr(at, text.size() - in.rest().size() - at);
      if (inDocument) {
        out.append(markup);
      } else {
        appendKeepingCr(piece.kind, markup, out);
      }
    }
    if (!inDocument && open != 0)
      return m_log.fail("An entity's replacement text starts an element that it does not end.");
    return true;
  }

  // The offsets moved past the replacements before them.
  void moveOffsets(const std::vector<uint32_t*>& offsets) const {
    for (uint32_t* offset : offsets) {
      int64_t moved = *offset;
      for (const Replaced& replaced : m_replaced) {
        if (replaced.at >= *offset) break;
        moved += static_cast<int64_t>(replaced.written) - static_cast<int64_t>(replaced.length);
      }
      *offset = static_cast<uint32_t>(std::clamp<int64_t>(moved, 0, UINT32_MAX));
    }
  }

  bool replacedAny() const { return !m_replaced.empty(); }

private:
  struct Replaced {
    size_t at;
    size_t length;
    size_t written;
  };

  enum class Markup { Unknown, Visiting, Yes, No };

  // A CR in a replacement text came from a reference (the literal's own line ends are LF), and the document
  // that the text goes into is read again as input, whose CRs become LF (XML 1.0 section 2.11). So it goes
  // as a reference in character data, and out of a CDATA section, to stay a CR; in a tag it is white space,
  // and a blank in an attribute value, as any white space that an entity brings there (section 3.3.3). A
  // comment or processing instruction, parsed as the entity's markup, has its line ends made LF here: CR LF
  // and a lone CR each become one LF.
  static void appendKeepingCr(XmlContentKind kind, std::string_view markup, std::string& out) {
    for (size_t i = 0; i < markup.size(); ++i) {
      const char c = markup[i];
      if (c != '\r') {
        out += c;
      } else if (kind == XmlContentKind::CharData) {
        out += "&#13;";
      } else if (kind == XmlContentKind::CdataSection) {
        out += "]]>&#13;<![CDATA[";
      } else if (kind == XmlContentKind::StartTag || kind == XmlContentKind::EndTag) {
        out += ' ';
      } else if (i + 1 == markup.size() || markup[i + 1] != '\n') {
        out += '\n';
      }
    }
  }

  // Copies character data that starts at `at` of the text, expanding the references to entities that hold
  // markup where they count.
  bool characterData(std::string_view data, size_t at, std::string& out, bool expands, bool inDocument) {
    if (!expands) {
      out.append(data);
      return true;
    }
    for (size_t from = 0; from < data.size();) {
      const size_t amp = std::min(data.find('&', from), data.size());
      if (inDocument) {
        out.append(data, from, amp - from);
      } else {
        appendKeepingCr(XmlContentKind::CharData, data.substr(from, amp - from), out);
      }
      if (amp == data.size()) break;
      const std::string_view name = referenceName(data.substr(amp));
      if (name.empty() || !holdsMarkup(name)) {
        out += '&';
        from = amp + 1;
        continue;
      }
      const size_t before = out.size();
      if (!expand(name, out)) return false;
      if (inDocument) m_replaced.push_back({at + amp, name.size() + 2, out.size() - before});
      from = amp + name.size() + 2;
    }
    return true;
  }

  const std::string* replacement(std::string_view name) const {
    const auto entity = m_entities.find(name);
    return entity == m_entities.end() ? nullptr : &entity->second;
  }

  // Whether the replacement text holds markup, or refers to an entity that does.
  bool holdsMarkup(std::string_view name) {
    if (isPredefined(name)) return false;
    if (const auto known = m_markup.find(name);
        known != m_markup.end() && known->second != Markup::Unknown && known->second != Markup::Visiting)
      return known->second == Markup::Yes;
    const auto state = m_markup.try_emplace(std::string{name}, Markup::Unknown).first;
    if (state->second == Markup::Yes || state->second == Markup::No) return state->second == Markup::Yes;
    // A cycle of entities without markup is the reference expansion's to report.
    if (state->second == Markup::Visiting) return false;
    const std::string* text = replacement(name);
    if (!text) {
      state->second = Markup::No;
      return false;
    }
    state->second = Markup::Visiting;
    bool markup = text->find('<') != std::string::npos;
    for (size_t at = text->find('&'); !markup && at != std::string::npos; at = text->find('&', at + 1)) {
      const std::string_view inner = referenceName(std::string_view{*text}.substr(at));
      markup = !inner.empty() && holdsMarkup(inner);
    }
    // The map may have grown meanwhile.
    m_markup[std::string{name}] = markup ? Markup::Yes : Markup::No;
    return markup;
  }

  bool expand(std::string_view name, std::string& out) {
    if (std::ranges::find(m_expanding, name) != m_expanding.end())
      return m_log.fail("Recursive entity reference.", "entityName", name);
    if (m_expanding.size() == maxMarkupDepth)
      return m_log.fail("Entities are nested too deeply.", "entityName", name);
    const std::string* text = replacement(name);
    m_growth += text->size() + growthPerUse +
                growthPerCr * static_cast<size_t>(std::ranges::count(*text, '\r')) +
                growthPerNode * static_cast<size_t>(std::ranges::count(*text, '<')) +
                growthPerAttribute * static_cast<size_t>(std::ranges::count(*text, '='));
    if (m_growth > maxMarkupGrowth) return m_log.fail("The DTD expands the document by too much.");
    m_expanding.push_back(name);
    const bool expanded = content(*text, out, false);
    m_expanding.pop_back();
    if (!expanded) m_log.logData("entityName", name);
    return expanded;
  }

  const TextMap<std::string>& m_entities;
  LogBase& m_log;
  TextMap<Markup> m_markup;
  std::vector<std::string_view> m_expanding;
  std::vector<Replaced> m_replaced;
  std::vector<XmlTagAttribute> m_attributes;
  size_t m_growth = 0;
};

_qvXmlDtd::MarkupExpansion _qvXmlDtd::expandMarkupEntities(std::string_view document, std::string& out,
                                                           const std::vector<uint32_t*>& offsets,
                                                           LogBase& log) {
  const auto doctype = doctypeStart(document);
  if (!doctype) return MarkupExpansion::None;
  // The DOCTYPE's own faults are reported where the document is read.
  LogNull quiet;
  _qvXmlDtd dtd;
  const auto afterDoctype = dtd.loadDtd(document.substr(*doctype), quiet);
  if (!afterDoctype || dtd.m_entities.empty()) return MarkupExpansion::None;

  LogContextExitor context{log, "expandMarkupEntities"};
  MarkupExpander expander{dtd, log};
  if (!expander.anyHoldsMarkup()) return MarkupExpansion::None;
  const size_t contentStart = document.size() - afterDoctype->size();
  std::string expanded{document.substr(0, contentStart)};
  if (!expander.content(*afterDoctype, expanded, true)) return MarkupExpansion::Failed;
  if (!expander.replacedAny()) return MarkupExpansion::None;
  // The replacements were noted at offsets within the content.
  std::vector<uint32_t*> moved;
  for (uint32_t* offset : offsets) {
    if (*offset < contentStart) continue;
    *offset -= static_cast<uint32_t>(contentStart);
    moved.push_back(offset);
  }
  expander.moveOffsets(moved);
  for (uint32_t* offset : moved) *offset += static_cast<uint32_t>(contentStart);
  out = std::move(expanded);
  return MarkupExpansion::Expanded;
}

}  // namespace quorvan
