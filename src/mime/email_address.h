#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mime/word_encoding.h"

namespace quorvan {

class LogBase;
class TreeNode;

// One mailbox. The parsers are tolerant, so odd text gives odd entries; but an address never holds a line
// break, and a comment is never taken for one.
struct _qvEmailAddress {
  struct EmitOptions {
    WordEncoding encoding;
    bool quoteSpecials = true;
    bool encode8bitNames = true;
  };

  static std::vector<_qvEmailAddress> parseEmailAddressList(std::string_view text, LogBase& log);

  // Whether the text names a group (RFC 5322, section 3.4), which a list of mailboxes cannot write again.
  static bool holdsGroup(std::string_view text);

  // The text of an address field cut at its groups: the mailboxes before, between and after them, and each
  // group's name and members. Text without a group is one piece of mailboxes.
  struct ListPiece {
    std::string_view groupName;
    std::string_view members;
    bool isGroup = false;
  };
  static std::vector<ListPiece> splitAtGroups(std::string_view text);
  // Such text written again piece by piece: each group's name as a phrase, and its members, like the
  // mailboxes between groups, as `emitAsMimeField` writes a list.
  static std::string emitGroupsAsMimeField(std::string_view text, const EmitOptions& options, LogBase& log);

  // Whether the text is a list of mailboxes, one between each pair of commas, as its reader of text takes it:
  // mailboxes with only blanks or a ';' between them are one malformed mailbox to that reader, which a list
  // written from the mailboxes would make a clean list of.
  static bool isCommaListOfMailboxes(std::string_view text, LogBase& log);

  // With only one mailbox to expect, its name may hold ',' and '@' without quotes.
  static std::optional<_qvEmailAddress> loadSingleEmailAddr(std::string_view text, LogBase& log);

  // The domain of a mailbox. Text without '@' is a domain already.
  static std::optional<std::string> getAddressDomain(std::string_view text, LogBase& log);

  // The value of an address field, folded between its entries. One that cannot be written is left out.
  static std::string emitAsMimeField(std::span<const _qvEmailAddress> list, const EmitOptions& options,
                                     LogBase& log);
  std::optional<std::string> emitSingleAsMimeField(const EmitOptions& options, LogBase& log) const;

  static std::vector<std::string> collectAddresses(std::span<const _qvEmailAddress> list);

  // Replaces in the name too. True if anything changed.
  bool replaceInAddress(std::string_view find, std::string_view replacement);

  void addressToXml(TreeNode& parent) const;

  bool operator==(const _qvEmailAddress&) const = default;

  std::string m_friendlyName;  // May still hold encoded words.
  std::string m_address;
};

}  // namespace quorvan
