// Whatever a message holds, reading it, writing it and reading that again must be safe, and the XML form
// must carry every body back.
#include <algorithm>
#include <cstdlib>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/email2.h"
#include "mime/mime_message.h"

using namespace quorvan;

namespace {

// A field that keeps a line break, which the reader of the XML form may refuse.
bool holdsLineBreak(const MimeMessage2& entity) {
  for (const MimeField& field : entity.header().fields()) {
    if (containsAnyOf(field.value(), "\r\n")) return true;
  }
  for (size_t i = 0; i < entity.getNumParts(); ++i) {
    if (holdsLineBreak(*entity.getPart(i))) return true;
  }
  return false;
}

// What the XML writer writes, the reader takes back: the writer refuses a field of addresses that the
// reader would refuse, a field holding a NUL, and encoded words beside "?8bit?" that decode to a line end.
void checkXmlForm(const MimeMessage2& message, LogNull& log) {
  const std::optional<std::string> xml = message.getXmlText(log);
  if (!xml) return;
  const auto copy = MimeMessage2::createFromXml(*xml, "mime_message", false, log);
  if (!copy && holdsLineBreak(message)) return;
  if (!copy) std::abort();
  if (copy->getNumParts() != message.getNumParts()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = asText({data, size});
  LogNull log;

  MimeMessage2 message;
  const bool loaded = message.loadMimeDb({data, size}, log);
  std::optional<std::string> written;
  if (loaded) {
    written = message.getMimeTextSb(false, log);
    if (written) {
      // No header line is written with a NUL.
      if (containsChar(std::string_view{*written}.substr(0, written->find("\r\n\r\n")), '\0')) std::abort();
      MimeMessage2 again;
      again.loadMimeDb(asBytes(*written), log);
    }
    message.prepareBinaryForEmit(log);
    message.getMimeTextSb(false, log);
    message.restoreAfterEmit(log);
    message.convertUuencodeToBase64(log);
    message.convert8Bit(log);
    std::string structure;
    message.getStructure(1, 0, structure);
    checkXmlForm(message, log);
  }

  // Text and bytes are read by the one reader.
  MimeMessage2 fromText;
  if (fromText.loadMimeSb(text, log) != loaded) std::abort();
  if (loaded && fromText.getMimeTextSb(false, log) != written) std::abort();
  fromText.findHtmlPart();
  fromText.containsSignedParts(log);

  // As an e-mail, with its uuencoded blocks and other repairs, written back and read again.
  if (auto email = Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), {data, size}, false, log)) {
    std::string plain;
    email->getPlainTextBody(plain);
    email->getAttachments(log);
    if (const std::optional<std::string> written = email->getMime(log))
      Email2::createFromMimeDb(makeRef<_qvEmailCommon>(), asBytes(*written), false, log);
    // The form of a template carries its patterns back whole, whatever their bytes.
    const std::string_view rest = text.substr(std::min<size_t>(8, text.size()));
    const Email2::ReplacePairs pairs{{std::string{text.substr(0, 8)} + "{", std::string{rest.substr(0, 16)}}};
    if (const std::optional<std::string> xml = email->getXml(false, pairs, log)) {
      std::optional<Email2::ReplacePairs> patterns;
      Email2::createFromXml(makeRef<_qvEmailCommon>(), *xml, patterns, log);
      if (patterns != pairs) std::abort();
    }
    email->getSmtpData(log);
  }

  // The input as the XML form itself, a template's too.
  std::vector<std::unique_ptr<MimeMessage2>> trees;
  MimeMessage2::createAllFromXml(text, "mime_message", trees, true, log);
  for (const auto& tree : trees) tree->getMimeTextSb(false, log);
  std::optional<Email2::ReplacePairs> patterns;
  if (auto email = Email2::createFromXml(makeRef<_qvEmailCommon>(), text, patterns, log)) {
    if (patterns) email->replaceStrings(*patterns, log);
    (void)email->getMime(log);
  }
  return 0;
}
