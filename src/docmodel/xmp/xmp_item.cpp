/*
 * Parses one XMP packet into an XML tree on request, and renders it back into packet text for a
 * save. Until a tree exists, the stored text is returned unchanged. After that, the tree's XML
 * takes the place of the old root element, so that what surrounds it in the packet survives; an
 * item without a packet starts from an empty template.
 */
#include "docmodel/xmp/xmp_item.h"

#include "core/string_ops.h"

namespace quorvan {

const std::string_view emptyXmpDocument =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">)"
    R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"></rdf:RDF>)"
    R"(</x:xmpmeta>)";

namespace {

// With a newline after each line of 100 spaces, the padding comes to 40 * 101 = 4040 bytes.
constexpr size_t paddingLines = 40;
constexpr size_t paddingLineLength = 100;

struct Wrapper {
  std::string_view startTag;
  std::string_view endTag;
};

constexpr Wrapper xmpMeta{"<x:xmpmeta ", "</x:xmpmeta>"};
constexpr Wrapper bareRdf{"<rdf:RDF ", "</rdf:RDF>"};

// In the order in which they are looked for.
constexpr Wrapper wrappers[] = {
    xmpMeta, {"<xmp:xmpmeta ", "</xmp:xmpmeta>"}, {"<x:xapmeta ", "</x:xapmeta>"}, bareRdf};

// The first of the candidates whose start tag occurs in the text.
const Wrapper* findWrapper(std::string_view text, std::span<const Wrapper> candidates) {
  // The order of the candidates decides, not the position in the text: x:xmpmeta wins over the
  // rdf:RDF inside it.
  for (const Wrapper& wrapper : candidates) {
    if (containsSubstring(text, wrapper.startTag)) return &wrapper;
  }
  return nullptr;
}

// The element with its tags, as a view into the text; nothing when it does not end.
std::optional<std::string_view> elementIn(std::string_view text, const Wrapper& wrapper) {
  // The start tag must occur in the text, so findWrapper has to have found it before.
  text.remove_prefix(text.find(wrapper.startTag));
  const size_t end = text.find(wrapper.endTag);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(0, end + wrapper.endTag.size());
}

std::string newPacketTemplate() {
  std::string packet = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>";
  packet += emptyXmpDocument;
  for (size_t line = 0; line < paddingLines; ++line) packet.append(paddingLineLength, ' ').push_back('\n');
  return packet + "<?xpacket end='w'?>";
}

}  // namespace

// The length of 1 is needed, as a view made from the literal alone would be empty and trim
// nothing.
_qvXmpItem::_qvXmpItem(std::string_view packet) : inImage{true}, m_packet{trimmedRight(packet, {"\0", 1})} {}

ClsXml* _qvXmpItem::parseXmpXml(LogBase& log) {
  // An existing tree is returned as it is, so that changes made through it are not lost to a
  // second parse.
  if (m_document || m_packet.empty()) return m_document.get();

  constexpr Wrapper roots[] = {xmpMeta, bareRdf};
  const Wrapper* root = findWrapper(m_packet, roots);
  if (!root) return log.fail("Failed to find start of XMP document");

  const auto xml = elementIn(m_packet, *root);
  if (!xml) {
    log.logError(std::string{"Failed to find "}.append(root->endTag));
    if (log.isVerbose()) log.logData("packet", m_packet);
    return nullptr;
  }

  m_document = makeRef<ClsXml>();
  m_document->loadXml(*xml);
  return m_document.get();
}

std::optional<std::string> _qvXmpItem::renderToXmpPacket(LogBase& log) const {
  if (!m_document) return m_packet;

  LogContextExitor context{log, "renderToXmpPacket"};
  const std::string xml = m_document->getXml(true);
  const Wrapper* root = findWrapper(xml, wrappers);
  if (!root) return log.fail("Cannot render XMP packet, XML is missing x:xmpmeta");

  if (m_packet.empty()) log.logInfo("Inserting a new XMP packet...");
  std::string packet = m_packet.empty() ? newPacketTemplate() : m_packet;

  // A bare rdf:RDF replaces only its namesake, so that whatever wraps it stays.
  const bool isBare = root->startTag == bareRdf.startTag;
  // A wrapped document may replace a root of another name, such as x:xapmeta, as a whole.
  const Wrapper* oldRoot = findWrapper(packet, isBare ? std::span{root, 1} : wrappers);
  if (!oldRoot) return log.fail("Cannot render XMP packet, old XML is missing x:xmpmeta");
  const auto oldXml = elementIn(packet, *oldRoot);
  if (!oldXml) return log.fail("Cannot render XMP packet, old XML is missing /x:xmpmeta");

  // The XML is inserted from its root tag on, so a declaration ahead of that does not end up
  // inside the packet.
  return packet.replace(packet.find(oldRoot->startTag), oldXml->size(), xml, xml.find(root->startTag));
}

}  // namespace quorvan
