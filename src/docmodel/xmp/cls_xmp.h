#pragma once

#include "docmodel/xmp/xmp_container.h"
#include "docmodel/xmp/xmp_namespaces.h"

namespace quorvan {

class ClsStringArray;

// The class Xmp: the XMP packets of one image, and the editing of properties in any XMP document. A property
// such as dc:title lives in the rdf:Description that declares its prefix.
class ClsXmp final : public ClsBase {
public:
  using Text = std::string_view;

  int get_NumEmbedded() const;
  bool get_StructInnerDescrip() const { return m_structInnerDescrip; }
  void put_StructInnerDescrip(bool inner) { m_structInnerDescrip = inner; }

  // The image and its packets

  bool LoadAppFile(Text path);
  bool LoadFromBuffer(ByteView image, Text fileType);
  // Forgets the image and its packets, as every load starts by doing.
  void unload();
  bool SaveAppFile(Text path);
  std::optional<DataBuffer> SaveToBuffer();
  Ref<ClsXml> GetEmbedded(int index);
  Ref<ClsXml> NewXmp();
  bool Append(ClsXml& xmp);
  bool RemoveAllEmbedded();

  // Properties. Any cursor on the document will do.

  void AddNsMapping(Text prefix, Text uri);
  void RemoveNsMapping(Text prefix);
  Ref<ClsXml> GetProperty(ClsXml& xmp, Text name);

  bool AddSimpleStr(ClsXml& xmp, Text name, Text value);
  bool AddSimpleInt(ClsXml& xmp, Text name, int value);
  std::optional<std::string> GetSimpleStr(ClsXml& xmp, Text name);
  int GetSimpleInt(ClsXml& xmp, Text name);
  bool RemoveSimple(ClsXml& xmp, Text name);

  bool AddArray(ClsXml& xmp, Text arrayType, Text name, ClsStringArray& values);
  Ref<ClsStringArray> GetArray(ClsXml& xmp, Text name);
  bool RemoveArray(ClsXml& xmp, Text name);

  bool AddStructProp(ClsXml& xmp, Text structName, Text name, Text value);
  std::optional<std::string> GetStructValue(ClsXml& xmp, Text structName, Text name);
  Ref<ClsStringArray> GetStructPropNames(ClsXml& xmp, Text structName);
  bool RemoveStructProp(ClsXml& xmp, Text structName, Text name);
  bool RemoveStruct(ClsXml& xmp, Text name);

private:
  XmpContainer m_container;
  XmpNamespaces m_namespaces;
  std::atomic<bool> m_structInnerDescrip = true;
};

}  // namespace quorvan
