// What a fetch recorded of a message in its header: its POP3 UIDL, and a signed field that it dropped.
#include "mime/email_fetch_record.h"

#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/email2.h"
#include "mime/header_signed_body.h"

namespace quorvan {

Email2& EmailFetchRecord::self() {
  return static_cast<Email2&>(*this);
}

const Email2& EmailFetchRecord::self() const {
  return static_cast<const Email2&>(*this);
}

std::string EmailFetchRecord::signedFieldDropped() const {
  return self().getHeaderField(kSignedFieldDropped).value_or("");
}

void EmailFetchRecord::setSignedFieldDropped(std::string_view name, LogBase& log) {
  (void)self().setHeaderField(kSignedFieldDropped, name, log);
}

std::string EmailFetchRecord::pop3Uidl() const {
  const _qvEmailCommon* common = self().common();
  if (common && !common->m_fetchUidl.empty()) return common->m_fetchUidl;
  if (common && common->m_namesNoUidl) return {};
  return uidlInHeader();
}

bool EmailFetchRecord::fetchUidlLostInText() const {
  const _qvEmailCommon* common = self().common();
  if (!common) return false;
  if (!common->m_fetchUidl.empty()) return trimmed(uidlInHeader()) != common->m_fetchUidl;
  return common->m_namesNoUidl && !trimmed(uidlInHeader()).empty();
}

void EmailFetchRecord::recordFetchUidl(std::string_view uidl, LogBase& log) {
  Email2& email = self();
  const MimeHeader& header = email.header();
  if (trimmed(uidlInHeader()) == uidl) return;
  const HeaderSignatureCover cover{header};
  if (cover.lists("X-UIDL")) {
    (void)email.setHeaderField(kFetchUidl, uidl, log);
    return;
  }
  if (cover.coversOneNamed("X-UIDL"))
    (void)email.addHeaderField("X-UIDL", uidl, log);
  else
    (void)email.setHeaderField("X-UIDL", uidl, log);
  const std::span<const MimeField> fields = header.fields();
  if (!fields.empty() && fields.back().isNamed("X-UIDL") && coversFetchUidlAt(header, fields.size() - 1))
    (void)email.setHeaderField(kFetchUidl, uidl, log);
}

void EmailFetchRecord::nameFetchUidlInText(LogBase& log) {
  // The text names the UIDL that the e-mail keeps, as the fetch would have written it into the header as
  // it stands now: a signature that still lists X-UIDL keeps its signed field and the record goes in the
  // control field; with none, the X-UIDL itself names it, and no control field is left over. A message that
  // no fetch got (one attached to another, which names no UIDL) keeps its fields as they are.
  const _qvEmailCommon* common = self().common();
  if (!common || common->m_fetchUidl.empty() || !fetchUidlLostInText()) return;
  LogNull quiet{log};
  const std::string uidl = common->m_fetchUidl;
  (void)self().removeHeaderField(kFetchUidl, quiet);
  recordFetchUidl(uidl, quiet);
}

void EmailFetchRecord::keepFetchRecord() {
  const Email2& email = self();
  _qvEmailCommon* common = email.common();
  if (!common || !common->m_fetchUidl.empty() || common->m_namesNoUidl) return;
  if (const std::optional<size_t> record = fetchUidlRecordAt(email.currentHeader()))
    common->m_fetchUidl = trimmed(email.currentHeader().fields()[*record].value());
}

std::string EmailFetchRecord::uidlInHeader() const {
  // The UIDL is kept as the server gave its bytes, never read as an encoded word.
  // Where an h= lists X-UIDL, the fetch keeps the server's UIDL in a control field of its own, below every
  // field but the control fields, where its stored text keeps it too (a fetched e-mail keeps its UIDL itself,
  // and its stored text writes the record below a field added since); one that stands elsewhere was written
  // by the sender and names nothing.
  const MimeHeader& header = self().currentHeader();
  const std::span<const MimeField> fields = header.fields();
  if (const std::optional<size_t> record = fetchUidlRecordAt(header))
    return std::string{fields[*record].value()};
  // A message whose own signed X-UIDL the fetch kept has the server's below it.
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
    if (field->isNamed("X-UIDL")) return std::string{field->value()};
  }
  return {};
}

}  // namespace quorvan
