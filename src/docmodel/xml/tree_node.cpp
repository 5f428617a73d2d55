// An element's own parts: tag, content and attributes.

#include "docmodel/xml/tree_node.h"

#include "core/numbers.h"
#include "core/wildcard.h"
#include "docmodel/xml/xml_syntax.h"

namespace quorvan {

TreeNode::TreeNode(std::string_view tag, TreeInfo* tree)
    : m_tag{new std::string{cleanXmlName(tag)}}, m_tree{tree} {}

// The arena keeps the tag, which no element changes.
TreeNode::TreeNode(const std::string& sharedTag, TreeInfo* tree)
    : m_tag{const_cast<std::string*>(&sharedTag)}, m_tree{tree}, m_sharedTag{true} {}

// A shared tag belongs to the arena, so only a tag of the element's own is deleted.
TreeNode::~TreeNode() {
  if (!m_sharedTag) delete m_tag;
}

void TreeNode::setTag(std::string_view tag) {
  ownTag();
  *m_tag = cleanXmlName(tag);
  noteTagChange();
}

// Gives the element a private copy of its tag. It has to run before any write through m_tag,
// because other elements may read the same shared string.
void TreeNode::ownTag() {
  if (!m_sharedTag) return;
  m_tag = new std::string{*m_tag};
  m_sharedTag = false;
}

// The parent's child list looks children up by tag, so it must forget what it knew. The parent
// must already have its list: a parsed child cannot be retagged before it is adopted.
void TreeNode::noteTagChange() {
  if (m_parent) m_parent->m_children->forgetTags();
}

bool TreeNode::tagMatches(std::string_view wanted, Case rule) const {
  return xmlNameMatches(*m_tag, wanted, rule);
}

std::string TreeNode::storedForm(std::string_view text) const {
  return m_cdata ? std::string{text} : escapeXmlContent(text);
}

std::string TreeNode::getContent() const {
  return m_cdata ? std::string{m_content.view()} : decodeXmlReferences(m_content);
}

void TreeNode::setContent(std::string_view text) {
  m_content.assign(storedForm(text));
  m_referencedBreak = false;
}

void TreeNode::appendContent(std::string_view text) {
  m_content.append(storedForm(text));
}

int TreeNode::getContentInt() const {
  return parseDecimalInt(m_content);
}

// The text is read before the flag changes, because getContent() decodes by the flag, and it is
// stored again under the new one. Turning CDATA on makes the stored "a&lt;b" into "a<b".
void TreeNode::setCdata(bool cdata) {
  if (cdata == m_cdata) return;

  const std::string text = getContent();
  m_cdata = cdata;
  setContent(text);
}

// Stored text can be read only together with its CDATA flag, so both are copied and nothing is
// decoded.
void TreeNode::copyContentFrom(const TreeNode& other) {
  m_content.assign(other.m_content);
  m_cdata = other.m_cdata;
  m_referencedBreak = other.m_referencedBreak;
}

bool TreeNode::contentEquals(std::string_view text) const {
  return m_content.view() == storedForm(text);
}

// Without the check for content, the pattern "*" could match an empty element.
bool TreeNode::contentMatches(std::string_view pattern, Case rule) const {
  return hasContent() && wildcardMatch(m_content, storedForm(pattern), rule);
}

// Elements without attributes share one empty set, so reading allocates nothing. A reference to it
// stays empty after editAttributes() has given the element a set of its own.
const AttributeSet& TreeNode::attributes() const {
  static const AttributeSet none;
  return m_attributes ? *m_attributes : none;
}

AttributeSet& TreeNode::editAttributes() {
  if (!m_attributes) m_attributes = std::make_unique<AttributeSet>();
  return *m_attributes;
}

void TreeNode::swapNode(TreeNode& other) {
  // Elements of different arenas first take their own copies, since neither keeps the other's
  // arena alive.
  if (m_arena != other.m_arena) {
    m_content.own();
    other.m_content.own();
    ownTag();
    other.ownTag();
  }
  std::swap(m_tag, other.m_tag);
  // The flag must travel with the tag pointer, since it decides whether the destructor deletes the
  // string. Bit-fields cannot be passed to std::swap, hence the exchange by hand.
  const bool sharedTag = m_sharedTag;
  m_sharedTag = other.m_sharedTag;
  other.m_sharedTag = sharedTag;
  m_content.swap(other.m_content);
  m_attributes.swap(other.m_attributes);

  const bool cdata = m_cdata;
  m_cdata = other.m_cdata;
  other.m_cdata = cdata;
  const bool referencedBreak = m_referencedBreak;
  m_referencedBreak = other.m_referencedBreak;
  other.m_referencedBreak = referencedBreak;

  noteTagChange();
  other.noteTagChange();
}

}  // namespace quorvan
