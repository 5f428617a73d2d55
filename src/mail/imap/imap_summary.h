#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/imap_fetch_items.h"

namespace quorvan {

class LogBase;

// The flags of one message, in the order they came, compared ignoring case.
class ImapFlags {
public:
  void addFlag(std::string_view word);
  void removeFlag(std::string_view word);
  bool hasFlag(std::string_view word) const;
  void clear() { m_words.clear(); }
  // Split at single spaces, as the flags are kept in a text field.
  void setFromText(std::string_view text);
  void setFromWords(std::vector<std::string> words) { m_words = std::move(words); }
  std::string joined() const;
  bool empty() const { return m_words.empty(); }

private:
  std::vector<std::string> m_words;
};

// One body part of a BODYSTRUCTURE, with the texts as the server sent them.
struct ImapMsgPart {
  std::string partNumber;  // "1", "2.1"; empty for a message's only body and for the outer multipart
  std::string type;        // "multipart" for a multipart
  std::string subtype;
  std::string disposition;
  std::string filenameExact;  // from the disposition's parameters only
  std::string filename;       // from the disposition, else from the "name" parameter
  std::string encoding;
  uint32_t size = 0;
  bool isAttachment = false;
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
// on a malformed structure or one nested more than 40 levels deep.
[[nodiscard]] bool parseBodyStructure(const ImapValue& body, ImapMsgSummary& summary, LogBase& log);

// The summary carried by the items of one FETCH response: UID, FLAGS, RFC822.SIZE, INTERNALDATE,
// BODYSTRUCTURE and BODY[HEADER], as many of them as the server sent, in any order.
[[nodiscard]] bool summaryFromFetch(const FetchItems& items, ImapMsgSummary& summary, LogBase& log);

}  // namespace quorvan
