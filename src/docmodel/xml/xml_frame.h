#pragma once

#include "docmodel/xml/cls_xml.h"
#include "docmodel/xml/xml_path.h"
#include "runtime/method_frame.h"

namespace quorvan {

// The frame of a method of ClsXml that works on the tree from start to end.
class XmlFrame : public LightFrame {
public:
  XmlFrame(ClsXml& xml, std::string_view method) : LightFrame{xml, method}, m_xml{xml} {}

  // Resolves paths with the object's indexes, into its log.
  XmlPath paths() { return XmlPath{{m_xml.get_I(), m_xml.get_J(), m_xml.get_K()}, log()}; }

private:
  const ClsXml& m_xml;
  XmlTreeLock m_treeLock;
};

}  // namespace quorvan
