#pragma once

#include <vector>

#include "docmodel/xml/cls_xml.h"

namespace quorvan {

// An x:xmpmeta element that holds an empty rdf:RDF.
extern const std::string_view emptyXmpDocument;

// One XMP packet of an image. Its XML is parsed only when it is asked for.
class _qvXmpItem {
public:
  // A packet that was found in an image.
  explicit _qvXmpItem(std::string_view packet);

  // A packet that is to be added to one.
  explicit _qvXmpItem(Ref<ClsXml> document) : m_document{std::move(document)} {}

  // Null when the packet holds no XMP document.
  ClsXml* parseXmpXml(LogBase& log);

  // The packet with the document as it is now between its old header and its old padding and trailer.
  std::optional<std::string> renderToXmpPacket(LogBase& log) const;

  bool isBlank() const { return m_packet.empty() && !m_document; }

  bool removed = false;

  // Whether the source image has a place for it. These items are in the order of those places.
  bool inImage = false;

private:
  std::string m_packet;
  Ref<ClsXml> m_document;
};

// What the writers of images are to do. A packet that is empty is left out.
struct XmpChanges {
  // For each packet of the image in turn; any further ones are left out.
  std::vector<std::string> replacements;
  std::vector<std::string> additions;
};

}  // namespace quorvan
