#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/imap_fetch_items.h"

namespace quorvan {

class LogBase;

// The flags of one message, in the order they came, compared ignoring case. They are kept as their text,
// separated by single spaces, as the flags are kept in a text field.
class ImapFlags {
public:
  void addFlag(std::string_view word);
  void removeFlag(std::string_view word);
  bool hasFlag(std::string_view word) const;
  void clear() { m_text.clear(); }
  void setFromText(std::string_view text) { m_text.assign(text); }
  const std::string& joined() const { return m_text; }
  bool empty() const { return m_text.empty(); }

private:
  // Where the word stands that equals `word`, ignoring case.
  std::optional<std::pair<size_t, size_t>> findWord(std::string_view word) const;

  std::string m_text;
};

// One body part of a BODYSTRUCTURE, with the texts as the server sent them. What decides whether a part is an
// attachment is kept only in its `ImapAttachment`, so that a structure of many parts takes little beside
// them.
struct ImapMsgPart {
  std::string partNumber;  // "1", "2.1"; empty for a message's only body and for the outer multipart
  std::string type;        // "multipart" for a multipart
  std::string subtype;
  uint32_t size = 0;
};

struct ImapAttachment {
  std::string encoding;
  std::string partNumber;
  std::string filename;
  uint32_t size = 0;
};

// What is known of a message without downloading it.
struct ImapMsgSummary {
  uint32_t sequence = 0;
  uint32_t uid = 0;
  bool isUid = false;
  uint32_t size = 0;
  std::string header;
  std::string internalDate;
  ImapFlags flags;
  std::vector<ImapMsgPart> parts;  // in BODYSTRUCTURE order, each multipart before its descendants
  std::vector<ImapAttachment> attachments;

  const ImapMsgPart* findPartByNumber(std::string_view number) const;
  // The first part after the first that is text, or multipart/related or /alternative.
  const ImapMsgPart* findBodyTextPart() const;
  void logParts(LogBase& log) const;
};

// Fills the parts and attachments of `summary` from a BODYSTRUCTURE value (RFC 3501 section 7.4.2). Fails
// on a malformed structure or one nested deeper than the MIME loader reads a message, counted as it counts:
// `MimeMessage2::kMaxNesting` levels of parts within each message, and as deep a chain of the messages that
// message/rfc822 parts carry (`carriedMessageDepth`). `tooDeep` tells the second apart, a structure that
// holds to the grammar but goes deeper than any e-mail that the loader takes.
[[nodiscard]] bool parseBodyStructure(const ImapValue& body, ImapMsgSummary& summary, LogBase& log,
                                      bool* tooDeep = nullptr);

// The charset, transfer encoding and number (RFC 3501, section 6.4.5) of a part of a BODYSTRUCTURE whose
// parameters name a charset.
struct StructureLabel {
  std::string charset;
  std::string encoding;
  std::string section;
};
// The parts of a multipart's BODYSTRUCTURE whose parameters name a charset, in the order of the parts (a
// nested multipart's own label only where none of its parts names one, and never a UTF-16 or UTF-32 one),
// looked for through nested multiparts down to `maxDepth`, up to
// and including the first that names one other than us-ascii. A server gives us-ascii to a text part whose
// header names no charset (RFC 2045, section 5.2), so that only the part's own header tells such a label
// from one that the header names. The structure is one that `parseBodyStructure` reads.
std::vector<StructureLabel> charsetLabels(const ImapValue& body, LogBase& log, uint32_t maxDepth);

// Whether an ENVELOPE holds its ten fields, the six address lists each NIL or a list of addresses of four.
bool envelopeHolds(const ImapValue& envelope);

// The items of one FETCH response that a summary is made of, found in one pass over it: the first of each.
struct SummaryItems {
  uint32_t sequence = 0;
  std::optional<ImapValue> uid, size, flags, date, header, structure;
};
SummaryItems summaryItems(const FetchItems& items);

// The summary carried by the items of one FETCH response: UID, FLAGS, RFC822.SIZE, INTERNALDATE,
// BODYSTRUCTURE and BODY[HEADER], as many of them as the server sent, in any order.
[[nodiscard]] bool summaryFromItems(SummaryItems& items, ImapMsgSummary& summary, LogBase& log,
                                    bool* tooDeep = nullptr);
[[nodiscard]] bool summaryFromFetch(const FetchItems& items, ImapMsgSummary& summary, LogBase& log,
                                    bool* tooDeep = nullptr);

}  // namespace quorvan
