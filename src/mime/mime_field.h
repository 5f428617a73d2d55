#pragma once

#include <string>
#include <string_view>

#include "core/ascii.h"

namespace quorvan {

class LogBase;
class TreeNode;

// Whether the fields of the name, beside the address lists, name mailboxes: receipts (RFC 8098), the resent
// sender (RFC 5322, section 3.6.6) and the replies of a list. They are kept as text, and written and merged
// mailbox by mailbox.
bool isMailboxTextField(std::string_view name);

// What kind of message a header belongs to.
struct MimeControl {
  bool m_httpMode = false;   // Values are neither folded nor taken apart.
  bool m_emailMode = false;  // Address fields are written address by address.
};

// One field of a header. The value is kept decoded, in UTF-8; a code page matters only when it is written.
// Whatever it holds, the written field has no line break other than a fold.
class MimeField {
public:
  enum class Kind { Unstructured, AttributeList, AddressList };

  // Both refuse a name that is empty or holds a line break or ':', and then change nothing.
  bool mfSetContents(std::string_view name, std::string_view value, MimeControl control, LogBase& log);
  bool mfSetContentsSb(std::string_view unfoldedLine, MimeControl control, LogBase& log);

  const std::string& name() const { return m_mfName; }
  const std::string& value() const { return m_value; }
  Kind kind() const { return m_fieldKind; }
  bool isNamed(std::string_view name) const { return equalsIgnoreCase(m_mfName, name); }

  bool allowsFolding() const { return m_allowFolding; }
  bool allowsEncoding() const { return m_allowEncoding; }
  void setAllowFolding(bool allow) { m_allowFolding = allow; }
  void setAllowEncoding(bool allow) { m_allowEncoding = allow; }

  // "name: value" without a line end, and the value alone.
  std::string emitMfEncoded(int codePage, MimeControl control, LogBase& log) const;
  std::string emitMfEncodedValue(int codePage, MimeControl control, LogBase& log) const;

  void mimeFieldToXml(TreeNode& parent, int codePage, MimeControl control, LogBase& log) const;

private:
  void setMfPostProcess(MimeControl control, LogBase& log);

  std::string m_mfName;
  std::string m_value;
  Kind m_fieldKind = Kind::Unstructured;
  bool m_allowFolding = true;
  bool m_allowEncoding = true;
};

}  // namespace quorvan
