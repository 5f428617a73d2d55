/*
 * Turns a file, a MIME text or an e-mail object into one `Email2`, runs `BounceCheck` over it and
 * stores type, address and data for the getters. The public methods open the call frame, and all
 * of them end in `examineEmail`, the one place that writes the answer.
 */
#include "mail/smtppop/cls_bounce.h"

#include "files/fs/file_sys.h"
#include "mail/smtppop/bounce_check.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/mime_text.h"
#include "runtime/method_frame.h"

namespace quorvan {

XString ClsBounce::get_BounceAddress() {
  CritSecExitor lock{*this};
  return m_bounceAddress;
}

XString ClsBounce::get_BounceData() {
  CritSecExitor lock{*this};
  return m_bounceData;
}

// Success means that the e-mail was examined, whatever type came out. A null e-mail fails before
// anything is stored, so the getters keep the previous answer.
bool ClsBounce::examineEmail(Email2* email, LogBase& log) {
  if (!email) return log.fail("Email is empty");
  std::string address, data;
  BounceCheck check{*email, log};
  const int type = check.checkEmail(address, data);
  m_bounceType = type;
  log.logDataLong("BounceType", type);
  log.logData("BounceAddress", address);
  log.logData("BounceTypeDescrip", BounceCheck::bounceTypeDescription(type));
  // The moves come last because the logging above still reads `address`.
  m_bounceAddress = std::move(address);
  m_bounceData = std::move(data);
  return true;
}

bool ClsBounce::examineText(std::string_view text, LogBase& log) {
  const auto email = Email2::createFromMimeText(makeRef<_qvEmailCommon>(), text, true, log);
  return examineEmail(email.get(), log);
}

bool ClsBounce::ExamineEml(const XString& path) {
  MethodFrame call{*this, "ExamineEml"};
  const auto bytes = FileSys::readEntireFile(path, call.log());
  return call.finish(bytes && examineText(bytes->text(), call.log()));
}

bool ClsBounce::ExamineMime(const XString& mimeText) {
  MethodFrame call{*this, "ExamineMime"};
  // When `mimeTextToLoad` yields nothing, the text is examined as given.
  const std::string bytes =
      mimeTextToLoad(mimeText.view(), call.log()).value_or(std::string{mimeText.view()});
  return call.finish(examineText(bytes, call.log()));
}

bool ClsBounce::ExamineEmail(ClsEmail& email) {
  MethodFrame call{*this, "ExamineEmail"};
  return call.finish(examineEmail(email.model(), call.log()));
}

bool ClsBounce::ExamineEmail2(Email2& email) {
  MethodFrame call{*this, "ExamineEmail"};
  return call.finish(examineEmail(&email, call.log()));
}

}  // namespace quorvan
