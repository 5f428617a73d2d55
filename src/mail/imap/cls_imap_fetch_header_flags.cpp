// Fetching a message's header as an e-mail, and a message's flags.
#include "core/log_base.h"
#include "mail/imap/cls_imap.h"
#include "mail/imap/imap_internal.h"
#include "mail/imap/imap_pseudo_fields.h"
#include "mail/imap/imap_summary.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "runtime/method_frame.h"

namespace quorvan {

using imap_internal::kHeaderItems;
using imap_internal::kInvalidSequence;
using imap_internal::logAskedFor;
using imap_internal::matches;

Ref<ClsEmail> ClsImap::FetchSingleHeader(uint32_t id, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "FetchSingleHeader", events};
  LogBase& log = call.log();
  logAskedFor(log, id, bUid);
  if (!checkSelected(log)) return call.fail();
  if (!bUid && id == 0) return call.fail(kInvalidSequence);
  SocketParams sp{call.monitor()};
  ImapMsgSummary summary;
  if (!fetchSummary(id, bUid, kHeaderItems, summary, sp, log)) return call.fail("fetchSummary failed.");
  // The parts are not needed past here, and go before the e-mail's fields are made.
  std::vector<ImapMsgPart>{}.swap(summary.parts);
  std::optional<std::string> signedDropped = removePseudoFields(summary.header);
  Ref<ClsEmail> email = ClsEmail::createFromMime(summary.header, Ref<SystemCerts>{&getSystemCerts()}, log);
  if (!email || !email->model()) return call.fail("Failed to load MIME");
  Email2& model = *email->model();
  if (signedDropped) model.setSignedFieldDropped(*signedDropped, log);
  setPseudoField(model, "qvx-imap-uid", std::to_string(summary.uid), log);
  setPseudoField(model, "qvx-imap-isUid", "YES", log);
  setFlagFields(model, summary.flags, log);
  setPseudoField(model, "qvx-imap-totalSize", std::to_string(summary.size), log);
  // A signature is no attachment to the reader.
  std::erase_if(summary.attachments, [](const ImapAttachment& a) { return a.filename.ends_with(".p7s"); });
  setAttachmentFields(model, summary.attachments, log);
  return call.finish(email);
}

std::optional<XString> ClsImap::FetchFlags(uint32_t id, bool bUid, ProgressEvent* events) {
  MethodFrame call{*this, "FetchFlags", events};
  logAskedFor(call.log(), id, bUid);
  if (!checkSelected(call.log())) return call.fail();
  if (!bUid && id == 0) return call.fail(kInvalidSequence);
  SocketParams sp{call.monitor()};
  std::optional<std::string> words;
  const auto each = [&](const FetchItems& fetched, size_t) {
    if (words || !matches(fetched, id, bUid)) return true;
    const std::optional<ImapValue> flags = fetched.find("FLAGS");
    if (!flags) return true;
    words = flagWords(*flags);
    return words.has_value();
  };
  if (!fetchResponses(std::to_string(id), bUid, "(UID FLAGS)", each, sp, call.log())) return call.fail();
  if (words) {
    ImapFlags joined;
    joined.setFromText(*words);
    return call.finish(std::optional<XString>{XString{joined.joined()}});
  }
  return call.fail("The server sent no flags for that message.");
}

bool ClsImap::RefetchMailFlags(ClsEmail& email, ProgressEvent* events) {
  MethodFrame call{*this, "RefetchMailFlags", events};
  LogBase& log = call.log();
  Email2* model = email.model();
  if (!model) return call.fail("The email object is empty.");
  const std::optional<MailIdentity> identity = addressOf(*model, log);
  if (!identity) return call.fail();
  if (!checkSelected(log)) return call.fail();
  SocketParams sp{call.monitor()};
  std::optional<std::string> words;
  const auto each = [&](const FetchItems& fetched, size_t) {
    if (words || !matches(fetched, identity->id, identity->isUid)) return true;
    const std::optional<ImapValue> flags = fetched.find("FLAGS");
    if (!flags) return true;
    words = flagWords(*flags);
    return words.has_value();
  };
  if (!fetchResponses(std::to_string(identity->id), identity->isUid, "(UID FLAGS)", each, sp, log))
    return call.fail();
  if (words) {
    ImapFlags joined;
    joined.setFromText(*words);
    setFlagFields(*model, joined, log);
    return call.finish(true);
  }
  return call.fail("The server sent no flags for that message.");
}

}  // namespace quorvan
