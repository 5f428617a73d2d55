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

  // The entries of a list, cut at the commas outside quotes, comments and angle brackets (and at such
  // semicolons too, where asked); blank ones left out.
  static std::vector<std::string_view> listEntries(std::string_view text, bool atSemicolons = false);

  // The mailboxes of a field as its readers take them: one for each entry between commas, the first that the
  // entry gives. An entry that is no single mailbox, such as two addresses with a blank or a ';' between
  // them, is one malformed mailbox to those readers, and the words after its first address name none.
  static std::vector<_qvEmailAddress> readFieldMailboxes(std::string_view text, LogBase& log);

  // Whether the text is a list of mailboxes, one between each pair of commas, as its reader of text takes it:
  // mailboxes with only blanks or a ';' between them are one malformed mailbox to that reader, which a list
  // written from the mailboxes would make a clean list of.
  static bool isCommaListOfMailboxes(std::string_view text, LogBase& log);

  // With only one mailbox to expect, its name may hold ',' and '@' without quotes.
  static std::optional<_qvEmailAddress> loadSingleEmailAddr(std::string_view text, LogBase& log);

  // The domain of a mailbox. Text without '@' is a domain already.
  static std::optional<std::string> getAddressDomain(std::string_view text, LogBase& log);

  // The address as the envelope writes it: a domain's labels that are not ASCII in lower case and then in
  // Punycode (RFC 3492) behind "xn--", the local part as it stands. Text without '@' is one label.
  static std::string asciiEnvelopeForm(std::string_view address);
  // Whether two addresses name one mailbox as the envelope writes them, in any case.
  static bool sameEnvelopeAddress(std::string_view a, std::string_view b);

  // The value of an address field, folded between its entries. One that cannot be written is left out.
  static std::string emitAsMimeField(std::span<const _qvEmailAddress> list, const EmitOptions& options,
                                     LogBase& log);
  std::optional<std::string> emitSingleAsMimeField(const EmitOptions& options, LogBase& log) const;

  // The mailbox as a caller is given it whole: the name, where there is one, between double quotes with its
  // quotes, backslashes and line breaks escaped (RFC 5322, section 3.2.4), so that nothing in it passes for
  // an address.
  std::string quotedText() const;

  static std::vector<std::string> collectAddresses(std::span<const _qvEmailAddress> list);

  // Replaces in the name too. True if anything changed.
  bool replaceInAddress(std::string_view find, std::string_view replacement);

  void addressToXml(TreeNode& parent) const;

  bool operator==(const _qvEmailAddress&) const = default;

  std::string m_friendlyName;  // May still hold encoded words, unless it is text.
  std::string m_address;
  // The name is text, as a setter gives it or a reader has decoded it: what reads as an encoded word in it
  // is text of the name, and goes into a word of its own.
  bool m_nameIsText = false;
  // Set by a setter that takes an address without a name (AddTo, FromAddress): what a merge puts in its
  // place must be an address alone too.
  bool m_addressAlone = false;
  // Read from a loaded Bcc field that the setters' reading cannot read whole: the list shows it as a looser
  // reading takes it, and no send takes it.
  bool m_fromUnreadBcc = false;
};

}  // namespace quorvan
