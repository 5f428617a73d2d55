#include "basics/cls_bin_data.h"
#include "js/frame/module.h"
#include "pki/asn1/cls_asn.h"

namespace quorvan::js {

void defineAsn(Module& module) {
  using C = ClsAsn;
  module.plainClass<C>("Asn")
      .logProperties()
      .property("BoolValue", &C::get_BoolValue, &C::put_BoolValue)
      .property("Constructed", &C::get_Constructed)
      .property("ContentStr", &C::get_ContentStr, &C::put_ContentStr)
      .property("IntValue", &C::get_IntValue, &C::put_IntValue)
      .property("NumSubItems", &C::get_NumSubItems)
      .property("Tag", &C::get_Tag)
      .property("TagValue", &C::get_TagValue)
      .status("AppendBigInt", &C::AppendBigInt, {"encodedInteger", "encoding"})
      .status("AppendBits", &C::AppendBits, {"encodedBits", "encoding"})
      .status("AppendBool", &C::AppendBool, {"value"})
      .status("AppendContextConstructed", &C::AppendContextConstructed, {"tag"})
      .status("AppendContextPrimitive", &C::AppendContextPrimitive, {"tag", "encodedData", "encoding"})
      .status("AppendInt", &C::AppendInt, {"value"})
      .status("AppendNull", &C::AppendNull)
      .status("AppendOctets", &C::AppendOctets, {"encodedData", "encoding"})
      .status("AppendOid", &C::AppendOid, {"oid"})
      .status("AppendSequence", &C::AppendSequence)
      .status("AppendSequence2", &C::AppendSequence2)
      .object("AppendSequenceR", &C::AppendSequenceR)
      .status("AppendSet", &C::AppendSet)
      .status("AppendSet2", &C::AppendSet2)
      .object("AppendSetR", &C::AppendSetR)
      .status("AppendString", &C::AppendString, {"stringType", "value"})
      .status("AppendTime", &C::AppendTime, {"timeType", "value"})
      .text("AsnToXml", &C::AsnToXml)
      .status("DeleteSubItem", &C::DeleteSubItem, {"index"})
      .bytes("GetBinaryDer", &C::GetBinaryDer)
      .text("GetEncodedContent", &C::GetEncodedContent, {"encoding"})
      .text("GetEncodedDer", &C::GetEncodedDer, {"encoding"})
      .object("GetLastSubItem", &C::GetLastSubItem)
      .object("GetSubItem", &C::GetSubItem, {"index"})
      .status("LoadAsnXml", &C::LoadAsnXml, {"xml"})
      .status("LoadBd", &C::LoadBd, {"data"})
      .status("LoadBinary", &C::LoadBinary, {"der"})
      .status("LoadBinaryFile", &C::LoadBinaryFile, {"path"})
      .status("LoadEncoded", &C::LoadEncoded, {"asnContent", "encoding"})
      .status("SetEncodedContent", &C::SetEncodedContent, {"encodedData", "encoding"})
      .status("WriteBd", &C::WriteBd, {"data"})
      .status("WriteBinaryDer", &C::WriteBinaryDer, {"path"});
}

}  // namespace quorvan::js
