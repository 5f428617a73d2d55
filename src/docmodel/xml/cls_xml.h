#pragma once

#include "docmodel/path_indexes.h"
#include "docmodel/xml/tree_node.h"
#include "runtime/cls_base.h"

namespace quorvan {

class ClsBinData;
class ClsStringBuilder;
struct SortKey;

// Guards every tree that a ClsXml stands on, and where each of them stands. Elements move between trees,
// taking their handles along, so a lock for each tree could change under a thread that waits for it. This
// lock is taken after an object's own, and never held while parsing or using files.
class XmlTreeLock : CritSecExitor {
public:
  XmlTreeLock();
};

// The class Xml: a cursor on one element of a tree that any number of cursors share. Most ways to find an
// element come in pairs: X gives a new cursor, and X2 moves this one. For the syntax of a path, see XmlPath.
class ClsXml final : public ClsBase {
public:
  using Text = std::string_view;
  using MaybeText = std::optional<std::string>;

  // On the root of a new tree, which is called "unnamed".
  ClsXml();
  explicit ClsXml(TreeNode& node);
  ~ClsXml() override;

  size_t getMemoryUsage() const override { return m_memoryUsage; }

  // For the library's own use: no method frame, and a log only where there is something to say.

  // The element itself, for all that is not offered here. Hold an XmlTreeLock unless the tree is private.
  TreeNode& node() const { return **m_node; }
  Ref<ClsXml> createFromTn(TreeNode* node) const;

  // Parses the text, whatever it looks like, and moves to the new root. This never fails.
  void loadXml(Text text, bool autoTrim = true);
  [[nodiscard]] bool loadXmlFile(Text path, bool autoTrim, LogBase& log);
  // A document given as bytes, read as `loadXmlFile` reads a file's, under the charset that its carrier
  // names if any (see convertXmlToUtf8). Bytes that are not whole text fail and change nothing.
  [[nodiscard]] bool loadXmlBytes(DataBuffer bytes, bool autoTrim, std::string_view carrierCharset,
                                  LogBase& log);
  // A text, or a short one without '<' that ends in ".xml" naming a file; the log is the caller's.
  [[nodiscard]] bool loadTextOrFile(Text textOrPath, bool autoTrim, LogBase& log);
  std::string getXml(bool compact) const;
  std::string getXmlNoDecl() const;

  // In the declared encoding.
  std::optional<DataBuffer> getXmlBytes(LogBase& log) const;
  [[nodiscard]] bool saveXml(Text path, LogBase& log) const;

  // Stands where the other stands, with its switches.
  void takeTree(const ClsXml& other);
  bool getChild2(int index);
  bool getParent2();
  bool findChild2(Text path);
  MaybeText quorvanPath(Text path, LogBase& log);

  Ref<ClsXml> getChild(int index) const;
  Ref<ClsXml> findChild(Text path) const;
  Ref<ClsXml> getChildWithContent(Text content) const;
  Ref<ClsXml> getChildWithAttr(Text path, Text name, Text valuePattern) const;
  Ref<ClsXml> getNthChildWithTag(Text path, int n) const;
  Ref<ClsXml> searchForTag(const ClsXml* after, Text tag) const;
  Ref<ClsXml> searchForAttribute(const ClsXml* after, Text tag, Text name, Case nameRule,
                                 Text valuePattern) const;
  std::vector<Ref<ClsXml>> findSignatures(LogBase& log) const;

  bool tagEquals(Text tag) const;
  bool tagMatches(Text tag, Case rule = Case::Sensitive) const;
  bool contentEquals(Text content) const;
  MaybeText getAttrValue(Text name) const;
  int getAttrValueInt(Text name) const;
  bool hasAttrWithValue(Text name, Text value) const;
  bool hasChildWithTag(Text tag) const;
  int numChildrenHavingTag(Text path) const;
  MaybeText getChildContentUtf8(Text path) const;
  MaybeText getChildContentByIndex(int index) const;
  int getChildIntValue(Text path) const;
  bool getChildBoolValue(Text path) const;
  std::optional<DataBuffer> getChildContentBase64(Text path) const;
  std::optional<DataBuffer> getChildContentQp(Text path) const;
  std::string getChildTag(int index) const;
  MaybeText getChildAttrValue(Text path, Text name) const;
  std::string accumulateTagContent(Text tag, Text skipTags = {}) const;

  // The stored content of the first child with the tag, which is wiped from the tree.
  MaybeText takeChildContent(Text tag);

  // The decoded contents of the whole subtree. An element with src="ext" holds an index into `external`
  // instead.
  DataBuffer accumulateBase64Content(std::span<const DataBuffer> external = {}) const;

  void addAttribute(Text name, Text value);
  void updateAttribute(Text name, Text value);
  void removeAttribute(Text name);
  bool updateAttrAt(Text path, bool autoCreate, Text name, Text value);
  bool updateChildContent(Text path, Text content);
  Ref<ClsXml> newChild(Text path, Text content = {});
  bool appendNewChild2(Text path, Text content = {});
  bool appendNewChildBase64(Text path, ByteView bytes);
  bool appendNewChildQp(Text path, ByteView bytes);

  // Moves the other's element under this one. A negative index appends.
  bool addChildTree(int index, ClsXml& other);
  void removeAllChildren();
  void removeChildrenWithTag(Text tag);
  void sortChildren(const SortKey& key, bool ascending);

  std::optional<DataBuffer> getBinaryContent(bool unzip, bool decrypt, Text password, LogBase& log) const;
  [[nodiscard]] bool setBinaryContent(ByteView bytes, bool zip, bool encrypt, Text password, LogBase& log);

  // Properties of the cursor

  int get_I() const { return indexes().i; }
  int get_J() const { return indexes().j; }
  int get_K() const { return indexes().k; }
  void put_I(int index);
  void put_J(int index);
  void put_K(int index);
  bool get_EmitXmlDecl() const { return m_emitXmlDecl; }
  void put_EmitXmlDecl(bool emit) { m_emitXmlDecl = emit; }
  bool get_SortCaseInsensitive() const { return m_sortCaseInsensitive; }
  void put_SortCaseInsensitive(bool insensitive) { m_sortCaseInsensitive = insensitive; }

  // Properties of the element

  std::string get_Tag() const;
  void put_Tag(Text tag);
  std::string get_TagNsPrefix() const;
  void put_TagNsPrefix(Text prefix);
  std::string get_TagUnprefixed() const;
  void put_TagUnprefixed(Text name);
  std::string get_TagPath() const;
  std::string get_Content() const;
  void put_Content(Text content);
  int get_ContentInt() const;
  void put_ContentInt(int value);
  bool get_Cdata() const;
  void put_Cdata(bool cdata);
  bool get_IsBase64() const;
  int get_NumAttributes() const;
  int get_NumChildren() const;

  // Properties of the tree

  std::string get_DocType() const;
  void put_DocType(Text docType);
  bool get_EmitBom() const;
  void put_EmitBom(bool emit);
  bool get_EmitCompact() const;
  void put_EmitCompact(bool compact);
  std::string get_Encoding() const;
  void put_Encoding(Text charset);
  bool get_Standalone() const;
  void put_Standalone(bool standalone);
  int get_TreeId() const;

  // Loading and saving

  bool LoadXml(Text textOrPath);
  bool LoadXml2(Text textOrPath, bool autoTrim);
  bool LoadXmlFile(Text path);
  bool LoadXmlFile2(Text path, bool autoTrim);
  bool LoadSb(ClsStringBuilder& builder, bool autoTrim);
  bool LoadBd(ClsBinData& data, bool autoTrim);
  std::string GetXml();
  bool GetXmlSb(ClsStringBuilder& builder);
  bool GetXmlBd(ClsBinData& data);
  bool SaveXml(Text path);
  void Clear();

  // Navigation

  Ref<ClsXml> FirstChild();
  bool FirstChild2();
  Ref<ClsXml> LastChild();
  bool LastChild2();
  Ref<ClsXml> NextSibling();
  bool NextSibling2();
  Ref<ClsXml> PreviousSibling();
  bool PreviousSibling2();
  Ref<ClsXml> GetParent();
  bool GetParent2();
  Ref<ClsXml> GetRoot();
  void GetRoot2();
  Ref<ClsXml> GetChild(int index);
  bool GetChild2(int index);
  Ref<ClsXml> FindChild(Text path);
  bool FindChild2(Text path);
  Ref<ClsXml> GetNthChildWithTag(Text path, int n);
  bool GetNthChildWithTag2(Text tag, int n);
  Ref<ClsXml> GetSelf();
  void CopyRef(ClsXml& other);
  Ref<ClsXml> GetChildWithTag(Text path);
  Ref<ClsXml> GetChildExact(Text tag, Text content);
  Ref<ClsXml> GetChildWithContent(Text content);
  Ref<ClsXml> GetChildWithAttr(Text path, Text name, Text valuePattern);
  Ref<ClsXml> FindNextRecord(Text path, Text pattern);
  bool NextInTraversal2(ClsStringBuilder& state);
  MaybeText QuorvanPath(Text path);

  // Searching the subtree breadth-first, from its top or from behind `after`

  Ref<ClsXml> SearchForTag(ClsXml* after, Text tag);
  bool SearchForTag2(ClsXml* after, Text tag);
  Ref<ClsXml> SearchForContent(ClsXml* after, Text tag, Text pattern);
  bool SearchForContent2(ClsXml* after, Text tag, Text pattern);
  Ref<ClsXml> SearchAllForContent(ClsXml* after, Text pattern);
  bool SearchAllForContent2(ClsXml* after, Text pattern);
  Ref<ClsXml> SearchForAttribute(ClsXml* after, Text tag, Text name, Text valuePattern);
  bool SearchForAttribute2(ClsXml* after, Text tag, Text name, Text valuePattern);

  // Queries

  bool TagEquals(Text tag);
  bool TagNsEquals(Text prefix);
  bool TagUnpEquals(Text name);
  int TagIndex(Text path);
  MaybeText TagContent(Text tag);
  std::string AccumulateTagContent(Text tag, Text skipTags);
  bool ContentMatches(Text pattern, bool caseSensitive);
  bool ChildContentMatches(Text path, Text pattern, bool caseSensitive);
  bool HasChildWithContent(Text content);
  bool HasChildWithTag(Text path);
  bool HasChildWithTagAndContent(Text path, Text content);
  int NumChildrenHavingTag(Text path);
  int NumChildrenAt(Text path);
  MaybeText GetChildContent(Text path);
  bool GetChildContentSb(Text path, ClsStringBuilder& builder);
  MaybeText GetChildContentByIndex(int index);
  int GetChildIntValue(Text path);
  bool GetChildBoolValue(Text path);
  std::string GetChildTag(int index);
  std::string GetChildTagByIndex(int index);

  // Attributes

  bool HasAttribute(Text name);
  bool HasAttrWithValue(Text name, Text value);
  MaybeText GetAttrValue(Text name);
  int GetAttrValueInt(Text name);
  MaybeText GetChildAttrValue(Text path, Text name);
  std::string GetAttributeName(int index);
  MaybeText GetAttributeValue(int index);
  int GetAttributeValueInt(int index);
  bool AddAttribute(Text name, Text value);
  bool AddAttributeInt(Text name, int value);
  void AddOrUpdateAttribute(Text name, Text value);
  void AddOrUpdateAttributeI(Text name, int value);
  bool UpdateAttribute(Text name, Text value);
  bool UpdateAttributeInt(Text name, int value);
  bool UpdateAttrAt(Text path, bool autoCreate, Text name, Text value);
  void AddToAttribute(Text name, int amount);
  bool RemoveAttribute(Text name);
  bool RemoveAllAttributes();
  int PruneAttribute(Text name);

  // Editing contents and children

  bool AppendToContent(Text text);
  void AddToContent(int amount);
  void AddToChildContent(Text tag, int amount);
  bool UpdateAt(Text path, bool autoCreate, Text content);
  void UpdateChildContent(Text path, Text content);
  void UpdateChildContentInt(Text path, int value);
  Ref<ClsXml> NewChild(Text path, Text content);
  void NewChild2(Text path, Text content);
  void NewChildInt2(Text path, int value);
  Ref<ClsXml> NewChildAfter(int index, Text tag, Text content);
  Ref<ClsXml> NewChildBefore(int index, Text tag, Text content);
  Ref<ClsXml> FindOrAddNewChild(Text path);
  void Copy(ClsXml& other);
  void AddStyleSheet(Text instruction);
  int RemoveStyleSheet(Text name, Text value);

  // Moving, removing and ordering subtrees

  bool AddChildTree(ClsXml& other);
  void InsertChildTreeBefore(int index, ClsXml& other);
  void InsertChildTreeAfter(int index, ClsXml& other);
  void RemoveChild(Text path);
  void RemoveChildByIndex(int index);
  void RemoveChildWithContent(Text content);
  void RemoveAllChildren();
  void RemoveFromTree();
  int PruneTag(Text tag);
  Ref<ClsXml> ExtractChildByIndex(int index);
  Ref<ClsXml> ExtractChildByName(Text path, Text name, Text valuePattern);
  bool SwapNode(ClsXml& other);
  bool SwapTree(ClsXml& other);
  void Scrub(Text directives);
  void SortByTag(bool ascending);
  void SortByContent(bool ascending);
  void SortByAttribute(Text name, bool ascending);
  void SortByAttributeInt(Text name, bool ascending);
  void SortRecordsByContent(Text recordTag, bool ascending);
  void SortRecordsByContentInt(Text recordTag, bool ascending);
  void SortRecordsByAttribute(Text recordTag, Text name, bool ascending);

  // Encoded, encrypted, compressed and binary content

  bool BEncodeContent(Text charset, ByteView bytes);
  bool QEncodeContent(Text charset, ByteView bytes);
  DataBuffer DecodeContent();
  std::string DecodeEntities(Text text);
  bool EncryptContent(Text password);
  bool DecryptContent(Text password);
  bool ZipContent();
  bool UnzipContent();
  bool ZipTree();
  bool UnzipTree();
  std::optional<DataBuffer> GetBinaryContent(bool unzip, bool decrypt, Text password);
  bool SaveBinaryContent(Text path, bool unzip, bool decrypt, Text password);
  bool SetBinaryContent(ByteView bytes, bool zip, bool encrypt, Text password);
  bool SetBinaryContentFromFile(Text path, bool zip, bool encrypt, Text password);

private:
  PathIndexes indexes() const;

  // The caller of each of these holds the tree lock.
  bool moveTo(TreeNode* node);
  TreeNode* walk(Text path, bool create = false) const;
  TreeNode* findNthChild(Text path, int n, LogBase& log) const;
  size_t countChildren(Text path, LogBase& log) const;
  TreeNode* search(const ClsXml* after, const std::function<bool(const TreeNode&)>& test) const;
  TreeNode* appendNewChild(Text path, Text content, LogBase& log);
  TreeNode* insertNewChildAt(int index, Text tag, Text content);
  bool stepInTraversal(std::string& state, LogBase& log);

  std::optional<TreeNodeRef>
      m_node;  // Empty only during destruction, which must let go of it under the lock.
  PathIndexes m_indexes;
  std::atomic<bool> m_emitXmlDecl = true;
  std::atomic<bool> m_sortCaseInsensitive = false;
  std::atomic<size_t> m_memoryUsage = 0;
};

}  // namespace quorvan
