#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

class Email2;
class ImapFlags;
class LogBase;
struct ImapAttachment;
struct ImapMsgSummary;

// The "qvx-imap-" fields that an e-mail fetched from a server carries: its number, flags, size, internal date
// and the attachments left on the server. The server never writes them: any "qvx-" or "qvz-" field in its
// text is dropped before ours are added.

// Removes the fields whose names begin with "qvx-" or "qvz-" from the top-level header of `mime`. Gives the
// name of the first of them that a signature in the header covers (as `signedControlField` judges it), whose
// removal leaves the signature failing; none where no such field was removed.
std::optional<std::string> removePseudoFields(std::string& mime);

// Values lose CR and LF, so that no value can add a field.
void setPseudoField(Email2& email, std::string_view name, std::string_view value, LogBase& log);
void setFlagFields(Email2& email, const ImapFlags& flags, LogBase& log);
void setAttachmentFields(Email2& email, const std::vector<ImapAttachment>& attachments, LogBase& log);

// The header of a summary, with the fields after its last line, as a message of a header bundle.
std::string headerWithPseudoFields(ImapMsgSummary& summary);

// The message that "qvx-imap-uid" and "qvx-imap-isUid" name.
struct MailIdentity {
  uint32_t id = 0;
  bool isUid = true;
};
std::optional<MailIdentity> mailIdentity(const Email2& email, LogBase& log);

}  // namespace quorvan
