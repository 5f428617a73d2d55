#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mime/mime_field.h"

namespace quorvan {

struct _qvEmailAddress;

// A text that XML cannot carry as it is (control characters, line ends that a reader would change, bytes
// that are not UTF-8) goes as base64, and says so; the reader gives it back whole, or none when the base64
// is not exactly what the writer makes of some bytes, or the encoding has another name.
void appendXmlTextElement(TreeNode& parent, std::string_view tag, std::string_view text);
std::optional<std::string> readXmlTextElement(const TreeNode* element);
// The same for an element that holds an address alone: the blanks and line ends written around the text to
// lay out the document go, where one given by a character reference is text and stays.
std::optional<std::string> readXmlAddressElement(const TreeNode* element);
// The text of a field of addresses written as plain text, read as an address element is; one in an encoding
// is read as it stands.
std::string readXmlAddressText(const TreeNode& element);

// Within it the MIME loader reads the text that names no charset in `codePage`: 8-bit header text outside
// encoded words, and the body of each leaf that it reads as text under no label (no attachment, no charset
// from a label or an HTML META), whatever its transfer encoding. Text that is not all text in it is refused
// with a log line, and `refused` says so; the bytes of every part are kept as they came.
//
// Only the first load begun within it reads so, over the bytes that the scope's owner gave it: what else
// loads meanwhile (a check that reads a part again, a writer's own reading of what it wrote, already UTF-8)
// reads as it does outside, unless `readNextLoad` says that the next load is over such bytes too.
class UnlabelledTextScope {
public:
  explicit UnlabelledTextScope(int codePage);
  ~UnlabelledTextScope();
  UnlabelledTextScope(const UnlabelledTextScope&) = delete;
  UnlabelledTextScope& operator=(const UnlabelledTextScope&) = delete;
  // The code page in force in the load that reads so, none elsewhere.
  static int codePage();
  // The code page of the innermost scope, whether or not a load reads in it now.
  static int given();
  static void readNextLoad();

  // Held by each load over the whole of its reading.
  class Load {
  public:
    Load();
    ~Load();
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

  private:
    int m_outer;
  };
  // Notes that text read in it was not text in it, and why: the first reason is kept for the caller's log,
  // whatever log the reading had.
  static void refuse(std::string_view reason);
  bool refused() const;
  const std::string& reason() const;

private:
  int m_outerCodePage;
  int m_outerGiven;
  bool m_outerArmed;
  const UnlabelledTextScope* m_outer;
  // What `refuse` noted while this was the innermost scope.
  mutable bool m_refused = false;
  mutable std::string m_reason;
};

// The fields of one MIME entity or e-mail, in order. Names match in either case, and the first field wins.
class MimeHeader {
public:
  enum class Position { End, Front };

  struct ReplaceOptions {
    Position position = Position::End;  // Of a field that is new.
    bool allowEmpty = false;            // Otherwise a blank value removes the fields.
  };

  // What is known of the charset of a header's 8-bit bytes.
  struct CharsetClues {
    int knownCodePage = 0;
    std::string_view charset = {};
  };

  struct Selection {
    std::string_view omittedPrefix = {};
    bool contentFieldsOnly = false;
    // The charset by which the part's received 8-bit lines are judged (see
    // `MimeField::appendReceivedLine`), as `receivedLabel` gives it.
    ReceivedLabel received = {};
  };

  MimeHeader() = default;
  explicit MimeHeader(MimeControl control) : m_control{control} {}

  MimeControl control() const { return m_control; }
  int getHeaderCodePage() const { return m_codePage; }
  void setHeaderCodePage(int codePage) { m_codePage = codePage; }
  void setAllowHeaderFolding(bool allow) { m_allowHeaderFolding = allow; }

  // Looking up. Views and pointers last until the next change.

  std::span<const MimeField> fields() const { return m_fields; }
  size_t getNumFields() const { return m_fields.size(); }
  const MimeField* getFieldAt(size_t index) const;
  // The first field of the name, or the one that `occurrence` others of the name come before.
  const MimeField* findMimeField(std::string_view name, size_t occurrence = 0) const;

  std::optional<std::string_view> getMimeFieldUtf8(std::string_view name) const;
  std::optional<std::string_view> getFieldValueWithPrefix(std::string_view name,
                                                          std::string_view prefix) const;
  std::optional<std::string> getSubFieldUtf8(std::string_view name, std::string_view parameter) const;

  bool hasField(std::string_view name) const { return findMimeField(name) != nullptr; }
  bool hasFieldWithValue(std::string_view name, std::string_view value) const;
  bool hasFieldMatching(std::string_view name, std::string_view pattern, Case rule) const;

  // Changing. False means that the name was refused.

  bool addMimeField(std::string_view name, std::string_view value, Position position, LogBase& log);
  bool appendMimeField(std::string_view name, std::string_view value, LogBase& log);
  // A new field that stands above the field at `index` (at the end where there is none).
  bool insertMimeFieldAt(size_t index, std::string_view name, std::string_view value, LogBase& log);
  // A field of another header, as it stands there.
  void appendFieldCopy(const MimeField& field) { insert(field, Position::End); }
  // A field of another header, as it stands there, in place of the first of its name; later ones go.
  void replaceWithFieldCopy(const MimeField& field) { replaceWithField(field, {}); }

  // The first field of the name takes the value in its place, and later ones go.
  bool replaceMimeField(std::string_view name, std::string_view value, ReplaceOptions options, LogBase& log);
  bool replaceMimeFieldUtf8(std::string_view name, std::string_view value, LogBase& log);
  // The value of that one field alone, which keeps its place; false when there is none.
  bool replaceMimeFieldAt(std::string_view name, size_t occurrence, std::string_view value, LogBase& log);

  void removeMimeField(std::string_view name, bool all);
  void removeFieldAt(size_t index);
  void removeFieldsWithPrefix(std::string_view prefix);
  void removeEmptyFields();
  void keepContentFieldsOnly();
  // Puts `fields` in place of every field whose name begins with "Content-": where the first of those stood,
  // or after the others where there was none.
  void replaceContentFieldsWith(std::span<const MimeField> fields);
  void clearHeader();
  // Room for `more` fields beyond those held, so that adding many in a row does not grow the list again and
  // again.
  void reserveFields(size_t more) { m_fields.reserve(m_fields.size() + more); }

  // Joins the values of all fields of the name, with commas, in the first.
  void collapseMultiple(std::string_view name, LogBase& log);
  void moveFieldToEnd(std::string_view name);
  void replaceInFieldValues(std::string_view find, std::string_view replacement, LogBase& log);
  void setAllowEncodingAll(bool allow);

  void copyFieldsFrom(const MimeHeader& other);
  // As copyFieldsFrom, leaving the other without fields.
  void takeFieldsFrom(MimeHeader& other);
  void replaceFieldsFrom(const MimeHeader& other, LogBase& log);

  // Passes over the fields that describe the other's own content and journey.
  void addMissingFieldsFrom(const MimeHeader& other);

  // The boundary of the Content-Type. A multipart type without one is given one.
  std::optional<std::string> getAddBoundary(LogBase& log);

  // Replaces the fields and the code page. The text may go on into the body, and end its lines in any way.
  void loadMimeHeaderText(std::string_view text, CharsetClues clues, LogBase& log);
  // Whether the text last loaded held a Content-Type, Content-Transfer-Encoding or Content-Disposition
  // field more than once, where RFC 2045 and RFC 2183 allow one: readers differ on the one that counts (the
  // last Content-Type here, the first elsewhere), so such a part reads as other content to another reader.
  // So does a Content-Type that readers take two ways (see `readsTwoWays`), which this says too.
  bool repeatedContentField() const { return m_repeatedContentField; }
  // For a header that the load ended before a line that is no field (`Content-Type : x`, a blank before
  // the colon): whether the lines of `text`, the header's own and those after it up to the first empty line,
  // read as fields are read here, hold a content field more than once. A reader that takes those lines as
  // fields, as RFC 5322 allows of a blank before the colon, sees them so.
  void noteContentFieldsThrough(std::string_view text, CharsetClues clues);
  // The fields count as made here, not received: a reader that composes the header text (that of the XML
  // form) says so, and they are written as any set field is.
  void markFieldsMade() {
    for (MimeField& field : m_fields) field.m_asReceived = false;
  }
  // Such a field that stands as it came after all: the reader was given with it the bytes that it describes.
  void markFieldReceived(std::string_view name) {
    if (const auto found = locate(name); found != m_fields.end()) found->m_asReceived = true;
  }
  // The line, folds and all, that the first field of the name came as, while it stands as received and its
  // line is 7-bit text; nothing otherwise.
  std::optional<std::string> receivedFoldedLine(std::string_view name) const;
  // Reads `line` ("Name: value", folded or not) into the first field of the name, which then stands as
  // received, its line kept; false, the field as it was, where the line is no field of that name.
  bool rereadFieldLine(std::string_view name, std::string_view line, LogBase& log);
  // So does each field that `holdsText` names, given the 8-bit bytes that it came in where it was read
  // from them as the loader of the message's bytes reads them.
  template <typename HoldsText>
  void markFieldsReceivedWhere(HoldsText holdsText) {
    for (MimeField& field : m_fields)
      if (holdsText(field, field.m_lineIsBytes ? field.keptLine() : std::string_view{}))
        field.m_asReceived = true;
  }
  // So do the fields that were given in the 8-bit bytes that they came in, under the label that came with
  // them, which says nothing of those bytes while it stands (see `receivedLabel`), and those given in the
  // encoded words that they came in (see `MimeField::receivedWordedValue`).
  void markEightBitFieldsReceived() {
    for (MimeField& field : m_fields) {
      if (field.m_lineIsBytes) field.m_asReceived = true;
      field.m_asReceived = field.m_asReceived || field.receivedWordedValue(true).has_value();
    }
    m_charsetAsCame = getSubFieldUtf8("Content-Type", "charset");
  }

  // Writing. Code page 0 means the header's own.

  // Without a line end after the last field; none, after a log line, when a field holds a broken line.
  std::optional<std::string> getMimeHeader(Selection selection, int codePage, LogBase& log) const;
  // The `Selection::received` of a part with this header. Where the caller chose the charset that the part
  // is written in (`chosen`, by any charset setter, to any name, on a multipart too), that is the charset
  // that its received 8-bit fields are made in. Otherwise a multipart's label, one that names no charset,
  // or one that came with the header names none, whatever charset the part's text is written in, so that
  // its received 8-bit fields go as they came.
  ReceivedLabel receivedLabel(bool multipart, bool chosen) const;

  // With a line end, and unfolded if the header does not allow folding.
  std::optional<std::string> emitSingleField(std::string_view name, int codePage, LogBase& log) const;

  // The recipients that a model keeps beside its fields. The blind copies, which no field holds, follow the
  // fields. With `inPlaceOfFields` each list that is not empty stands in place of the first field of its
  // name, and the others of that name are left out: a list holds name and address apart where a field's text
  // could not, as an address that is all replace pattern.
  struct XmlRecipients {
    std::span<const _qvEmailAddress> to, cc, bcc;
    bool inPlaceOfFields = false;
  };
  void mimeHeaderToXml(TreeNode& parent, int codePage, const XmlRecipients& recipients, LogBase& log) const;
  void logMimeHeader(LogBase& log) const;

private:
  std::vector<MimeField>::iterator locate(std::string_view name);
  void insert(MimeField field, Position position);
  void replaceWithField(MimeField field, ReplaceOptions options);
  int codePageOrOwn(int codePage) const { return codePage != 0 ? codePage : m_codePage; }

  // The positions of the fields of the name, in order, as many as `each` takes: `each` returns false to stop.
  template <class Each>
  void forEachNamed(std::string_view name, Each each) const;
  void indexNames() const;
  void forgetNameIndex() {
    m_byName.clear();
    m_indexed = 0;
    m_scans = 0;
  }

  std::vector<MimeField> m_fields;
  // A header of many fields that is looked up again and again goes through the positions of its first
  // `m_indexed` fields in the order of their names, made once the lookups since the last change have read as
  // many fields as making it costs; the fields added at the end after it are read one by one until they are
  // as many. Any other change of the names or their order drops it.
  mutable std::vector<uint32_t> m_byName;
  mutable size_t m_indexed = 0;
  mutable uint32_t m_scans = 0;
  MimeControl m_control;
  int m_codePage = 0;
  // The charset that the Content-Type named as it came with 8-bit fields marked received, where the header
  // was composed.
  std::optional<std::string> m_charsetAsCame;
  bool m_allowHeaderFolding = true;
  bool m_repeatedContentField = false;
};

}  // namespace quorvan
