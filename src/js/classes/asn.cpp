/*
 * Describes the ASN.1 node class ClsAsn to the script module under the name "Asn", in one chain of
 * calls. Each entry ties a script name to a member of ClsAsn and states by its kind what a script
 * gets back: a status, text, bytes, an object or a property. The texts given along with the
 * entries are the reference for script authors and hold much of the contract, such as what fails
 * and what comes back then. No ASN.1 work happens here; the members named do it.
 */
#include "basics/cls_bin_data.h"
#include "js/frame/module.h"
#include "pki/asn1/cls_asn.h"

namespace quorvan::js {

// Runs for its effect on `module` and returns nothing. An entry's name and its list of parameter
// names are what scripts and the reference go by, so a change to either touches callers, while the
// member behind it can change freely as long as it keeps the promises of its text. A property with
// one accessor, such as Tag, is registered for reading alone; ContentStr, IntValue and BoolValue
// also name a put_ member for writing.
void defineAsn(Module& module) {
  using C = ClsAsn;
  // Order matters in the chain: `doc` and `failureReleases` follow the entry they belong to, and
  // texts such as "The same with" or "That DER" lean on the entry before. Adjacent string pieces
  // join without a space, so each needs its own. The load entries name C::unload as their release
  // on failure, in line with the promise that no node is left. Of the append variants, the plain
  // one stays on this node, "2" moves to the new one and "R" returns it. For example, AppendInt(5)
  // and AppendNull on a fresh object give the DER bytes 30 05 02 01 05 05 00.
  module.plainClass<C>("Asn")
      .doc(
          "One node of an ASN.1 tree, to read DER or to build it. Objects for other nodes of the same tree "
          "share "
          "it, so a change through one shows through all. An object without a node becomes an empty SEQUENCE "
          "when something is appended.")
      .logProperties()
      .topic("Loading")
      .status("LoadBinary", &C::LoadBinary, {"der"})
      .failureReleases(&C::unload)
      .doc("Parses BER or DER into a new tree; false, and no node, when it does not parse.")
      .status("LoadBd", &C::LoadBd, {"data"})
      .failureReleases(&C::unload)
      .doc("The same with the bytes of `data`.")
      .status("LoadBinaryFile", &C::LoadBinaryFile, {"path"})
      .failureReleases(&C::unload)
      .doc("The same with the file at `path`.")
      .status("LoadEncoded", &C::LoadEncoded, {"asnContent", "encoding"})
      .failureReleases(&C::unload)
      .doc("The same with DER in `encoding`, such as \"base64\" or \"hex\".")
      .status("LoadAsnXml", &C::LoadAsnXml, {"xml"})
      .failureReleases(&C::unload)
      .doc(
          "Builds the tree from the XML that `AsnToXml` writes, an `int` as a magnitude (\"FF\" is 255; "
          "`AsnToXml` writes a negative INTEGER in the generic form); false, with no node, when it does not "
          "describe one, when an element's value cannot be read as its type (an `int` that is not "
          "hexadecimal, "
          "a `bool` that is not a number, an `oid` that is not dotted numbers, a `utctime` that is no time, "
          "Base64 that does not decode whole), or when a string element holds a character that its type "
          "lacks "
          "(a `t61` one, a character that Windows-1252 lacks).")
      .topic("Reading the node")
      .property("Tag", &C::get_Tag)
      .doc(
          "The name of the node's tag number: \"sequence\", \"integer\", \"oid\", \"utf8String\"...; "
          "\"unknown\" for one without a name.")
      .property("TagValue", &C::get_TagValue)
      .doc("The node's tag number, such as 16 for a SEQUENCE or a context tag's number; 0 without a node.")
      .property("Constructed", &C::get_Constructed)
      .doc("Whether the node holds other nodes.")
      .property("NumSubItems", &C::get_NumSubItems)
      .doc("The number of nodes directly inside this one.")
      .property("ContentStr", &C::get_ContentStr, &C::put_ContentStr)
      .doc(
          "The content as text: an OID in dotted form, a string type decoded (T61String as Windows-1252, "
          "which is how certificates carry it); null, with a log line naming the type, for content that is "
          "not text of its type, such as a UTF8String that is not UTF-8, a BMPString of odd length, a byte "
          "that Windows-1252 lacks in a T61String, or a byte that is neither UTF-8 nor Windows-1252 in the "
          "other 8-bit types. Setting it replaces the "
          "content of a primitive node, keeping its tag; a constructed one is left alone. A text with a "
          "character that the string type lacks (other than A-Z a-z 0-9 space ' ( ) + , - . / : = ? for "
          "Printable, 0x20-0x7E for Visible, outside ASCII for IA5, other than digits and blanks for "
          "Numeric, "
          "outside Windows-1252 for T61) throws a `RangeError` and keeps the content.")
      .property("IntValue", &C::get_IntValue, &C::put_IntValue)
      .doc(
          "The content as a signed integer, its lowest 32 bits for a larger one. Setting it makes the node "
          "an INTEGER.")
      .property("BoolValue", &C::get_BoolValue, &C::put_BoolValue)
      .doc("Whether the content's first byte is not zero. Setting it makes the node a BOOLEAN.")
      .text("GetEncodedContent", &C::GetEncodedContent, {"encoding"})
      .doc(
          "The node's content bytes in `encoding`, without the unused-bits byte of a BIT STRING; empty for a "
          "constructed node.")
      .status("SetEncodedContent", &C::SetEncodedContent, {"encodedData", "encoding"})
      .doc(
          "Replaces the content of a primitive node with the bytes that `encodedData` holds in `encoding`; "
          "false "
          "for a constructed node or data that does not decode.")
      .object("GetSubItem", &C::GetSubItem, {"index"})
      .doc("The node at `index`, from 0, inside this one; null when there is none.")
      .object("GetLastSubItem", &C::GetLastSubItem)
      .doc("The last node inside this one; null when there is none.")
      .status("DeleteSubItem", &C::DeleteSubItem, {"index"})
      .doc("Removes the node at `index` from this one; false when there is none.")
      .topic("Appending")
      .status("AppendSequence", &C::AppendSequence)
      .doc("Appends an empty SEQUENCE; false when this node is primitive or the tree too deep.")
      .status("AppendSequence2", &C::AppendSequence2)
      .doc("Appends an empty SEQUENCE and moves this object to it.")
      .object("AppendSequenceR", &C::AppendSequenceR)
      .doc("Appends an empty SEQUENCE and returns an object for it; null on failure.")
      .status("AppendSet", &C::AppendSet)
      .doc("Appends an empty SET; false when this node is primitive.")
      .status("AppendSet2", &C::AppendSet2)
      .doc("Appends an empty SET and moves this object to it.")
      .object("AppendSetR", &C::AppendSetR)
      .doc("Appends an empty SET and returns an object for it; null on failure.")
      .status("AppendContextConstructed", &C::AppendContextConstructed, {"tag"})
      .doc(
          "Appends an empty constructed node with the context-specific tag `tag`, such as [0]; false for a "
          "tag out of range.")
      .status("AppendContextPrimitive", &C::AppendContextPrimitive, {"tag", "encodedData", "encoding"})
      .doc(
          "Appends a primitive node with the context-specific tag `tag` and the bytes that `encodedData` "
          "holds in `encoding`.")
      .status("AppendInt", &C::AppendInt, {"value"})
      .doc("Appends an INTEGER.")
      .status("AppendBigInt", &C::AppendBigInt, {"encodedInteger", "encoding"})
      .doc(
          "Appends a non-negative INTEGER whose big-endian bytes `encodedInteger` holds in `encoding`, such "
          "as "
          "\"hex\"; appends nothing for no bytes.")
      .status("AppendBool", &C::AppendBool, {"value"})
      .doc("Appends a BOOLEAN.")
      .status("AppendNull", &C::AppendNull)
      .doc("Appends a NULL.")
      .status("AppendOid", &C::AppendOid, {"oid"})
      .doc(
          "Appends an OBJECT IDENTIFIER given in dotted form, such as \"1.2.840.113549.1.1.11\"; false when "
          "it is not one.")
      .status("AppendOctets", &C::AppendOctets, {"encodedData", "encoding"})
      .doc("Appends an OCTET STRING of the bytes that `encodedData` holds in `encoding`.")
      .status("AppendBits", &C::AppendBits, {"encodedBits", "encoding"})
      .doc("Appends a BIT STRING of the bytes that `encodedBits` holds in `encoding`, with no unused bits.")
      .status("AppendString", &C::AppendString, {"stringType", "value"})
      .doc(
          "Appends a string; false for an unknown type, and for a value with a character that the type "
          "lacks (as `ContentStr` says), which the log names.\n"
          "@param stringType \"utf8\", \"printable\", \"ia5\", \"t61\", \"visible\", \"numeric\", \"bmp\" or "
          "\"universal\".")
      .status("AppendTime", &C::AppendTime, {"timeType", "value"})
      .doc(
          "Appends a UTCTime whose text is `value` as given, such as \"270601120000Z\", or now when `value` "
          "is "
          "shorter than 5 characters.\n"
          "@param timeType \"utc\"; \"generalized\" fails.")
      .topic("Writing")
      .bytes("GetBinaryDer", &C::GetBinaryDer)
      .doc("The tree from this node down in DER; an empty Buffer without a node.")
      .text("GetEncodedDer", &C::GetEncodedDer, {"encoding"})
      .doc("That DER in `encoding`, such as \"base64\" or \"hex\"; null without a node.")
      .status("WriteBd", &C::WriteBd, {"data"})
      .doc("Appends that DER to `data`; false without a node.")
      .status("WriteBinaryDer", &C::WriteBinaryDer, {"path"})
      .doc("Writes that DER to the file at `path`; false on failure.")
      .text("AsnToXml", &C::AsnToXml)
      .doc(
          "The tree from this node down as XML, one element per node; null without a node. A string whose "
          "bytes are not text of its type, or hold a NUL or a character that the type lacks, is written as a "
          "`universal` element of its tag with the bytes in Base64, which `LoadAsnXml` reads back as they "
          "were.");
}

}  // namespace quorvan::js
