// Loading and saving a ClsXml, and the members that work with a StringBuilder or BinData.

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/utf8.h"
#include "docmodel/xml/xml_encoding.h"
#include "docmodel/xml/xml_frame.h"
#include "docmodel/xml/xml_parser.h"
#include "files/fs/file_sys.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {

namespace {

constexpr size_t maxFileNameLength = 99;

// About what a loaded tree takes for each byte of its text.
constexpr size_t memoryPerSourceByte = 5;

bool namesXmlFile(std::string_view text) {
  return text.size() <= maxFileNameLength && !containsChar(text, '<') && endsWithIgnoreCase(text, ".xml");
}

// XML cannot hold a NUL, and the parser would take one for the end of the text: what follows would be lost
// from a load that succeeds. NULs that only pad the end are dropped. The text must be UTF-8, as the tree
// hands it on: a whole pair of encoded surrogates is read as its character, written in the ordinary form in
// `storage`; any other byte that is no part of a character fails the load, which would give a tree whose
// text cannot be read.
std::optional<std::string_view> wholeDocument(std::string_view text, std::string& storage, LogBase& log) {
  text = trimmedRight(text, {"\0", 1});
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    (void)log.fail("The XML text holds a NUL character at position " +
                   std::to_string(countUtf16Units(text.substr(0, nul))) +
                   ", which it cannot hold; nothing was loaded.");
    return std::nullopt;
  }
  if (isUtf8Text(text)) return text;
  if (std::optional<std::string> normal = utf8TextOf(asBytes(text))) {
    storage = std::move(*normal);
    return storage;
  }
  (void)log.fail("The XML text holds a byte that is not UTF-8 at byte offset " +
                 std::to_string(firstByteNotUtf8Text(asBytes(text))) + "; nothing was loaded.");
  return std::nullopt;
}

}  // namespace

void ClsXml::loadXml(Text text, bool autoTrim) {
  std::optional<TreeNodeRef> root = parseXml(text, {.trim = autoTrim});
  m_memoryUsage = text.size() * memoryPerSourceByte;

  XmlTreeLock lock;
  TreeInfo& tree = (*root)->tree();
  tree.emitBom = node().tree().emitBom;
  tree.emitCompact = node().tree().emitCompact;

  // Both handles on the new tree change while it is locked.
  m_node = root;
  root.reset();
}

bool ClsXml::loadXmlFile(Text path, bool autoTrim, LogBase& log) {
  auto bytes = FileSys::readEntireFile(trimmed(path), log);
  if (!bytes) return false;
  if (bytes->empty()) return log.fail("The XML file is empty.");
  return loadXmlBytes(std::move(*bytes), autoTrim, {}, log);
}

bool ClsXml::loadXmlBytes(DataBuffer bytes, bool autoTrim, std::string_view carrierCharset, LogBase& log) {
  if (!convertXmlToUtf8(bytes, carrierCharset, log)) return false;
  std::string storage;
  const auto text = wholeDocument(bytes.text(), storage, log);
  if (!text) return false;
  loadXml(*text, autoTrim);
  return true;
}

bool ClsXml::loadTextOrFile(Text textOrPath, bool autoTrim, LogBase& log) {
  if (namesXmlFile(textOrPath)) return loadXmlFile(textOrPath, autoTrim, log);

  loadXml(textOrPath, autoTrim);
  return true;
}

std::string ClsXml::getXml(bool compact) const {
  XmlTreeLock lock;
  if (!node().getParent()) node().tree().setDocEncodingIfAbsent("utf-8");
  return createXml(node(), {.compact = compact, .declaration = m_emitXmlDecl});
}

std::string ClsXml::getXmlNoDecl() const {
  XmlTreeLock lock;
  return createXml(node(), {.declaration = false});
}

std::optional<DataBuffer> ClsXml::getXmlBytes(LogBase& log) const {
  XmlTreeLock lock;
  node().tree().setDocEncodingIfAbsent("utf-8");
  return createEncodedXml(node(), {.compact = get_EmitCompact(), .declaration = m_emitXmlDecl}, log);
}

bool ClsXml::saveXml(Text path, LogBase& log) const {
  const auto bytes = getXmlBytes(log);
  return bytes && FileSys::writeEntireFile(trimmed(path), *bytes, log);
}

bool ClsXml::LoadXml(Text textOrPath) {
  LightFrame call{*this, "LoadXml"};
  return loadTextOrFile(textOrPath, true, call.log());
}

bool ClsXml::LoadXml2(Text textOrPath, bool autoTrim) {
  LightFrame call{*this, "LoadXml2"};
  return loadTextOrFile(textOrPath, autoTrim, call.log());
}

bool ClsXml::LoadXmlFile(Text path) {
  LightFrame call{*this, "LoadXmlFile"};
  call.log().logData("path", path);
  return call.finish(loadXmlFile(path, true, call.log()));
}

bool ClsXml::LoadXmlFile2(Text path, bool autoTrim) {
  LightFrame call{*this, "LoadXmlFile2"};
  call.log().logData("path", path);
  return call.finish(loadXmlFile(path, autoTrim, call.log()));
}

bool ClsXml::LoadSb(ClsStringBuilder& builder, bool autoTrim) {
  LightFrame call{*this, "LoadSb"};
  std::string storage;
  const auto text = wholeDocument(builder.view(), storage, call.log());
  if (!text) return call.fail();
  loadXml(*text, autoTrim);
  return true;
}

bool ClsXml::LoadBd(ClsBinData& data, bool autoTrim) {
  LightFrame call{*this, "LoadBd"};
  std::string storage;
  const auto text = wholeDocument(data.data().text(), storage, call.log());
  if (!text) return call.fail();
  loadXml(*text, autoTrim);
  return true;
}

std::string ClsXml::GetXml() {
  LightFrame call{*this, "GetXml"};
  return getXml(get_EmitCompact());
}

bool ClsXml::GetXmlSb(ClsStringBuilder& builder) {
  LightFrame call{*this, "GetXmlSb"};
  builder.append(getXml(get_EmitCompact()));
  return true;
}

bool ClsXml::GetXmlBd(ClsBinData& data) {
  LightFrame call{*this, "GetXmlBd"};
  const auto bytes = getXmlBytes(call.log());
  if (bytes) data.data().append(*bytes);
  return bytes.has_value();
}

bool ClsXml::SaveXml(Text path) {
  LightFrame call{*this, "SaveXml"};
  return saveXml(path, call.log());
}

void ClsXml::Clear() {
  XmlFrame call{*this, "Clear"};
  *m_node = TreeNode::createRoot("unnamed");
  m_memoryUsage = 0;
}

bool ClsXml::GetChildContentSb(Text path, ClsStringBuilder& builder) {
  XmlFrame call{*this, "GetChildContentSb"};
  const auto content = getChildContentUtf8(path);
  if (content) builder.append(*content);
  return content.has_value();
}

bool ClsXml::NextInTraversal2(ClsStringBuilder& state) {
  XmlFrame call{*this, "NextInTraversal2"};
  return stepInTraversal(state.text().getUtf8Sb_rw(), call.log());
}

}  // namespace quorvan
