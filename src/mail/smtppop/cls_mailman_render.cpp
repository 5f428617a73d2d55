#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <unordered_map>

#include "basics/cls_bin_data.h"
#include "basics/cls_string_builder.h"
#include "core/ascii.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "crypto/hash/hash.h"
#include "mail/smtppop/cls_mailman.h"
#include "mail/smtppop/dkim.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/header_signed_body.h"
#include "mime/mime_field.h"
#include "mime/mime_parser.h"
#include "mime/mime_text.h"
#include "mime/signed_bytes.h"
#include "pki/x509/system_certs.h"
#include "runtime/method_frame.h"
#include "text/convert/charset.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {

namespace {

// A written field's name as a signature's list names it: in lower case, without the blanks around it.
std::string writtenFieldName(std::string_view field) {
  return toLowerAscii(trimmed(getBefore(field, ":")));
}

// A written field's value: what follows the ':' of its name, with its folds and line end.
std::string_view writtenFieldValue(std::string_view field) {
  const size_t colon = field.find(':');
  return colon == std::string_view::npos ? std::string_view{} : field.substr(colon + 1);
}

// How a signature reads the header fields it covers: as written (DKIM and DomainKey simple), relaxed (DKIM,
// RFC 6376, section 3.4.2) or without blanks (DomainKey nofws, RFC 4870, section 3.4.2).
enum class FieldForm : uint8_t { AsWritten, Relaxed, NoFws };
constexpr size_t kFieldForms = 3;

}  // namespace

bool writeForData(Email2& email, std::string& out, bool headerOnly, LogBase& log) {
  const HeaderSignedWriteScope writing;
  const Email2::EmitOptions options{
      .excludedFieldPrefix = "QVX-", .headerOnly = headerOnly, .framesForData = true};
  return email.assembleMimeBody(out, options, log);
}

std::optional<std::string> signedTextChanged(std::string_view was, std::string_view is) {
  const TextPieces old = MimeParser::splitHeaderLines(was);
  const TextPieces now = MimeParser::splitHeaderLines(is);
  // The body first, read as each signature reads it: a merge into it can make the writer write the fields
  // that describe it otherwise as well. Each canonical form is made once, however many signatures read it.
  const auto bodyOf = [](std::string_view message) {
    const size_t end = message.find("\r\n\r\n");
    return end == std::string_view::npos ? std::string_view{} : message.substr(end + 4);
  };
  const std::string_view wasBody = bodyOf(was);
  const std::string_view isBody = bodyOf(is);
  std::optional<std::pair<std::string, std::string>> relaxedBodies;
  const auto simple = [](std::string_view body) {
    return body.substr(0, body.size() - MimeParser::countTrailingEmptyLines(body));
  };
  for (const std::string_view field : old) {
    const std::string name = writtenFieldName(field);
    const bool dkim = name == "dkim-signature";
    if (!dkim && name != "domainkey-signature") continue;
    // A DomainKey signature covers the whole body; DKIM's c= names the body's canonicalization after its
    // '/' (simple where none is named), and l= how much of the canonical body is signed.
    const std::string_view value = writtenFieldValue(field);
    bool relaxed = false;
    size_t length = std::string_view::npos;
    if (dkim) {
      const std::string canon = signed_bytes::dkimTag(value, "c").value_or("simple/simple");
      const size_t slash = canon.find('/');
      relaxed = slash != std::string::npos && equalsIgnoreCase(trimmed(canon.substr(slash + 1)), "relaxed");
      if (signed_bytes::countsNoBody(value)) {
        length = 0;
      } else if (const auto l = signed_bytes::dkimTag(value, "l")) {
        const std::string_view digits = trimmed(*l);
        size_t limit = 0;
        const std::from_chars_result read =
            std::from_chars(digits.data(), digits.data() + digits.size(), limit);
        if (read.ec == std::errc{} && limit > 0) length = limit;
      }
    }
    if (relaxed && !relaxedBodies)
      relaxedBodies.emplace(MimeParser::canonRelaxedBody(wasBody), MimeParser::canonRelaxedBody(isBody));
    const std::string_view before = relaxed ? std::string_view{relaxedBodies->first} : simple(wasBody);
    const std::string_view after = relaxed ? std::string_view{relaxedBodies->second} : simple(isBody);
    if (before.substr(0, length) != after.substr(0, length)) return "body";
  }

  // Where the fields of each name stand, top to bottom. One pass over each header, however many fields.
  using Named = std::unordered_map<std::string, std::vector<size_t>>;
  const auto byName = [](const TextPieces& fields) {
    Named named;
    for (size_t at = 0; at < fields.size(); ++at) named[writtenFieldName(fields[at])].push_back(at);
    return named;
  };
  const Named oldNamed = byName(old);
  const Named nowNamed = byName(now);
  const std::vector<size_t> none;
  const auto named = [&](const Named& in, const std::string& name) -> const std::vector<size_t>& {
    const auto found = in.find(name);
    return found == in.end() ? none : found->second;
  };
  // The written name of the field at `at` of `old`, or else at `at2` of `now`.
  const auto nameOf = [&](size_t at, size_t at2) {
    return std::string{trimmed(getBefore(at < old.size() ? old[at] : now[at2], ":"))};
  };
  // Whether the field at `inOld` of `old` and the one at `inNow` of `now` read alike as a signature whose
  // header form is `form` reads them; one that only one writing holds reads otherwise.
  const auto readAlike = [&](size_t inOld, size_t inNow, FieldForm form) {
    if (inOld >= old.size() || inNow >= now.size()) return false;
    const std::string_view a = old[inOld];
    const std::string_view b = now[inNow];
    if (a == b) return true;
    switch (form) {
      case FieldForm::Relaxed: return canonHeaderField(a, true) == canonHeaderField(b, true);
      case FieldForm::NoFws: return domainKeyField(a, true) == domainKeyField(b, true);
      case FieldForm::AsWritten: break;
    }
    return false;
  };
  // The written name of a field of `name` that reads otherwise in the two writings, under `form`, among the
  // last `count` of that name, counted from the bottom, as a DKIM list covers a name that it lists `count`
  // times (RFC 6376, section 5.4.2); a field that only one writing holds among them counts too.
  const auto changedAmongLast = [&](const std::string& name, size_t count,
                                    FieldForm form) -> std::optional<std::string> {
    const std::vector<size_t>& a = named(oldNamed, name);
    const std::vector<size_t>& b = named(nowNamed, name);
    for (size_t i = 0; i < count && (i < a.size() || i < b.size()); ++i) {
      const size_t inOld = i < a.size() ? a[a.size() - 1 - i] : old.size();
      const size_t inNow = i < b.size() ? b[b.size() - 1 - i] : now.size();
      if (!readAlike(inOld, inNow, form)) return nameOf(inOld, inNow);
    }
    return std::nullopt;
  };
  constexpr size_t kEvery = std::numeric_limits<size_t>::max();

  // Every signature covers its own field: a DKIM signature its field with b= emptied, a DomainKey signature
  // its own line. These are judged as written.
  for (const std::string name : {"dkim-signature", "domainkey-signature"}) {
    if (auto changed = changedAmongLast(name, kEvery, FieldForm::AsWritten)) return changed;
  }
  // How many fields of each name, from the bottom, some signature's list covers in each header form, in the
  // order first listed: a DKIM list as many as it lists the name, a DomainKey list every one. A field that
  // signatures of several forms cover must read alike in each. And for each form the topmost DomainKey
  // signature without h=, which covers every field below it (RFC 4870, section 3.3), so all that those
  // lower down in that form cover. Each name, form and field is then judged once, however many signatures
  // list it. A form that is not known is judged as written, which reads alike only where every form does.
  struct Covered {
    std::string name;
    FieldForm form;
    size_t count;
  };
  std::vector<Covered> covered;
  std::unordered_map<std::string, size_t> coveredAt;
  // Where it stands, and its rank among its name, by form.
  std::array<std::optional<std::pair<size_t, size_t>>, kFieldForms> domainKeyAbove;
  size_t domainKeys = 0;
  for (size_t at = 0; at < old.size(); ++at) {
    const std::string name = writtenFieldName(old[at]);
    const bool dkim = name == "dkim-signature";
    if (!dkim && name != "domainkey-signature") continue;
    const std::string_view value = writtenFieldValue(old[at]);
    // DKIM's c= names the header's form before its '/' (simple where none is named); a DomainKey's c= names
    // one form for both (simple where none is named).
    const std::string canon = signed_bytes::dkimTag(value, "c").value_or("simple");
    const std::string_view headerCanon = trimmed(dkim ? getBefore(canon, "/") : std::string_view{canon});
    FieldForm form = FieldForm::AsWritten;
    if (dkim && equalsIgnoreCase(headerCanon, "relaxed")) form = FieldForm::Relaxed;
    if (!dkim && equalsIgnoreCase(headerCanon, "nofws")) form = FieldForm::NoFws;
    if (const std::optional<std::string> list = signed_bytes::dkimTag(value, "h")) {
      std::unordered_map<std::string, size_t> listed;
      for (const std::string_view piece : split(*list, ':')) {
        std::string listedName = toLowerAscii(trimmed(piece));
        if (listedName.empty()) continue;
        const size_t count = dkim ? ++listed[listedName] : kEvery;
        std::string key = listedName + ':' + static_cast<char>('0' + static_cast<int>(form));
        const auto [known, fresh] = coveredAt.try_emplace(std::move(key), covered.size());
        if (fresh)
          covered.push_back({std::move(listedName), form, count});
        else
          covered[known->second].count = std::max(covered[known->second].count, count);
      }
    } else if (!dkim && !domainKeyAbove[static_cast<size_t>(form)]) {
      domainKeyAbove[static_cast<size_t>(form)].emplace(at, domainKeys);
    }
    if (!dkim) ++domainKeys;
  }
  for (const Covered& entry : covered) {
    if (auto changed = changedAmongLast(entry.name, entry.count, entry.form)) return changed;
  }
  for (size_t form = 0; form < kFieldForms; ++form) {
    if (!domainKeyAbove[form]) continue;
    // The fields below that signature and below the same one in the other writing (which reads alike, as
    // judged above) read alike in its form and in the same order.
    const auto [at, rank] = *domainKeyAbove[form];
    const size_t same = named(nowNamed, "domainkey-signature")[rank];
    for (size_t i = 1; at + i < old.size() || same + i < now.size(); ++i) {
      const size_t inOld = std::min(at + i, old.size());
      const size_t inNow = std::min(same + i, now.size());
      if (!readAlike(inOld, inNow, static_cast<FieldForm>(form))) return nameOf(inOld, inNow);
    }
  }
  return std::nullopt;
}

namespace {

// What a merge changed that a signature in the message's header covers (`signedTextChanged`): `before` is the
// message unmerged, `merged` the same message merged.
std::optional<std::string> signedBytesMerged(const Email2& before, Email2& merged, LogBase& log) {
  LogNull quiet{log};
  const std::unique_ptr<Email2> unmerged = before.clone_v3(true, quiet);
  if (!unmerged) return std::nullopt;
  std::string was;
  std::string is;
  if (!writeForData(*unmerged, was, false, quiet) || !writeForData(merged, is, false, quiet))
    return std::nullopt;
  return signedTextChanged(was, is);
}

}  // namespace

// A copy of an e-mail prepared for the wire, and the renders that give it as the sends would write it.

std::unique_ptr<Email2> ClsMailMan::createSecureEmail(const ClsEmail& source, Email2& email, LogBase& log) {
  LogContextExitor context{log, "createSecureEmail"};
  const _qvEmailCommon* common = email.common();
  const bool sign = common && common->m_sendSigned;
  const bool encrypt = common && common->m_sendEncrypted;
  if (!sign && !encrypt) return log.fail("Internal error: called createSecureEmail without needing security");
  // The file names go into a part's header, whichever call renders or sends the message: one with a line
  // break or a NUL anywhere, a line end after it too, fails the call rather than be cut.
  const auto refusesName = [&](bool used, std::string_view setting, std::string_view name) {
    if (!used || !containsAnyOf(name, std::string_view{"\r\n\0", 3})) return false;
    log.logError(std::string{"The setting "} + std::string{setting} +
                 " holds CR, LF or NUL; nothing was written.");
    return true;
  };
  if (refusesName(sign && !m_opaqueSigning, "P7sSigAttachFilename", m_p7sSigFilename) ||
      refusesName(sign && m_opaqueSigning, "P7mSigAttachFilename", m_p7mSigFilename) ||
      refusesName(encrypt, "P7mEncryptAttachFilename", m_p7mEncryptFilename))
    return nullptr;
  SystemCerts& repository = getSystemCerts();

  std::unique_ptr<Email2> signedEmail;
  if (sign) {
    // Named as Mime names it: "haval", which the setting keeps for hashing, is no digest of a signature.
    const std::optional<HashId> hash = _qvHash::hashIdNamed(source.get_SigningHashAlg().getUtf8(), log);
    if (!hash) return nullptr;
    log.logData("digestAlgorithm", hashAlgIdToName(*hash));
    // Named as RFC 8551 names it, as Mime writes it.
    email.setMicalg(micalgName(*hash));
    const Email2::SigningOptions options{
        .includeCertChain = m_embedCertChain,
        .includeRootCert = m_includeRootCert,
        .usePss = source.get_SigningAlg() == "RSASSA-PSS",
        .signatureFilename = m_opaqueSigning ? m_p7mSigFilename : m_p7sSigFilename};
    if (m_opaqueSigning) {
      log.logInfo("Creating opaque signed email");
      signedEmail = email.createSignedData(options, m_cades, repository, log);
    } else {
      log.logInfo("Creating multipart signed email");
      signedEmail = email.createMultipartSigned(options, m_cades, repository, log);
      // The envelope finds the recipients' certificates by their addresses.
      if (signedEmail) signedEmail->copyRecipientsFrom(email);
    }
    if (!signedEmail) return nullptr;
    if (!encrypt) return signedEmail;
    log.logInfo("Email successfully signed.");
  } else {
    log.logInfo("Creating encrypted email");
  }
  if (sign) log.logInfo("Creating signed and encrypted email");
  Email2& plain = signedEmail ? *signedEmail : email;
  const std::optional<HashId> oaepHash = hashSettingNamed(source.get_OaepHash().getUtf8(), log);
  const std::optional<HashId> oaepMgfHash = hashSettingNamed(source.get_OaepMgfHash().getUtf8(), log);
  if (source.get_OaepPadding() && !(oaepHash && oaepMgfHash)) return nullptr;
  const Email2::EncryptionOptions options{.cipher = source.pkcs7Cipher(),
                                          .keyLength = source.get_Pkcs7KeyLength(),
                                          .oaepHash = oaepHash.value_or(HashId::Sha256),
                                          .oaepMgfHash = oaepMgfHash.value_or(HashId::Sha1),
                                          .noOaep = !source.get_OaepPadding(),
                                          .encryptedFilename = m_p7mEncryptFilename};
  return plain.createPkcs7Mime(options, repository, log);
}

std::unique_ptr<Email2> ClsMailMan::createEmailForSending(ClsEmail& source,
                                                          std::optional<std::string>& messageId,
                                                          LogBase& log) {
  LogContextExitor context{log, "createEmailForSending"};
  messageId.reset();
  Email2* model = source.model();
  if (!model) {
    m_smtp.failReason = "InternalFailure";
    return log.fail("Internal email is null");
  }
  if (m_autoGenMessageId) {
    log.logInfo("Auto-generating Message-ID");
    messageId = Email2::newMessageId(log);
    if (!messageId) return log.fail("Failed to generate a Message-ID.");
  } else {
    log.logInfo("Not auto-generating Message-ID");
  }
  std::unique_ptr<Email2> copy;
  if (source.hasReplacePatterns()) {
    copy = source.cloneWithReplacements(false, log);
    if (!copy) return log.fail("Failed to clone with replacements.");
    // A merge that changes bytes that a signature in the header covers, a field or the body, would leave
    // the signature failing where the message arrives: the message is refused, as one whose signed fields a
    // send would leave out.
    if (signsWholeBody(model->header())) {
      if (const std::optional<std::string> changed = signedBytesMerged(*model, *copy, log)) {
        m_smtp.failReason = "DataFailure";
        log.logData("field", *changed);
        return log.fail("A signature in the header covers its " + *changed +
                        ", which the merge of the replacement patterns changes, so the signature would fail; "
                        "nothing was sent or rendered.");
      }
    }
  } else {
    copy = model->clone_v3(false, log);
    if (!copy) return nullptr;
  }
  // A Message-ID that a signature covers goes as it was signed, and none goes where a signature would cover
  // it: the e-mail then keeps its own.
  if (messageId && !copy->placeMessageId(*messageId, log)) messageId.reset();

  // A loaded From of a name alone is written as the From setter writes one: as no field. A group is no
  // name: it goes out as it came.
  const std::string& from = copy->from().m_address;
  const bool fromLeftOut = !containsChar(from, '@') && !breaksSmtpLine(from) && !copy->holdsSenderGroup();
  // The fields that the copy leaves out: those named below, and the control fields (QVX-), which no send
  // writes. One that a signature in the header covers (one below a DomainKey signature without h=, or one
  // that h= lists; `signedControlField` says which control fields were never signed) cannot be left out
  // without the signature failing where the message arrives: the message is refused, as other signed bytes
  // that DATA cannot carry as they are.
  const auto leftOut = [&](const MimeField& field) {
    return field.isNamed("Return-Path") || field.isNamed("Bcc") || (fromLeftOut && field.isNamed("From"));
  };
  if (!copy->signedFieldDropped().empty() && signsWholeBody(copy->header())) {
    m_smtp.failReason = "DataFailure";
    return log.fail(
        "A signature in the header covers its " + copy->signedFieldDropped() +
        ", which the fetch dropped from the server's text, so the signature fails; nothing was sent "
        "or rendered.");
  }
  if (const MimeField* covered = signedControlField(copy->header(), leftOut)) {
    const std::string name = beginsWithIgnoreCase(covered->name(), "QVX-") ? std::string{covered->name()}
                             : equalsIgnoreCase(covered->name(), "Bcc")    ? "Bcc"
                             : equalsIgnoreCase(covered->name(), "From")   ? "From"
                                                                           : "Return-Path";
    m_smtp.failReason = "DataFailure";
    return log.fail("A signature in the header covers its " + name +
                    ", which a send leaves out, so the signature would fail; nothing was sent or rendered.");
  }
  // The POP3 client's record of a fetch is no field of the message: below a DomainKey signature without h=
  // it goes out only where the message came with it. The control fields below it were set since the fetch,
  // which `signedControlField` reads from where it stands.
  if (const std::optional<size_t> uidl = unsignedFetchUidlAt(copy->header()))
    copy->removeHeaderFieldAt(*uidl);
  // A field that the copy adds where a signature covers it (below a DomainKey signature without h=, or
  // listed by an h=) fails the signature as well.
  const auto refuseAddedUnderSignature = [&](std::string_view name) -> bool {
    const std::span<const MimeField> fields = copy->header().fields();
    const auto added =
        std::ranges::find_if(fields, [&](const MimeField& field) { return field.isNamed(name); });
    if (added == fields.end() || !signsField(copy->header(), *added)) return true;
    m_smtp.failReason = "DataFailure";
    return log.fail("A signature in the header covers the " + std::string{name} +
                    " that a send adds, so the signature would fail; nothing was sent or rendered.");
  };

  std::optional<std::string> receiptTo;
  if (copy->getHeaderField("QVX-ReturnReceipt").value_or("") == "YES") {
    if (trimmed(copy->getHeaderField("Disposition-Notification-To").value_or("")).empty()) {
      std::string address = copy->from().m_address;
      std::erase_if(address, [](char c) { return c == '\r' || c == '\n'; });
      receiptTo = "<" + address + ">";
      (void)copy->setPlainHeaderField("Disposition-Notification-To", *receiptTo, log);
      if (!refuseAddedUnderSignature("Disposition-Notification-To")) return nullptr;
    }
  }
  copy->removeHeaderField("QVX-ReturnReceipt", log);
  if (const auto list = copy->getHeaderField("QVX-FileDistList")) {
    log.logError(
        "Error: Found QVX-FileDistList header that should not be present at this point in the email sending "
        "process.");
    log.logData("distListFilePath", *list);
    copy->removeHeaderField("QVX-FileDistList", log);
  }
  copy->removeHeaderField("QVX-Bounce-Address", log);
  copy->removeHeaderField("Return-Path", log);
  if (fromLeftOut) copy->removeHeaderField("From", log);
  // A Bcc field that came with the message has given its recipients; no recipient sees it. QVX-Bcc is the
  // visible Bcc field asked for.
  copy->removeHeaderField("Bcc", log);
  if (const auto bcc = copy->getHeaderField("QVX-Bcc"); bcc && !trimmed(*bcc).empty()) {
    (void)copy->setPlainHeaderField("Bcc", *bcc, log);
    if (!refuseAddedUnderSignature("Bcc")) return nullptr;
  }
  copy->removeHeaderField("QVX-Bcc", log);

  const _qvEmailCommon* common = model->common();
  if (!common || (!common->m_sendSigned && !common->m_sendEncrypted)) return copy;
  log.logDataLong("sendSigned", common->m_sendSigned);
  log.logDataLong("sendEncrypted", common->m_sendEncrypted);
  if (common->m_certs) getSystemCerts().mergeSysCerts(*common->m_certs, log);
  // The frames go into the signed or encrypted bytes, which the send cannot then leave them out of.
  if (!copy->getHeaderField("DKIM-Signature") && !copy->getHeaderField("DomainKey-Signature"))
    copy->leaveOutFramesUnfitForData(log);
  std::unique_ptr<Email2> secured = createSecureEmail(source, *copy, log);
  if (secured && receiptTo)
    (void)secured->setPlainHeaderField("Disposition-Notification-To", *receiptTo, log);
  return secured;
}

void ClsMailMan::keepSentMessageId(ClsEmail& source, const std::optional<std::string>& messageId,
                                   LogBase& log) {
  if (Email2* model = source.model(); model && messageId) (void)model->placeMessageId(*messageId, log);
}

std::unique_ptr<Email2> ClsMailMan::renderToMime_pt1(ClsEmail& source, std::optional<std::string>& messageId,
                                                     LogBase& log) {
  std::unique_ptr<Email2> copy = createEmailForSending(source, messageId, log);
  if (!copy) return log.fail("Failed to prepare email");
  if (copy->getHeaderField("DKIM-Signature") || copy->getHeaderField("DomainKey-Signature")) {
    log.logError(
        "Warning: DKIM/DomainKey signatures will become invalid when email is sent by calling SendEmail.");
    log.logError("DKIM signed email MUST be sent using the SendMimeBytes or SendMime methods.");
  }
  copy->removeHeaderField("return-path", log);
  return copy;
}

bool ClsMailMan::renderToMime(ClsEmail& source, std::string& out, std::optional<std::string>& messageId,
                              LogBase& log, std::string* charset) {
  LogContextExitor context{log, "renderToMime"};
  // A render says why it failed as a send does, so what an earlier call left is not read as its reason.
  m_smtp.failReason = "Success";
  out.clear();
  messageId.reset();
  if (!refuseUnsendableAddress(source, log)) return false;
  const std::unique_ptr<Email2> copy = renderToMime_pt1(source, messageId, log);
  if (!copy) {
    // As the sends: a refusal of the signed bytes, or an e-mail that is no valid object, keeps its reason.
    if (m_smtp.failReason == "Success") m_smtp.failReason = "RenderFailed";
    return false;
  }
  const HeaderSignedWriteScope writing;
  // What the sends refuse to write is not rendered for a send either: signed bytes, under a signature in
  // the header of the message or of one attached at any depth or in a part kept signed, that DATA cannot
  // carry as they are, which would arrive with the signature failing. Every render asks as the sends do,
  // as they write the message, not as a text result shows it, so that what it gives is what goes.
  const std::optional<UnfitSignedPart> unfit = [&] {
    const TextResultScope asSent{false};
    return copy->signedPartUnfitForLines(log);
  }();
  if (unfit) {
    m_smtp.failReason = "DataFailure";
    log.logData("inPartOfType", unfit->type);
    return log.fail(
        "A signed part holds " + std::string{unfit->reason} +
        " in the bytes that were signed, which SMTP DATA cannot carry as they are; nothing was rendered.");
  }
  out.reserve(copy->estimateSendSize() + 2048);
  // Written as the sends write it into DATA (sendData), so that the render is the message that goes: a
  // binary body holding a NUL in base64, frames that DATA cannot carry left out.
  std::string unfitField;
  if (!copy->assembleMimeBody(
          out, {.excludedFieldPrefix = "QVX-", .framesForData = true, .unfitField = &unfitField}, log)) {
    if (!unfitField.empty()) m_smtp.failReason = "DataFailure";
    return false;
  }
  // The merge may have chosen another charset than the e-mail's own.
  if (charset && copy->common()) *charset = trimmed(copy->common()->m_charset.getName());
  return !out.empty();
}

std::optional<std::string> ClsMailMan::mimeTextBytes(const XString& mime, LogBase& log) {
  std::optional<std::string> bytes = mimeFromText(mime.view(), 0, log);
  if (!bytes) {
    m_smtp.failReason = "InvalidSetting";
    log.logError("The MIME text is not all text in the charsets that its parts name: nothing is sent.");
  }
  return bytes;
}

Failure ClsMailMan::renderFailed(MethodFrame& call, std::string_view reason) {
  m_smtp.setFailReasonFromResult(false);
  return call.fail(reason);
}

std::optional<XString> ClsMailMan::RenderToMime(ClsEmail& email) {
  MethodFrame call{*this, "RenderToMime"};
  call.log().clearLastJsonData();
  CritSecExitor emailLock{email};
  std::string mime;
  std::string charset;
  std::optional<std::string> messageId;
  const SignedBodyTextScope signedBody;
  {
    // A text result: received bytes that no charset reads as text are not written as they came.
    const TextResultScope asText;
    if (!renderToMime(email, mime, messageId, call.log(), &charset)) return renderFailed(call);
  }
  // The text whole in the charset that it is written in, or nothing.
  // Text under no charset or one whose name is not known is held in UTF-8 in a text result, which labels it
  // so: such text is not read in another charset again.
  int codePage = codepage::kUtf8;
  if (!is7bit(mime) && !equalsIgnoreCase(charset, "utf-8")) {
    codePage = charset.empty() ? codepage::kNone : _qvCharset{charset}.getCodePage();
    if (codePage == codepage::kNone)
      codePage = conformsTo(codepage::kUtf8, asBytes(mime)) ? codepage::kUtf8 : codepage::kAnsi;
  }
  SignedBodyTextScope::readsUnlabelledTextIn(codePage);
  if (signedBody.refused(call.log())) {
    m_smtp.failReason = "DataFailure";
    return call.fail();
  }
  std::optional<std::string> text = mimeAsText(mime, codePage, 0, call.log());
  if (!text) return renderFailed(call, "The MIME is not all text in the charset that it is written in.");
  keepSentMessageId(email, messageId, call.log());
  return call.finish(std::optional{XString{std::move(*text)}});
}

std::optional<DataBuffer> ClsMailMan::RenderToMimeBytes(ClsEmail& email) {
  MethodFrame call{*this, "RenderToMimeBytes"};
  call.log().clearLastJsonData();
  CritSecExitor emailLock{email};
  std::string mime;
  std::optional<std::string> messageId;
  if (!renderToMime(email, mime, messageId, call.log())) return renderFailed(call);
  keepSentMessageId(email, messageId, call.log());
  return call.finish(std::optional{DataBuffer{asBytes(mime)}});
}

bool ClsMailMan::RenderToMimeBd(ClsEmail& email, ClsBinData& bd) {
  MethodFrame call{*this, "RenderToMimeBd"};
  call.log().clearLastJsonData();
  CritSecExitor emailLock{email};
  std::string mime;
  std::optional<std::string> messageId;
  if (!renderToMime(email, mime, messageId, call.log())) return renderFailed(call);
  keepSentMessageId(email, messageId, call.log());
  bd.data().appendStr(mime);
  return call.finish(true);
}

bool ClsMailMan::RenderToMimeSb(ClsEmail& email, ClsStringBuilder& sb) {
  const std::optional<XString> text = RenderToMime(email);
  if (!text) return false;
  sb.append(text->getUtf8());
  return true;
}
}  // namespace quorvan
