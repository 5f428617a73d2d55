#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "docmodel/xml/cls_xml.h"
#include "js/frame/module.h"

namespace quorvan::js {

void defineXml(Module& module) {
  using C = ClsXml;
  module.plainClass<C>("Xml")
      .doc(
          "A cursor on one element of an XML tree that any number of cursors share. Most ways to find an "
          "element come in pairs: `X` returns a new cursor, and `X2` moves this one and returns whether it "
          "could.")
      .logProperties()
      .topic("Loading and saving")
      .status("LoadXml", &C::LoadXml, {"textOrPath"})
      .doc(
          "Parses `textOrPath` with white space trimmed from contents, and moves to the new root. A text of "
          "at most 99 characters without '<' that ends in \".xml\" is read as a file. Text always loads, as "
          "well as it can; false only when the file cannot be read, is empty, holds a NUL before its end or "
          "is not UTF-8 text once converted, as `LoadXmlFile` says.")
      .status("LoadXml2", &C::LoadXml2, {"textOrPath", "autoTrim"})
      .doc("Like `LoadXml`; `autoTrim` false keeps the white space around contents.")
      .status("LoadXmlFile", &C::LoadXmlFile, {"path"})
      .doc(
          "Reads and parses the file at `path`, converting from the encoding that its BOM or declaration "
          "names, and moves to the new root; false, keeping the old tree, when the file cannot be read, is "
          "empty, holds a NUL before its end, or holds bytes that are not text in its encoding (bytes under "
          "no declaration that are not UTF-8, a lone encoded surrogate, a character cut short, a byte that "
          "the declared encoding does not have), when its declaration names the encoding by no XML "
          "encoding name (`ISO_8859-1:1987`) or names one that the bytes cannot be in (UTF-16 over single "
          "bytes, an EBCDIC charset, another byte order than the mark's), and when it gives no version 1.x "
          "(`2.0`); the log names the encoding and the byte offset in the file. The aliases that XML readers "
          "take (`l1`, `ISO-LATIN-1`, `us`) name their charsets. A whole "
          "encoded surrogate pair is read as its character.")
      .status("LoadXmlFile2", &C::LoadXmlFile2, {"path", "autoTrim"})
      .doc("Like `LoadXmlFile`; `autoTrim` false keeps the white space around contents.")
      .status("LoadSb", &C::LoadSb, {"builder", "autoTrim"})
      .doc(
          "Parses the builder's text and moves to the new root; false, loading nothing, when it holds a NUL "
          "before its end, which XML cannot hold.")
      .status("LoadBd", &C::LoadBd, {"data", "autoTrim"})
      .doc(
          "Parses the bytes of `data`, taken as UTF-8 whatever the declaration says, and moves to the new "
          "root; false, loading nothing, when they hold a NUL before their end or are not UTF-8 text (a "
          "whole "
          "encoded surrogate pair is read as its character); the log names the offset of the first bad byte.")
      .text("GetXml", &C::GetXml)
      .doc(
          "The element and its subtree as XML text, with the declaration when `EmitXmlDecl` is on and "
          "compact when `EmitCompact` is. A root without a declared encoding is given \"utf-8\".")
      .status("GetXmlSb", &C::GetXmlSb, {"builder"})
      .doc("Appends `GetXml` to the builder.")
      .status("GetXmlBd", &C::GetXmlBd, {"data"})
      .doc(
          "Appends the XML to `data`, encoded in `Encoding`; false when the text cannot be encoded, with the "
          "reason in `LastErrorText`.")
      .status("SaveXml", &C::SaveXml, {"path"})
      .doc(
          "Writes the XML to the file at `path`, encoded in `Encoding` and with a BOM when `EmitBom` is on; "
          "false when it cannot be encoded or written.")
      .none("Clear", &C::Clear)
      .doc(
          "Moves this cursor to the root of a new empty tree, tagged \"unnamed\". Other cursors keep the old "
          "tree.")
      .topic("Output settings")
      .property("EmitXmlDecl", &C::get_EmitXmlDecl, &C::put_EmitXmlDecl)
      .doc(
          "Whether `GetXml` and `SaveXml` write the `<?xml ...?>` declaration; true by default. A cursor "
          "that this one returns inherits it.")
      .property("EmitCompact", &C::get_EmitCompact, &C::put_EmitCompact)
      .doc(
          "Whether the tree is written without indentation and line breaks; false by default. Belongs to the "
          "tree.")
      .property("EmitBom", &C::get_EmitBom, &C::put_EmitBom)
      .doc(
          "Whether `SaveXml` and `GetXmlBd` begin with a byte order mark; false by default. Belongs to the "
          "tree.")
      .property("Encoding", &C::get_Encoding, &C::put_Encoding)
      .doc(
          "The encoding that the declaration names, such as \"utf-8\" or \"windows-1252\", in which the tree "
          "is saved; \"utf-8\" when it names none.")
      .property("Standalone", &C::get_Standalone, &C::put_Standalone)
      .doc("Whether the declaration says standalone=\"yes\". Setting it writes \"yes\" or \"no\".")
      .property("DocType", &C::get_DocType, &C::put_DocType)
      .doc("The `<!DOCTYPE ...>` markup written before the root, as it stands; empty for none.")
      .none("AddStyleSheet", &C::AddStyleSheet, {"instruction"})
      .doc(
          "Adds a processing instruction such as `<?xml-stylesheet href=\"a.xsl\" type=\"text/xsl\"?>`, "
          "written before the root.")
      .count("RemoveStyleSheet", &C::RemoveStyleSheet, {"name", "value"})
      .doc(
          "Removes the style sheet instructions that contain name=\"value\", where \"*\" stands for any name "
          "or value; returns how many.")
      .topic("The element")
      .property("Tag", &C::get_Tag, &C::put_Tag)
      .doc("The element's tag, with its namespace prefix.")
      .property("TagNsPrefix", &C::get_TagNsPrefix, &C::put_TagNsPrefix)
      .doc("The namespace prefix of the tag, without the colon; empty for none. Setting it empty removes it.")
      .property("TagUnprefixed", &C::get_TagUnprefixed, &C::put_TagUnprefixed)
      .doc("The tag without its namespace prefix. Setting it keeps the prefix.")
      .property("TagPath", &C::get_TagPath)
      .doc("The path from the root to this element, such as \"body|p[2]|b\"; empty for the root.")
      .property("Content", &C::get_Content, &C::put_Content)
      .doc("The element's text, with entities decoded; empty for none.")
      .property("ContentInt", &C::get_ContentInt, &C::put_ContentInt)
      .doc("The content read as a decimal integer; 0 when it is not one.")
      .property("Cdata", &C::get_Cdata, &C::put_Cdata)
      .doc("Whether the content is written as a CDATA section instead of escaped text.")
      .property("IsBase64", &C::get_IsBase64)
      .doc("Whether the content looks like Base64; false when there is none.")
      .property("NumAttributes", &C::get_NumAttributes)
      .doc("The number of the element's attributes.")
      .property("NumChildren", &C::get_NumChildren)
      .doc("The number of the element's child elements.")
      .property("TreeId", &C::get_TreeId)
      .doc("A number that tells this cursor's tree from all others.")
      .test("TagEquals", &C::TagEquals, {"tag"})
      .doc("Whether the tag, prefix included, is exactly `tag`.")
      .test("TagNsEquals", &C::TagNsEquals, {"prefix"})
      .doc("Whether the tag's namespace prefix is exactly `prefix`.")
      .test("TagUnpEquals", &C::TagUnpEquals, {"name"})
      .doc("Whether the tag without its prefix is exactly `name`.")
      .topic("Navigating")
      .object("FirstChild", &C::FirstChild)
      .doc("A cursor on the first child; null when there is none.")
      .status("FirstChild2", &C::FirstChild2)
      .doc("Moves to the first child; false, staying, when there is none.")
      .object("LastChild", &C::LastChild)
      .doc("A cursor on the last child; null when there is none.")
      .status("LastChild2", &C::LastChild2)
      .doc("Moves to the last child; false, staying, when there is none.")
      .object("NextSibling", &C::NextSibling)
      .doc("A cursor on the next sibling; null when there is none.")
      .status("NextSibling2", &C::NextSibling2)
      .doc("Moves to the next sibling; false, staying, when there is none.")
      .object("PreviousSibling", &C::PreviousSibling)
      .doc("A cursor on the previous sibling; null when there is none.")
      .status("PreviousSibling2", &C::PreviousSibling2)
      .doc("Moves to the previous sibling; false, staying, when there is none.")
      .object("GetParent", &C::GetParent)
      .doc("A cursor on the parent; null at the root.")
      .status("GetParent2", &C::GetParent2)
      .doc("Moves to the parent; false, staying, at the root.")
      .object("GetRoot", &C::GetRoot)
      .doc("A cursor on the root of the tree.")
      .none("GetRoot2", &C::GetRoot2)
      .doc("Moves to the root of the tree.")
      .object("GetChild", &C::GetChild, {"index"})
      .doc("A cursor on the child at `index`, from 0; null when there is none.")
      .status("GetChild2", &C::GetChild2, {"index"})
      .doc("Moves to the child at `index`, from 0; false, staying, when there is none.")
      .object("GetSelf", &C::GetSelf)
      .doc("A new cursor on this element.")
      .none("CopyRef", &C::CopyRef, {"other"})
      .doc("Moves this cursor to the element that `other` stands on.")
      .test("NextInTraversal2", &C::NextInTraversal2, {"state"})
      .doc(
          "Moves to the next element of the subtree, depth first, keeping its place in `state`, which starts "
          "empty; false, with `state` emptied, when the subtree is done.")
      .property("I", &C::get_I, &C::put_I)
      .doc("The number that `[i]` stands for in a path; 0 by default.")
      .property("J", &C::get_J, &C::put_J)
      .doc("The number that `[j]` stands for in a path; 0 by default.")
      .property("K", &C::get_K, &C::put_K)
      .doc("The number that `[k]` stands for in a path; 0 by default.")
      .topic("Finding by path")
      .object("FindChild", &C::FindChild, {"path"})
      .doc(
          "A cursor on the element that `path` leads to; null when it leads nowhere.\n"
          "@param path steps separated by '|': a tag, `tag[2]` or `tag[i]` (counted from 0), `[2]`, "
          "`{content}`, `..`, `++` and `--` for parent and siblings, and `/T/tag`, `/C/tag,pattern`, "
          "`/A/tag,name,pattern` for a search of the subtree; a text without '|' or '[' is a tag")
      .status("FindChild2", &C::FindChild2, {"path"})
      .doc(
          "Moves to the element that `path` leads to, as for `FindChild`; false, staying, when it leads "
          "nowhere.")
      .object("GetChildWithTag", &C::GetChildWithTag, {"path"})
      .doc("The same as `FindChild`.")
      .object("GetNthChildWithTag", &C::GetNthChildWithTag, {"path", "n"})
      .doc(
          "A cursor on child `n`, from 0, among those with the last tag of `path`, under the element that "
          "the rest leads to; null when there is none.")
      .status("GetNthChildWithTag2", &C::GetNthChildWithTag2, {"tag", "n"})
      .doc("Moves to child `n`, from 0, among the children tagged `tag`; false, staying, when there is none.")
      .object("GetChildExact", &C::GetChildExact, {"tag", "content"})
      .doc("A cursor on the first child with exactly this tag and content; null when there is none.")
      .object("GetChildWithContent", &C::GetChildWithContent, {"content"})
      .doc("A cursor on the first child whose content is exactly `content`; null when there is none.")
      .object("GetChildWithAttr", &C::GetChildWithAttr, {"path", "name", "valuePattern"})
      .doc(
          "A cursor on the first child with the last tag of `path` whose attribute `name` matches "
          "`valuePattern`, where '*' stands for any text; null when there is none.")
      .object("FindNextRecord", &C::FindNextRecord, {"path", "pattern"})
      .doc(
          "Of the element that `path` without its last tag leads to (this one when `path` has no '|') and "
          "its following siblings, a cursor on the first whose first child with that last tag has content "
          "matching `pattern` ('*' for any text); null when none has.")
      .count("TagIndex", &C::TagIndex, {"path"})
      .doc("The index among its siblings of the element that `path` leads to; -1 when it leads nowhere.")
      .text("QuorvanPath", &C::QuorvanPath, {"path"})
      .doc(
          "Follows the steps of `path` and runs its last part: \"*\" returns the content, \"(name)\" an "
          "attribute, and \"$\" moves this cursor there and returns \"\". Null when a step leads nowhere or "
          "the attribute is missing.")
      .topic("Reading children")
      .text("GetChildContent", &C::GetChildContent, {"path"})
      .doc("The content of the element that `path` leads to; null when it leads nowhere.")
      .status("GetChildContentSb", &C::GetChildContentSb, {"path", "builder"})
      .doc("Appends the content of the element that `path` leads to; false when it leads nowhere.")
      .text("GetChildContentByIndex", &C::GetChildContentByIndex, {"index"})
      .doc("The content of the child at `index`, from 0; null when there is none.")
      .count("GetChildIntValue", &C::GetChildIntValue, {"path"})
      .doc("The content of the element that `path` leads to, as a decimal integer; 0 when it leads nowhere.")
      .test("GetChildBoolValue", &C::GetChildBoolValue, {"path"})
      .doc("Whether the element that `path` leads to holds \"true\", in any case, or a number other than 0.")
      .text("GetChildTag", &C::GetChildTag, {"index"})
      .doc("The tag of the child at `index`, from 0; empty when there is none.")
      .text("GetChildTagByIndex", &C::GetChildTagByIndex, {"index"})
      .doc("The same as `GetChildTag`.")
      .text("GetChildAttrValue", &C::GetChildAttrValue, {"path", "name"})
      .doc("The value of attribute `name` of the element that `path` leads to; null when either is missing.")
      .count("NumChildrenAt", &C::NumChildrenAt, {"path"})
      .doc("The number of children of the element that `path` leads to; -1 when it leads nowhere.")
      .count("NumChildrenHavingTag", &C::NumChildrenHavingTag, {"path"})
      .doc(
          "The number of children with the last tag of `path`, under the element that the rest leads to; 0 "
          "when it leads nowhere.")
      .test("HasChildWithTag", &C::HasChildWithTag, {"path"})
      .doc("Whether a child with the last tag of `path` stands under the element that the rest leads to.")
      .test("HasChildWithContent", &C::HasChildWithContent, {"content"})
      .doc("Whether a child's content is exactly `content`.")
      .test("HasChildWithTagAndContent", &C::HasChildWithTagAndContent, {"path", "content"})
      .doc(
          "Whether a child with the last tag of `path`, under the element that the rest leads to, has "
          "exactly this content.")
      .test("ContentMatches", &C::ContentMatches, {"pattern", "caseSensitive"})
      .doc(
          "Whether the content matches `pattern`, where '*' stands for any text; false when there is no "
          "content.")
      .test("ChildContentMatches", &C::ChildContentMatches, {"path", "pattern", "caseSensitive"})
      .doc(
          "Whether the content of the element that `path` leads to matches `pattern`, where '*' stands for "
          "any text.")
      .text("TagContent", &C::TagContent, {"tag"})
      .doc(
          "The content of the first element of the subtree, breadth first, tagged `tag`; null when there is "
          "none.")
      .text("AccumulateTagContent", &C::AccumulateTagContent, {"tag", "skipTags"})
      .doc(
          "The contents of the subtree's elements tagged `tag` (all for \"\" or \"*\"), joined with white "
          "space collapsed to single blanks.\n"
          "@param skipTags tags, separated by '|', whose elements are not descended into")
      .topic("Searching the subtree")
      .object("SearchForTag", &C::SearchForTag, {"after", "tag"})
      .doc(
          "A cursor on the first element of the subtree, breadth first, tagged `tag`; null when there is "
          "none.\n"
          "@param after a cursor on an earlier find, to resume behind it, or null to start at the top")
      .status("SearchForTag2", &C::SearchForTag2, {"after", "tag"})
      .doc("Moves to what `SearchForTag` finds; false, staying, when nothing is found.")
      .object("SearchForContent", &C::SearchForContent, {"after", "tag", "pattern"})
      .doc(
          "A cursor on the first element of the subtree, breadth first, tagged `tag` whose content matches "
          "`pattern` ('*' for any text); null when there is none.\n"
          "@param after a cursor on an earlier find, to resume behind it, or null to start at the top")
      .status("SearchForContent2", &C::SearchForContent2, {"after", "tag", "pattern"})
      .doc("Moves to what `SearchForContent` finds; false, staying, when nothing is found.")
      .object("SearchAllForContent", &C::SearchAllForContent, {"after", "pattern"})
      .doc(
          "A cursor on the first element of the subtree, breadth first, of any tag whose content matches "
          "`pattern` ('*' for any text); null when there is none.\n"
          "@param after a cursor on an earlier find, to resume behind it, or null to start at the top")
      .status("SearchAllForContent2", &C::SearchAllForContent2, {"after", "pattern"})
      .doc("Moves to what `SearchAllForContent` finds; false, staying, when nothing is found.")
      .object("SearchForAttribute", &C::SearchForAttribute, {"after", "tag", "name", "valuePattern"})
      .doc(
          "A cursor on the first element of the subtree, breadth first, tagged `tag` (any for \"\" or \"*\") "
          "whose attribute `name` matches `valuePattern` ('*' for any text); null when there is none.\n"
          "@param after a cursor on an earlier find, to resume behind it, or null to start at the top")
      .status("SearchForAttribute2", &C::SearchForAttribute2, {"after", "tag", "name", "valuePattern"})
      .doc("Moves to what `SearchForAttribute` finds; false, staying, when nothing is found.")
      .topic("Attributes")
      .test("HasAttribute", &C::HasAttribute, {"name"})
      .doc("Whether the element has attribute `name`.")
      .test("HasAttrWithValue", &C::HasAttrWithValue, {"name", "value"})
      .doc("Whether attribute `name` has exactly this value.")
      .text("GetAttrValue", &C::GetAttrValue, {"name"})
      .doc("The value of attribute `name`; null when there is none.")
      .count("GetAttrValueInt", &C::GetAttrValueInt, {"name"})
      .doc("The value of attribute `name` as a decimal integer; 0 when there is none.")
      .text("GetAttributeName", &C::GetAttributeName, {"index"})
      .doc("The name of the attribute at `index`, from 0; empty when there is none.")
      .text("GetAttributeValue", &C::GetAttributeValue, {"index"})
      .doc("The value of the attribute at `index`, from 0; null when there is none.")
      .count("GetAttributeValueInt", &C::GetAttributeValueInt, {"index"})
      .doc("The value of the attribute at `index`, as a decimal integer; 0 when there is none.")
      .status("AddAttribute", &C::AddAttribute, {"name", "value"})
      .doc("Adds an attribute at the end, even when one of that name exists; true.")
      .status("AddAttributeInt", &C::AddAttributeInt, {"name", "value"})
      .doc("Adds an attribute holding the decimal number `value`; true.")
      .none("AddOrUpdateAttribute", &C::AddOrUpdateAttribute, {"name", "value"})
      .doc("Sets attribute `name`, adding it when it is missing.")
      .none("AddOrUpdateAttributeI", &C::AddOrUpdateAttributeI, {"name", "value"})
      .doc("Sets attribute `name` to the decimal number `value`, adding it when it is missing.")
      .status("UpdateAttribute", &C::UpdateAttribute, {"name", "value"})
      .doc("Sets attribute `name`, adding it when it is missing; true.")
      .status("UpdateAttributeInt", &C::UpdateAttributeInt, {"name", "value"})
      .doc(
          "Sets attribute `name` to the decimal number `value`, adding it when it is missing; false for an "
          "empty name.")
      .test("UpdateAttrAt", &C::UpdateAttrAt, {"path", "autoCreate", "name", "value"})
      .doc(
          "Sets attribute `name` of the element that `path` leads to, creating missing tags along it when "
          "`autoCreate` is on; false when it leads nowhere.")
      .none("AddToAttribute", &C::AddToAttribute, {"name", "amount"})
      .doc("Adds `amount` to the integer in attribute `name`, which is created as 0 when it is missing.")
      .status("RemoveAttribute", &C::RemoveAttribute, {"name"})
      .doc("Removes every attribute called `name`; true, even when there was none.")
      .status("RemoveAllAttributes", &C::RemoveAllAttributes)
      .doc("Removes all the element's attributes; true.")
      .count("PruneAttribute", &C::PruneAttribute, {"name"})
      .doc("Removes attribute `name` from every element of the subtree; returns how many had it.")
      .topic("Editing content")
      .status("AppendToContent", &C::AppendToContent, {"text"})
      .doc("Appends `text` to the content; true.")
      .none("AddToContent", &C::AddToContent, {"amount"})
      .doc("Adds `amount` to the integer content, which counts as 0 when it is not a number.")
      .none("AddToChildContent", &C::AddToChildContent, {"tag", "amount"})
      .doc(
          "Adds `amount` to the integer content of the first child tagged `tag`, which is added when "
          "missing.")
      .test("UpdateAt", &C::UpdateAt, {"path", "autoCreate", "content"})
      .doc(
          "Sets the content of the element that `path` leads to, creating missing tags along it when "
          "`autoCreate` is on; false when it leads nowhere.")
      .none("UpdateChildContent", &C::UpdateChildContent, {"path", "content"})
      .doc("Sets the content of the element that `path` leads to, creating missing tags along it.")
      .none("UpdateChildContentInt", &C::UpdateChildContentInt, {"path", "value"})
      .doc(
          "Sets the content of the element that `path` leads to, created if missing, to the decimal number "
          "`value`.")
      .topic("Adding children")
      .object("NewChild", &C::NewChild, {"path", "content"})
      .doc(
          "Appends a child with the last tag of `path` under the element that the rest leads to, creating "
          "missing tags along it, and returns a cursor on it; null when the path leads nowhere. Blanks in "
          "tags become '_'; a last step \"sibling,tag\" puts the child after the first child tagged "
          "`sibling`, and \"*,tag\" first.")
      .none("NewChild2", &C::NewChild2, {"path", "content"})
      .doc("Adds a child as `NewChild` does, and returns nothing.")
      .none("NewChildInt2", &C::NewChildInt2, {"path", "value"})
      .doc("Adds a child as `NewChild` does, holding the decimal number `value`.")
      .object("NewChildAfter", &C::NewChildAfter, {"index", "tag", "content"})
      .doc(
          "Inserts a child after the child at `index`, or at the end when `index` is the last or beyond, and "
          "returns a cursor on it.")
      .object("NewChildBefore", &C::NewChildBefore, {"index", "tag", "content"})
      .doc(
          "Inserts a child before the child at `index`, or at the end when `index` is beyond the last, and "
          "returns a cursor on it.")
      .object("FindOrAddNewChild", &C::FindOrAddNewChild, {"path"})
      .doc(
          "A cursor on the element that `path` leads to, as for `FindChild`, or on a new one that `NewChild` "
          "adds when there is none.")
      .none("Copy", &C::Copy, {"other"})
      .doc(
          "Gives this element the tag, content and attributes of the element that `other` stands on; "
          "children stay as they are.")
      .topic("Moving and removing")
      .status("AddChildTree", &C::AddChildTree, {"other"})
      .doc(
          "Moves the element that `other` stands on, with its subtree, to the end of this element's "
          "children; false when it is this element or one of its ancestors.")
      .none("InsertChildTreeBefore", &C::InsertChildTreeBefore, {"index", "other"})
      .doc(
          "Moves the element that `other` stands on, with its subtree, before the child at `index`; nothing "
          "happens for this element or an ancestor.")
      .none("InsertChildTreeAfter", &C::InsertChildTreeAfter, {"index", "other"})
      .doc(
          "Moves the element that `other` stands on, with its subtree, after the child at `index`; nothing "
          "happens for this element or an ancestor.")
      .none("RemoveChild", &C::RemoveChild, {"path"})
      .doc(
          "Removes every child with the last tag of `path` under the element that the rest leads to, or the "
          "one element that a path ending in an index leads to.")
      .none("RemoveChildByIndex", &C::RemoveChildByIndex, {"index"})
      .doc("Removes the child at `index`, from 0, if there is one.")
      .none("RemoveChildWithContent", &C::RemoveChildWithContent, {"content"})
      .doc("Removes every child whose content is exactly `content`.")
      .none("RemoveAllChildren", &C::RemoveAllChildren)
      .doc("Removes all children. A removed element on which a cursor stands lives on as a tree of its own.")
      .none("RemoveFromTree", &C::RemoveFromTree)
      .doc(
          "Takes this element, with its subtree, out of its tree and makes it the root of a tree of its own.")
      .count("PruneTag", &C::PruneTag, {"tag"})
      .doc(
          "Removes every element of the subtree tagged exactly `tag`, with its own subtree; returns how "
          "many. When this element has the tag, it is taken out of its tree instead, and 1 returned.")
      .object("ExtractChildByIndex", &C::ExtractChildByIndex, {"index"})
      .doc(
          "Takes the child at `index` out of the tree and returns a cursor on it, the root of its own tree; "
          "null when there is none.")
      .object("ExtractChildByName", &C::ExtractChildByName, {"path", "name", "valuePattern"})
      .doc(
          "Takes out of the tree the first child with the last tag of `path`, or with a `name`, the first "
          "element of the subtree with that tag whose attribute matches `valuePattern` ('*' for any text), "
          "and returns a cursor on it; null when there is none.")
      .status("SwapNode", &C::SwapNode, {"other"})
      .doc(
          "Exchanges tag, content and attributes with the element that `other` stands on; the children stay; "
          "true.")
      .status("SwapTree", &C::SwapTree, {"other"})
      .doc(
          "Exchanges tag, content, attributes and children with the element that `other` stands on; false "
          "when one lies inside the other.")
      .none("Scrub", &C::Scrub, {"directives"})
      .doc(
          "Cleans the whole subtree.\n"
          "@param directives the names, in any case and separated as you like, of ContentTrimEnds, "
          "ContentTrimInside, AttrTrimEnds, AttrTrimInside, RemoveCtrl, LowercaseAttrs and LowercaseTags")
      .topic("Sorting children")
      .property("SortCaseInsensitive", &C::get_SortCaseInsensitive, &C::put_SortCaseInsensitive)
      .doc("Whether the sorts compare texts without regard to case; false by default.")
      .none("SortByTag", &C::SortByTag, {"ascending"})
      .doc("Orders the children by tag; equal ones keep their order.")
      .none("SortByContent", &C::SortByContent, {"ascending"})
      .doc("Orders the children by content; equal ones keep their order.")
      .none("SortByAttribute", &C::SortByAttribute, {"name", "ascending"})
      .doc("Orders the children by the text of attribute `name`, empty where it is missing.")
      .none("SortByAttributeInt", &C::SortByAttributeInt, {"name", "ascending"})
      .doc("Orders the children by the number in attribute `name`.")
      .none("SortRecordsByContent", &C::SortRecordsByContent, {"recordTag", "ascending"})
      .doc("Orders the children by the content of the first child of each that is tagged `recordTag`.")
      .none("SortRecordsByContentInt", &C::SortRecordsByContentInt, {"recordTag", "ascending"})
      .doc("Orders the children by the number in the first child of each that is tagged `recordTag`.")
      .none("SortRecordsByAttribute", &C::SortRecordsByAttribute, {"recordTag", "name", "ascending"})
      .doc("Orders the children by attribute `name` of the first child of each that is tagged `recordTag`.")
      .topic("Encoded, compressed and binary content")
      .status("SetBinaryContent", &C::SetBinaryContent, {"bytes", "zip", "encrypt", "password"})
      .doc(
          "Stores `bytes` as Base64 content, deflated first when `zip` is on and then encrypted with "
          "`password` when `encrypt` is; false when a step fails, with the reason in `LastErrorText`. The "
          "encryption (AES-128-CBC keyed by the MD5 of the password) is weak, and kept for documents that "
          "use it.")
      .status("SetBinaryContentFromFile", &C::SetBinaryContentFromFile,
              {"path", "zip", "encrypt", "password"})
      .doc("Stores the bytes of the file at `path` as `SetBinaryContent` does; false when it cannot be read.")
      .bytes("GetBinaryContent", &C::GetBinaryContent, {"unzip", "decrypt", "password"})
      .doc(
          "The Base64 content decoded, then decrypted and inflated as asked; empty when there is no content, "
          "and an empty Buffer on failure, such as a wrong password.")
      .status("SaveBinaryContent", &C::SaveBinaryContent, {"path", "unzip", "decrypt", "password"})
      .doc(
          "Writes what `GetBinaryContent` returns to the file at `path`; false when decoding or writing "
          "fails.")
      .status("ZipContent", &C::ZipContent)
      .doc("Replaces the content by its deflated bytes in Base64, as CDATA; true when there is none.")
      .status("UnzipContent", &C::UnzipContent)
      .doc("Reverses `ZipContent`; false when the content is no deflated Base64.")
      .status("ZipTree", &C::ZipTree)
      .doc("Replaces the children by the compact XML of the subtree, deflated, as Base64 CDATA content.")
      .status("UnzipTree", &C::UnzipTree)
      .doc(
          "Reverses `ZipTree`, giving back content and children; false when the content does not unzip to "
          "XML.")
      .status("EncryptContent", &C::EncryptContent, {"password"})
      .doc(
          "Replaces the content by its encryption with `password`, in Base64, as `SetBinaryContent` does; "
          "true when there is none.")
      .status("DecryptContent", &C::DecryptContent, {"password"})
      .doc("Reverses `EncryptContent`; false when the content is no Base64 or the password is wrong.")
      .status("BEncodeContent", &C::BEncodeContent, {"charset", "bytes"})
      .doc(
          "Sets the content to `bytes` as one MIME encoded word in Base64 (RFC 2047 \"B\"), labelled with "
          "`charset`, \"utf-8\" when empty; false for no bytes, and for bytes that are not all text in the "
          "label (a name that no converter here knows is not checked), which the log names with the first "
          "byte that is none.")
      .status("QEncodeContent", &C::QEncodeContent, {"charset", "bytes"})
      .doc(
          "Sets the content to `bytes` as one MIME encoded word in quoted-printable (RFC 2047 \"Q\"), "
          "labelled with `charset`, \"utf-8\" when empty; false for no bytes, and for bytes that are not "
          "all text in the label, as for `BEncodeContent`.")
      .bytes("DecodeContent", &C::DecodeContent)
      .doc("The bytes of the content with its MIME encoded words decoded; its UTF-8 bytes when it has none.")
      .text("DecodeEntities", &C::DecodeEntities, {"text"})
      .doc("`text` with its HTML and XML entities, named and numeric, decoded.");
}

}  // namespace quorvan::js
