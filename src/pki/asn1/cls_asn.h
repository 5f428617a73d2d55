#pragma once

#include "pki/asn1/asn1.h"
#include "runtime/cls_base.h"
#include "runtime/refusal.h"

namespace quorvan {

class ClsBinData;

// `Asn`: stands for one node of an ASN.1 tree, or for none. Objects for other nodes of the tree share them,
// so a change through one shows through all.
class ClsAsn final : public ClsBase {
public:
  explicit ClsAsn(Asn1::Ptr node = nullptr) : m_node{std::move(node)} {}

  bool get_BoolValue() const;
  void put_BoolValue(bool value);
  bool get_Constructed() const;
  std::optional<XString> get_ContentStr();
  Refusal put_ContentStr(const XString& text);
  int get_IntValue() const;
  void put_IntValue(int value);
  int get_NumSubItems() const;
  XString get_Tag();
  int get_TagValue() const;

  // An object without a node first becomes an empty SEQUENCE.
  bool AppendBigInt(const XString& encoded, const XString& encoding);
  bool AppendBits(const XString& encoded, const XString& encoding);
  bool AppendBool(bool value);
  bool AppendContextConstructed(int tag);
  bool AppendContextPrimitive(int tag, const XString& encoded, const XString& encoding);
  bool AppendInt(int value);
  bool AppendNull();
  bool AppendOctets(const XString& encoded, const XString& encoding);
  bool AppendOid(const XString& oid);
  bool AppendString(const XString& stringType, const XString& value);
  bool AppendTime(const XString& timeType, const XString& value);

  // The forms that end in 2 move this object to the new node; those that end in R return an object for it.
  bool AppendSequence() { return appendEmpty("AppendSequence", Tag::Sequence) != nullptr; }
  bool AppendSequence2() { return moveTo(appendEmpty("AppendSequence2", Tag::Sequence)); }
  Ref<ClsAsn> AppendSequenceR() { return objectFor(appendEmpty("AppendSequenceR", Tag::Sequence)); }
  bool AppendSet() { return appendEmpty("AppendSet", Tag::Set) != nullptr; }
  bool AppendSet2() { return moveTo(appendEmpty("AppendSet2", Tag::Set)); }
  Ref<ClsAsn> AppendSetR() { return objectFor(appendEmpty("AppendSetR", Tag::Set)); }

  Ref<ClsAsn> GetSubItem(int index);
  Ref<ClsAsn> GetLastSubItem();
  bool DeleteSubItem(int index);

  std::optional<XString> GetEncodedContent(const XString& encoding);
  bool SetEncodedContent(const XString& encoded, const XString& encoding);

  // A failed load leaves the object without a node.
  bool LoadAsnXml(const XString& xml);
  bool LoadBd(const ClsBinData& data);
  bool LoadBinary(ByteView der);
  bool LoadBinaryFile(const XString& path);
  void unload() { m_node = nullptr; }
  bool LoadEncoded(const XString& encoded, const XString& encoding);

  std::optional<XString> AsnToXml();
  std::optional<DataBuffer> GetBinaryDer();
  std::optional<XString> GetEncodedDer(const XString& encoding);
  bool WriteBd(ClsBinData& data);
  bool WriteBinaryDer(const XString& path);

private:
  static Ref<ClsAsn> objectFor(Asn1::Ptr node);

  Asn1& nodeOrNewSequence();
  bool append(const Asn1::Ptr& part, LogBase& log);
  Asn1::Ptr appendEmpty(std::string_view method, AsnTag tag);
  bool moveTo(Asn1::Ptr node);
  void become(Asn1::Ptr primitive);
  bool load(ByteView ber, LogBase& log);
  std::optional<DataBuffer> encode(LogBase& log) const;

  Asn1::Ptr m_node;
};

}  // namespace quorvan
