// The image of a ClsXmp, and its packets.

#include "docmodel/xmp/cls_xmp.h"

#include "runtime/method_frame.h"

namespace quorvan {

int ClsXmp::get_NumEmbedded() const {
  CritSecExitor lock{*this};
  return static_cast<int>(m_container.getNumItems());
}

void ClsXmp::unload() {
  // Only the container is reset; the namespace mappings and the StructInnerDescrip setting outlive
  // it.
  const CritSecExitor lock{*this};
  m_container = {};
}

bool ClsXmp::LoadAppFile(Text path) {
  MethodFrame call{*this, "LoadAppFile"};
  call.log().logData("path", path);
  return call.finish(m_container.xmpLoadFile(path, call.log()));
}

bool ClsXmp::LoadFromBuffer(ByteView image, Text fileType) {
  MethodFrame call{*this, "LoadFromBuffer"};
  return call.finish(m_container.loadFromMemory(image, fileType, call.log()));
}

bool ClsXmp::SaveAppFile(Text path) {
  MethodFrame call{*this, "SaveAppFile"};
  call.log().logData("path", path);
  return call.finish(m_container.xmpWriteFileAndClose(path, call.log()));
}

std::optional<DataBuffer> ClsXmp::SaveToBuffer() {
  MethodFrame call{*this, "SaveToBuffer"};
  return call.finish(m_container.writeToMemory(call.log()));
}

Ref<ClsXml> ClsXmp::GetEmbedded(int index) {
  MethodFrame call{*this, "GetEmbedded"};
  call.log().logDataLong("index", index);
  return call.finish(m_container.getXmlObject(index, call.log()));
}

// The new document belongs to the caller and joins the image's packets only through Append.
Ref<ClsXml> ClsXmp::NewXmp() {
  auto xmp = makeRef<ClsXml>();
  xmp->loadXml(emptyXmpDocument);
  xmp->put_Encoding("utf-8");
  return xmp;
}

bool ClsXmp::Append(ClsXml& xmp) {
  MethodFrame call{*this, "Append"};
  // Checked first because getXml would otherwise build the whole text for nothing.
  if (call.log().isVerbose()) call.log().logData("xmpXml", xmp.getXml(false));

  XmlTreeLock lock;
  // Starts from the root, so the whole document is added wherever the cursor of `xmp` stands. The
  // tree lock is held until the method returns.
  m_container.addItem(xmp.createFromTn(&xmp.node().getRoot()));
  return call.finish(true);
}

bool ClsXmp::RemoveAllEmbedded() {
  MethodFrame call{*this, "RemoveAllEmbedded"};
  // Marks the packets instead of resetting the container as unload() does, so the image stays
  // available for saving.
  m_container.markAllRemoved();
  return true;
}

void ClsXmp::AddNsMapping(Text prefix, Text uri) {
  MethodFrame call{*this, "AddNsMapping"};
  call.log().logData("ns", prefix);
  call.log().logData("uri", uri);
  // The property methods that add pass m_namespaces on when called, so a mapping counts for the
  // additions made after it.
  m_namespaces.add(prefix, uri);
}

void ClsXmp::RemoveNsMapping(Text prefix) {
  MethodFrame call{*this, "RemoveNsMapping"};
  call.log().logData("ns", prefix);
  m_namespaces.remove(prefix);
}

}  // namespace quorvan
