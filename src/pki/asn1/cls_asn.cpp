#include "pki/asn1/cls_asn.h"

#include "basics/cls_bin_data.h"
#include "core/ascii.h"
#include "docmodel/xml/xml_parser.h"
#include "files/fs/file_sys.h"
#include "pki/asn1/asn_text.h"
#include "pki/asn1/asn_xml.h"
#include "pki/asn1/oid.h"
#include "runtime/method_frame.h"
#include "text/codecs/cls_encode.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

constexpr std::pair<std::string_view, AsnTag> stringTypes[] = {
    {"ia5", Tag::Ia5String}, {"printable", Tag::PrintableString}, {"utf8", Tag::Utf8String},
    {"t61", Tag::T61String}, {"visible", Tag::VisibleString},     {"numeric", Tag::NumericString},
    {"bmp", Tag::BmpString}, {"universal", Tag::UniversalString},
};

std::optional<DataBuffer> decode(const XString& encoded, const XString& encoding, LogBase& log) {
  return _clsEncode{encoding}.decode(encoded, log);
}

std::optional<AsnTag> contextTag(int number, LogBase& log) {
  if (static_cast<uint32_t>(number) > maxAsnTagNumber)
    return log.fail("The tag is out of range.", "tag", number);
  return Tag::context(static_cast<uint32_t>(number));
}

}  // namespace

bool ClsAsn::get_BoolValue() const {
  CritSecExitor lock{*this};
  return m_node && !m_node->content().empty() && m_node->content().front() != 0;
}

void ClsAsn::put_BoolValue(bool value) {
  become(Asn1::newBoolean(value));
}

bool ClsAsn::get_Constructed() const {
  CritSecExitor lock{*this};
  return m_node && m_node->isConstructed();
}

std::optional<XString> ClsAsn::get_ContentStr() {
  CritSecExitor lock{*this};
  if (!m_node) return XString{};
  if (m_node->tag() == Tag::Oid) return Oid::toDottedString(m_node->content()).value_or("");
  LightFrame call{*this, "ContentStr"};
  if (isAsnTextTag(m_node->tag())) return decodeAsnText(m_node->tag(), m_node->content(), call.log());
  std::optional<std::string> text = utf8TextOf(m_node->content());
  if (!text) return call.log().fail("The content is not UTF-8 text.");
  return XString{std::move(*text)};
}

Refusal ClsAsn::put_ContentStr(const XString& text) {
  CritSecExitor lock{*this};
  if (m_node && m_node->isConstructed()) return {};

  const AsnTag tag = m_node ? m_node->tag() : Tag::Utf8String;
  if (tag != Tag::Oid && !asnTypeHolds(tag, text))
    return {"The text has a character that the string type lacks."};
  become(tag == Tag::Oid ? Asn1::newOid(text) : Asn1::newString(tag, text));
  return {};
}

// A number too large for the property gives its lowest 32 bits.
int ClsAsn::get_IntValue() const {
  CritSecExitor lock{*this};
  if (!m_node || m_node->content().empty()) return 0;

  uint32_t value = m_node->content().front() & ber::signBit ? UINT32_MAX : 0;
  for (const uint8_t octet : m_node->content()) value = value << 8 | octet;
  return static_cast<int>(value);
}

void ClsAsn::put_IntValue(int value) {
  become(Asn1::newInteger(value));
}

int ClsAsn::get_NumSubItems() const {
  CritSecExitor lock{*this};
  return m_node ? static_cast<int>(m_node->numAsnParts()) : 0;
}

XString ClsAsn::get_Tag() {
  CritSecExitor lock{*this};
  return asnTagName(nodeOrNewSequence().tag().number);
}

int ClsAsn::get_TagValue() const {
  CritSecExitor lock{*this};
  return m_node ? static_cast<int>(m_node->tag().number) : 0;
}

bool ClsAsn::AppendBigInt(const XString& encoded, const XString& encoding) {
  LightFrame call{*this, "AppendBigInt"};
  const std::optional<DataBuffer> bytes = decode(encoded, encoding, call.log());
  return bytes && (bytes->empty() || append(Asn1::newUnsignedInteger(*bytes), call.log()));
}

bool ClsAsn::AppendBits(const XString& encoded, const XString& encoding) {
  LightFrame call{*this, "AppendBits"};
  const std::optional<DataBuffer> bytes = decode(encoded, encoding, call.log());
  return bytes && append(Asn1::newBitString(*bytes), call.log());
}

bool ClsAsn::AppendBool(bool value) {
  LightFrame call{*this, "AppendBool"};
  return append(Asn1::newBoolean(value), call.log());
}

bool ClsAsn::AppendContextConstructed(int tag) {
  LightFrame call{*this, "AppendContextConstructed"};
  const std::optional<AsnTag> context = contextTag(tag, call.log());
  return context && append(Asn1::newConstructed(*context), call.log());
}

bool ClsAsn::AppendContextPrimitive(int tag, const XString& encoded, const XString& encoding) {
  LightFrame call{*this, "AppendContextPrimitive"};
  const std::optional<AsnTag> context = contextTag(tag, call.log());
  const std::optional<DataBuffer> bytes = decode(encoded, encoding, call.log());
  return context && bytes && append(Asn1::newPrimitive(*context, *bytes), call.log());
}

bool ClsAsn::AppendInt(int value) {
  LightFrame call{*this, "AppendInt"};
  return append(Asn1::newInteger(value), call.log());
}

bool ClsAsn::AppendNull() {
  LightFrame call{*this, "AppendNull"};
  return append(Asn1::newPrimitive(Tag::Null, {}), call.log());
}

bool ClsAsn::AppendOctets(const XString& encoded, const XString& encoding) {
  LightFrame call{*this, "AppendOctets"};
  const std::optional<DataBuffer> bytes = decode(encoded, encoding, call.log());
  return bytes && append(Asn1::newPrimitive(Tag::OctetString, *bytes), call.log());
}

bool ClsAsn::AppendOid(const XString& oid) {
  LightFrame call{*this, "AppendOid"};
  const Asn1::Ptr part = Asn1::newOid(oid);
  if (!part) return call.log().fail("The text is not an object identifier.", "oid", oid.view());
  return append(part, call.log());
}

bool ClsAsn::AppendString(const XString& stringType, const XString& value) {
  LightFrame call{*this, "AppendString"};
  for (const auto& [name, tag] : stringTypes) {
    if (!equalsIgnoreCase(name, trimmed(stringType))) continue;
    if (!asnTypeHolds(tag, value))
      return call.log().fail("The value has a character that the string type lacks.", "type", name);
    return append(Asn1::newString(tag, value), call.log());
  }
  return call.log().fail("Unknown string type.", "type", stringType.view());
}

bool ClsAsn::AppendTime(const XString& timeType, const XString& value) {
  LightFrame call{*this, "AppendTime"};
  call.log().logData("type", trimmed(timeType));
  call.log().logData("value", trimmed(value));
  if (equalsIgnoreCase(trimmed(timeType), "generalized"))
    return call.log().fail("GeneralizedTime not yet supported.");
  return append(Asn1::newUtcTime(trimmed(value)), call.log());
}

Ref<ClsAsn> ClsAsn::GetSubItem(int index) {
  LightFrame call{*this, "GetSubItem"};
  return objectFor(m_node ? m_node->getAsnPart(static_cast<size_t>(index)) : nullptr);
}

Ref<ClsAsn> ClsAsn::GetLastSubItem() {
  LightFrame call{*this, "GetLastSubItem"};
  return objectFor(m_node ? m_node->getAsnPart(m_node->numAsnParts() - 1) : nullptr);
}

bool ClsAsn::DeleteSubItem(int index) {
  LightFrame call{*this, "DeleteSubItem"};
  return m_node && m_node->deletePart(static_cast<size_t>(index));
}

std::optional<XString> ClsAsn::GetEncodedContent(const XString& encoding) {
  MethodFrame call{*this, "GetEncodedContent"};
  ByteView content = m_node ? m_node->content() : ByteView{};
  if (!content.empty() && m_node->tag() == Tag::BitString) content = content.subspan(1);
  return call.finish(std::optional<XString>{_clsEncode{encoding}.encode(content)});
}

bool ClsAsn::SetEncodedContent(const XString& encoded, const XString& encoding) {
  MethodFrame call{*this, "SetEncodedContent"};
  if (m_node && m_node->isConstructed()) return call.fail("A constructed item has no content of its own.");

  const std::optional<DataBuffer> bytes = decode(encoded, encoding, call.log());
  if (!bytes) return call.fail();

  const AsnTag tag = m_node ? m_node->tag() : Tag::OctetString;
  become(tag == Tag::BitString ? Asn1::newBitString(*bytes) : Asn1::newPrimitive(tag, *bytes));
  return call.finish(true);
}

bool ClsAsn::LoadAsnXml(const XString& xml) {
  MethodFrame call{*this, "LoadAsnXml"};
  m_node = Der::fromAsnXml(*parseXml(xml), call.log());
  return call.finish(m_node != nullptr);
}

bool ClsAsn::LoadBd(const ClsBinData& data) {
  MethodFrame call{*this, "LoadBd"};
  return call.finish(load(data.data(), call.log()));
}

bool ClsAsn::LoadBinary(ByteView der) {
  MethodFrame call{*this, "LoadBinary"};
  return call.finish(load(der, call.log()));
}

bool ClsAsn::LoadBinaryFile(const XString& path) {
  MethodFrame call{*this, "LoadBinaryFile"};
  call.log().logData("path", path);
  unload();

  const std::optional<DataBuffer> bytes = FileSys::readEntireFile(path, call.log());
  if (!bytes) return call.fail("Failed to load ASN.1 from file");
  return call.finish(load(*bytes, call.log()));
}

bool ClsAsn::LoadEncoded(const XString& encoded, const XString& encoding) {
  MethodFrame call{*this, "LoadEncoded"};
  call.log().logData("encoding", encoding);
  unload();

  const std::optional<DataBuffer> bytes = decode(encoded, encoding, call.log());
  return call.finish(bytes && load(*bytes, call.log()));
}

std::optional<XString> ClsAsn::AsnToXml() {
  MethodFrame call{*this, "AsnToXml"};
  const std::optional<DataBuffer> der = encode(call.log());
  if (!der) return call.fail();
  return call.finish(Der::der_to_xml(*der, {.firstOnly = true}, call.log()));
}

std::optional<DataBuffer> ClsAsn::GetBinaryDer() {
  MethodFrame call{*this, "GetBinaryDer"};
  return call.finish(encode(call.log()));
}

std::optional<XString> ClsAsn::GetEncodedDer(const XString& encoding) {
  MethodFrame call{*this, "GetEncodedDer"};
  const std::optional<DataBuffer> der = encode(call.log());
  if (!der) return call.fail();
  return call.finish(std::optional<XString>{_clsEncode{encoding}.encode(*der)});
}

bool ClsAsn::WriteBd(ClsBinData& data) {
  MethodFrame call{*this, "WriteBd"};
  const std::optional<DataBuffer> der = encode(call.log());
  if (der) data.data().append(*der);
  return call.finish(der.has_value());
}

bool ClsAsn::WriteBinaryDer(const XString& path) {
  MethodFrame call{*this, "WriteBinaryDer"};
  call.log().logData("path", path);
  const std::optional<DataBuffer> der = encode(call.log());
  return call.finish(der && FileSys::writeEntireFile(path, *der, call.log()));
}

Ref<ClsAsn> ClsAsn::objectFor(Asn1::Ptr node) {
  return node ? makeRef<ClsAsn>(std::move(node)) : nullptr;
}

Asn1& ClsAsn::nodeOrNewSequence() {
  if (!m_node) m_node = Asn1::newConstructed(Tag::Sequence);
  return *m_node;
}

bool ClsAsn::append(const Asn1::Ptr& part, LogBase& log) {
  if (nodeOrNewSequence().AppendPart(part)) return true;
  if (!m_node->isConstructed()) return log.fail("Nothing can be appended to a primitive item.");

  logAsnError(AsnError::TooDeep, log);
  return false;
}

Asn1::Ptr ClsAsn::appendEmpty(std::string_view method, AsnTag tag) {
  LightFrame call{*this, method};
  Asn1::Ptr part = Asn1::newConstructed(tag);
  return append(part, call.log()) ? part : nullptr;
}

bool ClsAsn::moveTo(Asn1::Ptr node) {
  CritSecExitor lock{*this};
  if (!node) return false;

  m_node = std::move(node);
  return true;
}

// Changes the node in place, so that its parent sees the new value. Null changes nothing.
void ClsAsn::become(Asn1::Ptr primitive) {
  CritSecExitor lock{*this};
  if (!m_node) {
    m_node = std::move(primitive);
  } else if (primitive) {
    m_node->becomeLike(*primitive);
  }
}

bool ClsAsn::load(ByteView ber, LogBase& log) {
  log.logDataLong("numBytesIn", std::ssize(ber));
  size_t consumed = 0;
  m_node = Asn1::DecodeToAsn(ber, consumed, log);
  log.logDataLong("numBytesConsumed", static_cast<int64_t>(consumed));
  return m_node != nullptr;
}

std::optional<DataBuffer> ClsAsn::encode(LogBase& log) const {
  if (!m_node) return log.fail("No ASN.1 is loaded.");
  return m_node->EncodeToDer();
}

}  // namespace quorvan
