// Content that is encoded, encrypted, compressed or binary.

#include "core/html_entities.h"
#include "docmodel/xml/tree_walk.h"
#include "docmodel/xml/xml_content_filters.h"
#include "docmodel/xml/xml_frame.h"
#include "docmodel/xml/xml_parser.h"
#include "docmodel/xml/xml_writer.h"
#include "files/fs/file_sys.h"
#include "text/codecs/content_coding.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

namespace {

constexpr size_t maxExternalIndexLength = 7;

bool holdsExternalIndex(const TreeNode& element) {
  return element.hasContent() && element.storedContent().size() <= maxExternalIndexLength &&
         element.attributes().hasAttrWithValue("src", "ext");
}

std::optional<DataBuffer> unzippedContent(const TreeNode& node, LogBase& log) {
  const DataBuffer deflated = ContentCoding::decodeBase64(node.getContent());
  if (deflated.empty()) return log.fail("Failed to decode base64 data");
  return inflateXmlContent(deflated, log);
}

}  // namespace

std::optional<DataBuffer> ClsXml::getChildContentBase64(Text path) const {
  const auto content = getChildContentUtf8(path);
  if (!content) return std::nullopt;
  return ContentCoding::decodeBase64(*content);
}

std::optional<DataBuffer> ClsXml::getChildContentQp(Text path) const {
  const auto content = getChildContentUtf8(path);
  if (!content) return std::nullopt;
  return ContentCoding::decodeQuotedPrintable(*content);
}

bool ClsXml::appendNewChildBase64(Text path, ByteView bytes) {
  return appendNewChild2(path, ContentCoding::encodeBase64(bytes));
}

bool ClsXml::appendNewChildQp(Text path, ByteView bytes) {
  return appendNewChild2(path, ContentCoding::encodeQuotedPrintable(bytes));
}

DataBuffer ClsXml::accumulateBase64Content(std::span<const DataBuffer> external) const {
  XmlTreeLock lock;
  DataBuffer bytes;
  forEachNode(node(), [&](const TreeNode& element) {
    if (!holdsExternalIndex(element)) return ContentCoding::decodeBase64(element.getContent(), bytes);

    const size_t index = toIndex(element.getContentInt());
    if (index < external.size()) bytes.append(external[index]);
  });
  return bytes;
}

std::optional<DataBuffer> ClsXml::getBinaryContent(bool unzip, bool decrypt, Text password,
                                                   LogBase& log) const {
  const std::string content = get_Content();
  if (content.empty()) return DataBuffer{};

  std::optional<DataBuffer> bytes = ContentCoding::decodeBase64(content);
  if (decrypt) bytes = decryptXmlContent(*bytes, password, log);
  if (unzip && bytes) bytes = inflateXmlContent(*bytes, log);
  return bytes;
}

bool ClsXml::setBinaryContent(ByteView bytes, bool zip, bool encrypt, Text password, LogBase& log) {
  std::optional<DataBuffer> filtered;
  if (zip && !(filtered = deflateXmlContent(bytes, log))) return false;
  if (encrypt && !(filtered = encryptXmlContent(filtered ? filtered->view() : bytes, password, log)))
    return false;

  const ByteView stored = filtered ? filtered->view() : bytes;
  put_Content(stored.empty() ? "" : ContentCoding::encodeBase64Mime(stored));
  return true;
}

bool ClsXml::BEncodeContent(Text charset, ByteView bytes) {
  LightFrame call{*this, "BEncodeContent"};
  if (bytes.empty()) return false;
  // The bytes go as they are, under the label written ("utf-8" for no name): bytes that its readers would
  // read as other text are refused.
  if (!isTextUnderLabel(bytes, ContentCoding::wordLabel(charset), call.log())) return false;
  put_Content(ContentCoding::encodeBEncodedWord(bytes, charset));
  return true;
}

bool ClsXml::QEncodeContent(Text charset, ByteView bytes) {
  LightFrame call{*this, "QEncodeContent"};
  if (bytes.empty()) return false;
  if (!isTextUnderLabel(bytes, ContentCoding::wordLabel(charset), call.log())) return false;
  put_Content(ContentCoding::encodeQEncodedWord(bytes, charset));
  return true;
}

DataBuffer ClsXml::DecodeContent() {
  LightFrame call{*this, "DecodeContent"};
  const std::string content = get_Content();
  const bool hasWords = containsSubstringNoCase(content, "?Q?") || containsSubstringNoCase(content, "?B?");
  return hasWords ? ContentCoding::decodeEncodedWords(content) : DataBuffer{asBytes(content)};
}

std::string ClsXml::DecodeEntities(Text text) {
  LightFrame call{*this, "DecodeEntities"};
  std::string decoded{text};
  decodeHtmlEntitiesToUtf8(decoded);
  return decoded;
}

bool ClsXml::EncryptContent(Text password) {
  XmlFrame call{*this, "EncryptContent"};
  return !node().hasContent() || setBinaryContent(asBytes(get_Content()), false, true, password, call.log());
}

bool ClsXml::DecryptContent(Text password) {
  XmlFrame call{*this, "DecryptContent"};
  if (!node().hasContent()) return true;

  const DataBuffer encrypted = ContentCoding::decodeBase64(get_Content());
  if (encrypted.empty()) return call.log().fail("Failed to decrypt data, Base64 data is invalid");

  const auto plain = decryptXmlContent(encrypted, password, call.log());
  if (plain) put_Content(plain->text());
  return plain.has_value();
}

bool ClsXml::ZipContent() {
  XmlFrame call{*this, "ZipContent"};
  if (!node().hasContent()) return true;
  if (!setBinaryContent(asBytes(get_Content()), true, false, {}, call.log())) return false;

  put_Cdata(true);
  return true;
}

bool ClsXml::UnzipContent() {
  XmlFrame call{*this, "UnzipContent"};
  if (!node().hasContent()) return true;

  const auto content = unzippedContent(node(), call.log());
  if (content) put_Content(content->text());
  return content.has_value();
}

bool ClsXml::ZipTree() {
  XmlFrame call{*this, "ZipTree"};
  const std::string xml = createXml(node(), {.compact = true});
  if (!setBinaryContent(asBytes(xml), true, false, {}, call.log())) return false;

  removeAllChildren();
  put_Cdata(true);
  return true;
}

bool ClsXml::UnzipTree() {
  XmlFrame call{*this, "UnzipTree"};
  if (!node().hasContent()) return true;

  const auto xml = unzippedContent(node(), call.log());
  if (!xml) return false;
  if (!containsChar(xml->text(), '<')) return call.log().fail("Failed to parse unzipped XML");

  const TreeNodeRef root = parseXml(xml->text(), {.trim = false, .trimMixedContent = false});
  node().copyContentFrom(*root);
  node().takeChildrenOf(*root);
  return true;
}

std::optional<DataBuffer> ClsXml::GetBinaryContent(bool unzip, bool decrypt, Text password) {
  LightFrame call{*this, "GetBinaryContent"};
  return getBinaryContent(unzip, decrypt, password, call.log());
}

bool ClsXml::SaveBinaryContent(Text path, bool unzip, bool decrypt, Text password) {
  LightFrame call{*this, "SaveBinaryContent"};
  const auto bytes = getBinaryContent(unzip, decrypt, password, call.log());
  return bytes && FileSys::writeEntireFile(path, *bytes, call.log());
}

bool ClsXml::SetBinaryContent(ByteView bytes, bool zip, bool encrypt, Text password) {
  LightFrame call{*this, "SetBinaryContent"};
  return setBinaryContent(bytes, zip, encrypt, password, call.log());
}

bool ClsXml::SetBinaryContentFromFile(Text path, bool zip, bool encrypt, Text password) {
  LightFrame call{*this, "SetBinaryContentFromFile"};
  LogBase& log = call.log();
  log.logData("path", path);
  log.logDataLong("zipFlag", zip);
  log.logDataLong("encryptFlag", encrypt);

  const auto bytes = FileSys::readEntireFile(path, log);
  if (!bytes) return call.fail();
  log.logDataLong("numBytes", static_cast<int64_t>(bytes->size()));
  return call.finish(setBinaryContent(*bytes, zip, encrypt, password, log));
}

}  // namespace quorvan
