#pragma once

#include "docmodel/xmp/xmp_item.h"

namespace quorvan {

// The XMP packets of one JPEG or TIFF image: those found in it, then those added. An index names the same
// packet until the next load, for removing only marks. A file is read again for each save, and may be saved
// over.
class XmpContainer {
public:
  // A TIFF is known by its content; anything else by the file's extension, or by `fileType`.
  [[nodiscard]] bool xmpLoadFile(std::string_view path, LogBase& log);
  [[nodiscard]] bool loadFromMemory(ByteView image, std::string_view fileType, LogBase& log);

  [[nodiscard]] bool xmpWriteFileAndClose(std::string_view path, LogBase& log);

  // Only for an image that was loaded from memory.
  std::optional<DataBuffer> writeToMemory(LogBase& log);

  size_t getNumItems() const { return m_items.size(); }

  // A cursor on the packet's own tree, so that the next save includes what is changed through it.
  Ref<ClsXml> getXmlObject(int index, LogBase& log);
  void addItem(Ref<ClsXml> document) { m_items.emplace_back(std::move(document)); }
  void markAllRemoved();

private:
  enum class Format { None, Jpeg, Tiff };

  static Format formatOf(ByteView image, std::string_view fileType);

  bool loadItems(ByteView image, Format format, LogBase& log);
  std::optional<DataBuffer> rewrite(ByteView image, LogBase& log) const;
  bool rewriteSourceFile(std::string_view path, LogBase& log);

  Format m_format = Format::None;
  std::string m_sourcePath;  // Empty for an image from memory.
  DataBuffer m_heldImage;
  std::vector<_qvXmpItem> m_items;
};

}  // namespace quorvan
