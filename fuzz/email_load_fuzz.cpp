// An e-mail or a bundle from outside, as EML or in the XML form, must load, write and load again safely.
#include "core/log_base.h"
#include "files/io/io_params.h"
#include "files/io/memory_output.h"
#include "mime/cls_email.h"
#include "mime/cls_email_bundle.h"
#include "mime/email2.h"

using namespace quorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input{data, size};
  const XString text{asText(input)};

  Ref<ClsEmail> email = makeRef<ClsEmail>();
  if (email->SetFromMimeBytes(input)) {
    email->GetMime();
    email->GetXml();
    email->GetPlainTextBody();
    email->GetHtmlBody();
    email->get_Body();
    email->HasPlainTextBody();
    email->HasHtmlBody();
    email->GetMbPlainTextBody("iso-8859-1");
    email->GetMbHtmlBody("windows-1252");
    email->GetAlternativeBodyByContentType("text/calendar");
    for (int i = 0; i < email->get_NumAlternatives(); ++i) {
      email->GetAlternativeBody(i);
      email->GetAltHeaderField(i, "Content-Type");
    }
    email->GetNumPartsOfType("image/png", false, true);
    email->GetNthTextPartOfType(1, "text/plain", false, false);
    for (int i = 0; i < email->get_NumAttachments(); ++i) {
      email->GetAttachmentFilename(i);
      email->GetAttachmentData(i);
    }
    for (int i = 0; i < email->get_NumRelatedItems(); ++i) email->GetRelatedData(i);
    for (int i = 0; i < email->get_NumHeaderFields(); ++i) email->GetHeaderFieldValue(i);
    email->get_LocalDateStr();
    email->GetDt();
    LogNull quiet;
    email->SetReplacePattern("e", "\xc3\xa9");
    if (auto merged = email->cloneWithReplacements(false, quiet)) (void)merged->getMime(quiet);
    // What the mail client asks before it sends: attached messages are read again for the check.
    (void)email->whyUnsendable();
    (void)email->getReversePath();
    (void)email->getAllRecipients(quiet);
    if (auto reply = email->CreateReply()) reply->GetMime();
    if (auto forward = email->CreateForward()) forward->GetMime();
    // The digests, and a change of type that reads a body again as a multipart or rewrites a charset label.
    for (int i = 0; i < email->get_NumDigests() && i < 4; ++i) (void)email->GetDigest(i);
    email->SetAttachmentCharset(0, "utf-8");
    email->AddHeaderField("Content-Type", "multipart/digest; boundary=\"zz\"");
    email->GetMime();
    email->RemoveHeaderField("Content-Type");
    email->GetMime();
  }
  if (email->SetFromXmlText(text)) {
    if (auto xml = email->GetXml()) email->SetFromXmlText(*xml);
  }

  // The model's own readers: reports, the MHT copy, SMTP DATA written in pieces, and uuencoded text.
  LogNull log;
  if (auto model = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), input, false, log)) {
    (void)model->getDeliveryStatusText(log);
    (void)model->getDeliveryStatusField("Status", log);
    (void)model->getDsnFinalRecipients(log);
    std::string html;
    (void)model->getHtmlBody(html);
    if (auto copy = model->cloneToMht2(html, log)) (void)copy->getMime(log);
    std::string data;
    OutputString output{data};
    _qvIoParams io;
    (void)model->writeSmtpData(output, io, log);
  }
  if (auto plain = Email2::createEmail(log)) {
    if (Email2::setBodyWithUuencodedParts(input, *plain, log)) (void)plain->getMime(log);
  }

  Ref<ClsEmailBundle> bundle = makeRef<ClsEmailBundle>();
  bundle->LoadXmlString(text);
  bundle->SortByDate(true);
  bundle->SortByRecipient(false);
  bundle->GetXml();
  bundle->addMime(std::string{text.view()});
  bundle->FindByHeader("Subject", "x");
  bundle->GetUidls();
  return 0;
}
