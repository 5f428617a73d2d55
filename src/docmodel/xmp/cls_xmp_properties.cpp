// The simple, array and structure properties of an XMP document.

#include "basics/cls_string_array.h"
#include "core/numbers.h"
#include "docmodel/xml/tree_search.h"
#include "docmodel/xmp/cls_xmp.h"
#include "docmodel/xmp/xmp_property.h"
#include "runtime/method_frame.h"

namespace quorvan {

namespace {

// Shared by AddSimpleStr and AddSimpleInt. The description must be there before the value is set;
// if it cannot be provided, no value is set.
bool addSimple(ClsXml& xmp, std::string_view name, std::string_view value, const XmpNamespaces& namespaces,
               LogBase& log) {
  log.logData("propName", name);
  log.logData("propVal", value);

  XmpProperty property{xmp, name, log};
  if (!property.ensureDescription(namespaces)) return false;
  property.setSimple(value);
  return true;
}

std::optional<std::string> getSimple(ClsXml& xmp, std::string_view name, LogBase& log) {
  log.logData("propName", name);
  return XmpProperty{xmp, name, log}.getSimple();
}

// `textOf` is a pointer to a member of TreeNode: getContent lists the values of an array, getTag
// the field names of a structure. The list keeps the order of the children, and is empty, not
// null, when there are none.
Ref<ClsStringArray> listChildren(const TreeNode& parent, const auto& textOf) {
  auto texts = makeRef<ClsStringArray>();
  for (const TreeNode* child : parent.children()) texts->appendUtf8(std::invoke(textOf, child));
  return texts;
}

}  // namespace

Ref<ClsXml> ClsXmp::GetProperty(ClsXml& xmp, Text name) {
  MethodFrame call{*this, "GetProperty"};
  call.log().logData("propName", name);

  const XmpProperty property{xmp, name, call.log()};
  // The missing description is tested apart from the missing element, so that the log message
  // below is given only when the description was found.
  if (!property.hasDescription()) return call.fail();
  if (!property.element()) return call.fail("Failed to find XML child with prop name.");
  return call.finish(xmp.createFromTn(property.element()));
}

bool ClsXmp::AddSimpleStr(ClsXml& xmp, Text name, Text value) {
  MethodFrame call{*this, "AddSimpleStr"};
  return call.finish(addSimple(xmp, name, value, m_namespaces, call.log()));
}

bool ClsXmp::AddSimpleInt(ClsXml& xmp, Text name, int value) {
  MethodFrame call{*this, "AddSimpleInt"};
  // The number is stored as decimal text, so GetSimpleStr can read it as well.
  return call.finish(addSimple(xmp, name, std::to_string(value), m_namespaces, call.log()));
}

std::optional<std::string> ClsXmp::GetSimpleStr(ClsXml& xmp, Text name) {
  MethodFrame call{*this, "GetSimpleStr"};
  return call.finish(getSimple(xmp, name, call.log()));
}

int ClsXmp::GetSimpleInt(ClsXml& xmp, Text name) {
  MethodFrame call{*this, "GetSimpleInt"};
  const auto value = call.finish(getSimple(xmp, name, call.log()));
  // -1 means that the property was not found, but a stored -1 reads the same. GetSimpleStr tells
  // the two apart.
  return value ? parseDecimalInt(*value) : -1;
}

bool ClsXmp::RemoveSimple(ClsXml& xmp, Text name) {
  MethodFrame call{*this, "RemoveSimple"};
  // RemoveSimple, RemoveArray and RemoveStruct all come down to this call, and none of them checks
  // here which kind of property the name belongs to.
  return XmpProperty{xmp, name, call.log()}.remove();
}

bool ClsXmp::AddArray(ClsXml& xmp, Text arrayType, Text name, ClsStringArray& values) {
  MethodFrame call{*this, "AddArray"};
  call.log().logData("arrayType", arrayType);
  call.log().logData("propName", name);

  XmpProperty property{xmp, name, call.log()};
  // Has to be asked before ensureDescription, after which a description would be present either
  // way.
  if (!property.hasDescription()) call.log().logInfo("Did not find rdf:Description. Adding one..");
  if (!property.ensureDescription(m_namespaces)) return call.fail();

  // newArray returns the element that takes the items, and each value becomes one rdf:li below it.
  // An empty list of values leaves the array without items and still succeeds.
  TreeNode& array = property.newArray(arrayType);
  for (const std::string_view value : values.strings()) array.appendNewChild("rdf:li", value);
  return call.finish(true);
}

Ref<ClsStringArray> ClsXmp::GetArray(ClsXml& xmp, Text name) {
  MethodFrame call{*this, "GetArray"};
  call.log().logData("propName", name);

  const XmpProperty property{xmp, name, call.log()};
  if (!property.element()) return call.fail("Array not found.");
  // The items are two levels down: the property's first child is the array, and the children of
  // that are the items. A property without a child has no array, which the second message reports.
  const TreeNode* array = property.element()->getFirstChild();
  if (!array) return call.fail("Array not found (2).");
  return call.finish(listChildren(*array, &TreeNode::getContent));
}

bool ClsXmp::RemoveArray(ClsXml& xmp, Text name) {
  MethodFrame call{*this, "RemoveArray"};
  return XmpProperty{xmp, name, call.log()}.remove();
}

bool ClsXmp::AddStructProp(ClsXml& xmp, Text structName, Text name, Text value) {
  MethodFrame call{*this, "AddStructProp"};
  call.log().logData("structName", structName);
  call.log().logData("propName", name);
  call.log().logData("propVal", value);

  XmpProperty structure{xmp, structName, call.log()};
  if (!structure.ensureDescription(m_namespaces)) return call.fail();
  // The setting is read at this moment, so changing it affects only fields set later. It matters
  // for writing alone: the methods that read or remove fields ask fieldHolder() where they are.
  structure.setField(name, value, m_structInnerDescrip);
  return call.finish(true);
}

std::optional<std::string> ClsXmp::GetStructValue(ClsXml& xmp, Text structName, Text name) {
  MethodFrame call{*this, "GetStructValue"};
  call.log().logData("structName", structName);
  call.log().logData("propName", name);

  const XmpProperty structure{xmp, structName, call.log()};
  if (!structure.hasDescription()) return call.fail("Failed to find Descrip");
  // Must come before fieldHolder(), whose result is used below without a null check.
  if (!structure.element()) return call.fail("Struct does not exist.");

  const TreeNode* field = structure.fieldHolder()->getChildWithTag(name);
  if (!field) return call.fail("Failed to get child content");
  // A field that is present but empty gives an empty string; only a missing one gives no value.
  return call.finish(std::optional{field->getContent()});
}

Ref<ClsStringArray> ClsXmp::GetStructPropNames(ClsXml& xmp, Text structName) {
  MethodFrame call{*this, "GetStructPropNames"};
  call.log().logData("structName", structName);

  const XmpProperty structure{xmp, structName, call.log()};
  if (!structure.hasDescription()) return call.fail();
  if (!structure.element()) return call.fail("struct does not exist.");
  // Fields are listed by tag, prefix included, as GetStructValue and RemoveStructProp expect them.
  // A structure without fields gives an empty list.
  return call.finish(listChildren(*structure.fieldHolder(), &TreeNode::getTag));
}

bool ClsXmp::RemoveStructProp(ClsXml& xmp, Text structName, Text name) {
  MethodFrame call{*this, "RemoveStructProp"};
  call.log().logData("structName", structName);
  call.log().logData("propName", name);

  const XmpProperty structure{xmp, structName, call.log()};
  if (!structure.hasDescription()) return call.fail();
  if (!structure.element()) return call.fail("struct not found.");
  // Takes out each child with that tag, not just the first. If none has it, the call succeeds all
  // the same.
  structure.fieldHolder()->removeChildrenIf(hasTag(name));
  return call.finish(true);
}

bool ClsXmp::RemoveStruct(ClsXml& xmp, Text name) {
  MethodFrame call{*this, "RemoveStruct"};
  return XmpProperty{xmp, name, call.log()}.remove();
}

}  // namespace quorvan
