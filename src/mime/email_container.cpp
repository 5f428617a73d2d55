/*
 * Turns a stored message into e-mail objects on demand, moving one way from text to object. A
 * header-only e-mail may be made first and is cached. The first request for the whole message
 * parses the text, keeps the result and discards the text, the blind copies and the cached header
 * e-mail. From then on both getters return that one object.
 */
#include "mime/email_container.h"

#include <algorithm>

#include "core/log_base.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "pki/x509/system_certs.h"

namespace quorvan {
namespace {

// Where the header ends: the first blank line, in any of the line ends that mail programs write.
size_t headerEnd(std::string_view mime) {
  size_t end = std::string_view::npos;
  // The earliest match wins, whichever form it has: in "A: 1\r\n\r\nhi\n\n" the forms match at 4,
  // 5 and 10, and 4 is returned.
  for (const std::string_view blank : {"\r\n\r\n", "\r\n\r\r\n", "\n\r\n", "\n\n"}) {
    const size_t at = mime.find(blank);
    if (at != std::string_view::npos && at < end) end = at;
  }
  return end;
}

}  // namespace

_clsEmailContainer::_clsEmailContainer(std::string mime, std::vector<_qvEmailAddress> bcc, Origin origin,
                                       bool asEmailLoads)
    : m_mime{std::move(mime)}, m_bcc{std::move(bcc)}, m_origin{origin}, m_asEmailLoads{asEmailLoads} {}

_clsEmailContainer::_clsEmailContainer(Ref<ClsEmail> email) : m_email{std::move(email)} {}

_clsEmailContainer::~_clsEmailContainer() = default;

void _clsEmailContainer::applyBccRecipients(ClsEmail& email, LogBase& log) const {
  Email2* model = email.model();
  if (!model) return;
  // The MIME of a message that was read with a Bcc field names those blind copies already.
  for (const _qvEmailAddress& address : m_bcc) {
    // Only addresses are compared, without case, so a copy already present keeps the name it has
    // there.
    const bool named = std::ranges::any_of(model->bcc(), [&](const _qvEmailAddress& held) {
      return equalsIgnoreCase(held.m_address, address.m_address);
    });
    if (!named) (void)model->addBcc(address.m_friendlyName, address.m_address, log);
  }
}

Ref<ClsEmail> _clsEmailContainer::emailOfText(const Ref<SystemCerts>& certs, LogBase& log) const {
  Ref<ClsEmail> email = m_asEmailLoads ? ClsEmail::loadedFromMime(asBytes(m_mime), certs, log)
                                       : ClsEmail::createFromMime(m_mime, certs, log);
  // A stored message that cannot be parsed still gives an object, as it always has.
  if (!email) email = makeRef<ClsEmail>();
  applyBccRecipients(*email, log);
  applyUidl(*email);
  if (m_origin == Origin::Received && email->model())
    email->model()->removeHeaderField("QVX-FileDistList", log);
  return email;
}

void _clsEmailContainer::keepUidlOf(const Email2& email) {
  if (const _qvEmailCommon* common = email.common()) {
    m_fetchUidl = common->m_fetchUidl;
    m_namesNoUidl = common->m_namesNoUidl;
  }
}

// Overwrites both values even when `keepUidlOf` was never called, and runs only as an e-mail is
// made: a UIDL kept later does not reach one that exists.
void _clsEmailContainer::applyUidl(ClsEmail& email) const {
  Email2* model = email.model();
  _qvEmailCommon* common = model ? model->common() : nullptr;
  if (!common) return;
  common->m_fetchUidl = m_fetchUidl;
  common->m_namesNoUidl = m_namesNoUidl;
}

Ref<ClsEmail> _clsEmailContainer::getFromEmailContainer(const Ref<SystemCerts>& certs, LogBase& log) {
  // This check must come first, since the text is gone after the first parse.
  if (m_email) return m_email;
  m_email = emailOfText(certs, log);
  m_mime.clear();
  m_mime.shrink_to_fit();
  m_bcc.clear();
  m_header = nullptr;
  return m_email;
}

Ref<ClsEmail> _clsEmailContainer::getHeaderEmail(const Ref<SystemCerts>& certs, LogBase& log) {
  if (m_email) return m_email;
  if (m_header) return m_header;
  const size_t end = headerEnd(m_mime);
  // Without a blank line the header cannot be told from the body, so the whole message is parsed
  // and becomes the entry's own e-mail.
  if (end == std::string_view::npos) return getFromEmailContainer(certs, log);
  LogNull quiet{log};
  std::string header = m_mime.substr(0, end);
  // The cut took the blank line away; the parser gets one back, as CRLF whatever the text used.
  header += "\r\n\r\n";
  m_header = ClsEmail::createFromMime(header, certs, quiet);
  if (!m_header) m_header = makeRef<ClsEmail>();
  applyBccRecipients(*m_header, quiet);
  applyUidl(*m_header);
  return m_header;
}

}  // namespace quorvan
