/*
 * Publishes the XMP editing class `ClsXmp` to JavaScript as `Xmp`: one chained expression binds
 * script names to member functions and carries the help text of each. It does no XMP work itself.
 * In the bound class, a load fills the list of packets, `GetEmbedded` hands out cursors whose
 * edits stay with the object, `Append` and `RemoveAllEmbedded` change the list, and a save writes
 * the result, so a load comes before a save. The property, array and structure methods instead
 * take the XML document to work on as their first argument, `xmp`.
 */
#include "basics/cls_string_array.h"
#include "docmodel/xmp/cls_xmp.h"
#include "js/frame/module.h"

namespace quorvan::js {

// Adds the class to `module` and returns nothing; what is registered lives in `module`. The string
// in each call is the name that scripts use, so changing it breaks callers even where the C++
// method keeps its name. The names in braces follow the argument order of the bound method:
// `AddArray` lists `xmp`, `arrayType`, `name`, `values`, with the type ahead of the name, while
// `AddSimpleStr` has the name second. `StructInnerDescrip` is given a getter and a setter,
// `NumEmbedded` a getter alone, which leaves scripts no way to assign it.
void defineXmp(Module& module) {
  using C = ClsXmp;
  // Order matters in this chain: `doc` and `failureReleases` name no target, so they belong to the
  // entry just before them, the first `doc` to the class, and `topic` heads the entries that
  // follow it. A new method therefore goes after the last modifier of its neighbour, not between a
  // method and its `doc`. Both loads carry `failureReleases(&C::unload)`, in line with their
  // promise that a failed load leaves no packets of the earlier image; the saves do not carry it,
  // as a failed save is no reason to drop the loaded image.
  module.plainClass<C>("Xmp")
      .doc(
          "The XMP metadata packets of one JPEG or TIFF image, and the editing of properties in any XMP "
          "document given as an `Xml`. A property such as \"dc:title\" lives in the rdf:Description that "
          "declares its prefix.")
      .logProperties()
      .uncommonOptions()
      .topic("The image")
      .test("LoadAppFile", &C::LoadAppFile, {"path"})
      .failureReleases(&C::unload)
      .doc(
          "Forgets the image and the packets held, then reads the packets of the image at `path`, a TIFF by "
          "its content and a JPEG by the extension \".jpg\" or \".jpeg\"; false, with no packets, when it "
          "cannot be read or is neither.")
      .test("LoadFromBuffer", &C::LoadFromBuffer, {"image", "fileType"})
      .failureReleases(&C::unload)
      .doc(
          "Forgets the image and the packets held, then reads the packets of the image in `image`, kept for "
          "`SaveToBuffer`; false, with no packets, when it is no image of the type.\n"
          "@param fileType \"jpg\", \"jpeg\", \"tif\" or \"tiff\"; a TIFF is also known by its content")
      .property("NumEmbedded", &C::get_NumEmbedded)
      .doc(
          "The number of packets: those found in the image, then those appended, counting those marked for "
          "removal.")
      .object("GetEmbedded", &C::GetEmbedded, {"index"})
      .doc(
          "A cursor on packet `index`, from 0, whose changes the next save includes; null when there is no "
          "such packet or it cannot be parsed.")
      .object("NewXmp", &C::NewXmp)
      .doc("A new, empty XMP document in UTF-8, to fill and then `Append`.")
      .test("Append", &C::Append, {"xmp"})
      .doc("Adds the document of `xmp` as a packet, which the next save writes; true.")
      .status("RemoveAllEmbedded", &C::RemoveAllEmbedded)
      .doc("Marks every packet for removal, so that the next save writes the image without them; true.")
      .test("SaveAppFile", &C::SaveAppFile, {"path"})
      .doc(
          "Writes the image with its packets to the file at `path`, which may be the loaded file; the loaded "
          "file is read again, so it must still be there. False when it cannot be read or written, or the "
          "image cannot take the packets; the file at `path` then stays as it was.")
      .bytes("SaveToBuffer", &C::SaveToBuffer)
      .doc(
          "The image from `LoadFromBuffer` with its packets; an empty Buffer for an image loaded from a "
          "file, or when the image cannot take the packets.")
      .topic("Namespaces")
      .none("AddNsMapping", &C::AddNsMapping, {"prefix", "uri"})
      .doc(
          "Gives `prefix` the URI that a new rdf:Description for it declares. The well-known prefixes, such "
          "as dc, xmp, exif, tiff and photoshop, keep their own; any other declares an empty one until "
          "mapped.")
      .none("RemoveNsMapping", &C::RemoveNsMapping, {"prefix"})
      .doc("Forgets the URI that `AddNsMapping` gave `prefix`.")
      .topic("Simple properties")
      .test("AddSimpleStr", &C::AddSimpleStr, {"xmp", "name", "value"})
      .doc(
          "Sets the property `name`, such as \"photoshop:City\", to `value`, adding the rdf:Description of "
          "its prefix when missing. A property that is an array gets `value` as a new item. False when the "
          "document has no rdf:RDF.")
      .test("AddSimpleInt", &C::AddSimpleInt, {"xmp", "name", "value"})
      .doc("As `AddSimpleStr`, with `value` in decimal.")
      .text("GetSimpleStr", &C::GetSimpleStr, {"xmp", "name"})
      .doc("The value of the property `name`, an element or an attribute; null when there is none.")
      .count("GetSimpleInt", &C::GetSimpleInt, {"xmp", "name"})
      .doc(
          "The value of the property `name` read as a decimal integer, 0 when it is not one; -1 when there "
          "is none.")
      .status("RemoveSimple", &C::RemoveSimple, {"xmp", "name"})
      .doc(
          "Removes the property `name`, and its rdf:Description when that holds nothing more; false only "
          "when the document has no rdf:RDF.")
      .topic("Arrays")
      .test("AddArray", &C::AddArray, {"xmp", "arrayType", "name", "values"})
      .doc(
          "Replaces the property `name` by an array of the strings of `values`, adding the rdf:Description "
          "of its prefix when missing; false when the document has no rdf:RDF.\n"
          "@param arrayType \"bag\", \"seq\" or \"alt\", with or without \"rdf:\"; any other means \"alt\"")
      .object("GetArray", &C::GetArray, {"xmp", "name"})
      .doc("The items of the array `name`; null when there is no such property or it holds nothing.")
      .status("RemoveArray", &C::RemoveArray, {"xmp", "name"})
      .doc("Removes the property `name` as `RemoveSimple` does.")
      .topic("Structures")
      .property("StructInnerDescrip", &C::get_StructInnerDescrip, &C::put_StructInnerDescrip)
      .doc(
          "Whether a new structure holds its fields in an inner rdf:Description, rather than marking itself "
          "`rdf:parseType=\"Resource\"`; true by default.")
      .test("AddStructProp", &C::AddStructProp, {"xmp", "structName", "name", "value"})
      .doc(
          "Sets the field `name` of the structure `structName` to `value`, adding the structure, and the "
          "rdf:Description of its prefix, when missing; false when the document has no rdf:RDF.")
      .text("GetStructValue", &C::GetStructValue, {"xmp", "structName", "name"})
      .doc("The value of the field `name` of the structure `structName`; null when either is missing.")
      .object("GetStructPropNames", &C::GetStructPropNames, {"xmp", "structName"})
      .doc("The names of the fields of the structure `structName`; null when there is no such structure.")
      .test("RemoveStructProp", &C::RemoveStructProp, {"xmp", "structName", "name"})
      .doc("Removes the field `name` of the structure `structName`; false when the structure is missing.")
      .status("RemoveStruct", &C::RemoveStruct, {"xmp", "name"})
      .doc("Removes the structure `name` as `RemoveSimple` removes a property.")
      .topic("Any property")
      .object("GetProperty", &C::GetProperty, {"xmp", "name"})
      .doc("A cursor on the element of the property `name`; null when it is missing or is an attribute.");
}

}  // namespace quorvan::js
