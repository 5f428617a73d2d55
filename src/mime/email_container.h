#pragma once

#include <string>
#include <vector>

#include "core/ref_counted_object.h"
#include "mime/email_address.h"

namespace quorvan {

class ClsEmail;
class Email2;
class LogBase;
class SystemCerts;

// One message of a bundle. It stays MIME text until its e-mail is asked for, and is parsed once: first its
// header alone, for searching and sorting, and then the whole of it. Blind copies, which MIME text does not
// carry, are kept beside the text and given back to every e-mail made from it, and so is the UIDL that a
// fetch got the message under (or that it names none), which its text names only while the header keeps it.
class _clsEmailContainer {
public:
  // A message that was received may not name a local file for the mail client to read when it is sent on,
  // so its QVX-FileDistList goes; the application's own messages keep theirs.
  enum class Origin { Own, Received };
  // `asEmailLoads`: the MIME is read as an e-mail's own load from MIME reads it, with every repair of that
  // load (see `ClsEmail::loadedFromMime`).
  _clsEmailContainer(std::string mime, std::vector<_qvEmailAddress> bcc, Origin origin,
                     bool asEmailLoads = false);
  explicit _clsEmailContainer(Ref<ClsEmail> email);
  ~_clsEmailContainer();

  // Keeps the UIDL of the e-mail whose MIME the entry holds, as its fetch gave it.
  void keepUidlOf(const Email2& email);

  // The entry's own e-mail, shared with it: changes through it are changes to the bundle.
  Ref<ClsEmail> getFromEmailContainer(const Ref<SystemCerts>& certs, LogBase& log);

  // The whole e-mail once there is one, and otherwise one made of the header alone.
  Ref<ClsEmail> getHeaderEmail(const Ref<SystemCerts>& certs, LogBase& log);

private:
  void applyBccRecipients(ClsEmail& email, LogBase& log) const;
  Ref<ClsEmail> emailOfText(const Ref<SystemCerts>& certs, LogBase& log) const;
  void applyUidl(ClsEmail& email) const;

  std::string m_mime;
  std::vector<_qvEmailAddress> m_bcc;
  Ref<ClsEmail> m_email;
  Ref<ClsEmail> m_header;
  Origin m_origin = Origin::Own;
  bool m_asEmailLoads = false;
  std::string m_fetchUidl;
  bool m_namesNoUidl = false;
};

}  // namespace quorvan
