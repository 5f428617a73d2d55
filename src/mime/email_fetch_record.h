#pragma once

#include <string>
#include <string_view>

namespace quorvan {

class Email2;
class LogBase;

// What a fetch recorded of a message in its header: the UIDL that a POP3 fetch got it under, and a signed
// field that a fetch dropped from the server's text. A base of `Email2`, which these members read and write.
class EmailFetchRecord {
public:
  // The field that a fetch dropped from the server's text where a signature in the header covers it, empty
  // where none was: the signature already fails, and a send or append of the message refuses it. The fetch
  // records it in a control field of its own ("QVX-Signed-Field-Dropped"), which no send or append writes,
  // so that it stays with every copy of the message: its MIME, a file saved and loaded again, its XML form.
  std::string signedFieldDropped() const;
  void setSignedFieldDropped(std::string_view name, LogBase& log);
  static constexpr std::string_view kSignedFieldDropped = "QVX-Signed-Field-Dropped";
  // The UIDL of the POP3 fetch that made the message: the one the fetch got it under, kept by the e-mail
  // (and its copies) whatever fields are later added or removed. A message loaded from text has it from its
  // header (`uidlInHeader`). A message taken out of another has none.
  std::string pop3Uidl() const;
  // The UIDL that the header names, as a load of the message's text reads it: the fetch's control field of
  // its own (`kFetchUidl`, where `fetchUidlRecordAt` finds it) where an h= lists X-UIDL, so that an X-UIDL it
  // wrote would fail the signature, else the last X-UIDL field, each as its bytes stand; empty where there is
  // none. A message loaded from a server's text carries the UIDL that its own fields name.
  std::string uidlInHeader() const;
  // A loaded message whose header holds a POP3 fetch's record keeps its UIDL as a fetched one does, so that a
  // field added below the record later makes no other field its UIDL.
  void keepFetchRecord();
  // Whether the header no longer names the UIDL that the fetch got the message under (or, for a message
  // taken out of another, names one), so that its text, loaded again, would name another message (or none).
  bool fetchUidlLostInText() const;
  // Records in the header the UIDL that a POP3 fetch got the message under. The message's own X-UIDL fields
  // stay as they came where a signature covers them, and where an h= lists X-UIDL (which covers the last
  // such field, so one added too, also where it names more of them than came) the UIDL goes in a control
  // field (`kFetchUidl`), which no send writes, so that a send writes the signed fields. Otherwise it is set
  // as the X-UIDL below every field the message came with; below a DomainKey signature without h=, a send
  // leaves it out (`unsignedFetchUidlAt`), which the control field set right below it tells from an X-UIDL
  // that the message came with.
  void recordFetchUidl(std::string_view uidl, LogBase& log);
  static constexpr std::string_view kFetchUidl = "QVX-UIDL";
  // What `storingCopy` changes in a copy: the header names the UIDL that a fetched e-mail keeps, where it no
  // longer does (`fetchUidlLostInText`).
  void nameFetchUidlInText(LogBase& log);

private:
  Email2& self();
  const Email2& self() const;
};

}  // namespace quorvan
