#include "mime/cls_email_bundle.h"

#include <algorithm>

#include "basics/cls_string_array.h"
#include "core/log_base.h"
#include "docmodel/xml/tree_node.h"
#include "docmodel/xml/xml_parser.h"
#include "files/fs/file_sys.h"
#include "mime/cls_email.h"
#include "mime/email2.h"
#include "mime/email_container.h"
#include "mime/mime_message.h"
#include "pki/x509/system_certs.h"
#include "runtime/method_frame.h"

namespace quorvan {

ClsEmailBundle::ClsEmailBundle() : m_certs{makeRef<SystemCerts>()} {}

ClsEmailBundle::~ClsEmailBundle() = default;

int ClsEmailBundle::get_MessageCount() const {
  return static_cast<int>(m_entries.size());
}

// The bundle keeps a copy: later changes to the e-mail do not reach it. The template of a mail merge is
// kept as an object, with its replace patterns, which may stand where MIME text could not keep them (as the
// whole of an address), or whose sender waits for a merge; so is an e-mail whose address holds a CR, LF or
// NUL, which MIME text would lose and the mail client must see to refuse.
namespace {

// The first parameter, at any depth, that the XML form refuses as named twice, in a field received as a line
// or in one that a caller set.
std::optional<std::string> parameterNamedTwice(const Email2& part, bool received) {
  for (const MimeField& field : part.header().fields()) {
    if (field.lineAsGiven().has_value() != received) continue;
    if (std::optional<std::string> twice = field.parameterNamedTwice()) return twice;
  }
  for (size_t i = 0; i < part.getNumParts(); ++i)
    if (std::optional<std::string> twice = parameterNamedTwice(*part.getPart(i), received)) return twice;
  return std::nullopt;
}

}  // namespace

bool ClsEmailBundle::AddEmail(ClsEmail& email) {
  MethodFrame call{*this, "AddEmail"};
  Email2* model = email.model();
  if (!model) return call.fail("No internal email object");
  // The bundle keeps the message as MIME, which it could not load back.
  if (const auto reason = model->attachedMessageTooDeep()) return call.fail(*reason);
  // Nor could it save one whose field, as a caller set it, names a parameter twice, which readers take
  // differently and the XML form, the bundle's own, cannot carry: the bundle, once it held it, could not be
  // saved at all. A received such field goes in the form as its text.
  if (const std::optional<std::string> twice = parameterNamedTwice(*model, false)) {
    call.log().logData("parameter", *twice);
    return call.fail(
        "A parameter is named twice in a field of the e-mail, which the XML form of a bundle "
        "cannot carry.");
  }
  // The copy is written as the send writes the e-mail, each part in the transfer encoding that it has: a
  // bundle sends the DATA that SendEmail sends, and the e-mail added is left as it was.
  // An e-mail whose addresses its MIME would not give back as they are is kept as the object, so that the
  // mail client reads its envelope as the setters read it, and refuses it as SendEmail does; so is one that
  // every send refuses, such as one holding a NUL in a header, which its MIME writer refuses too; and so is
  // one left signed, whose MIME every load of the bundle would unwrap, where the object goes out, and into
  // the XML form, in the bytes that were signed; and so is one signed in its header over a body that its MIME
  // gives otherwise, which every send refuses rather than break the signature; and so is one whose preamble
  // or epilogue holds a CR alone, which its MIME would give as a line end, where the send leaves it out; and
  // so is one whose fetch dropped a field that its signature covers, which the sends refuse by that mark;
  // and so is a fetched one whose header no longer names the UIDL it was fetched under, which its MIME,
  // loaded again, would read as another message's; and so is one that asks to be sent signed or encrypted,
  // whose MIME carries neither the request nor its certificates, keys and algorithm choices, so that the
  // bundle's send signs and encrypts it as SendEmail does. The entry of one kept as MIME carries the UIDL
  // beside it, so that an e-mail taken out of the bundle and then edited keeps it. And so is one received
  // with a field that names a boundary twice, which its MIME writer gives under one of the two, over parts
  // that a reader may read under the other: kept as it came, it goes out as SendEmail sends it, and the
  // bundle's XML writers refuse it as the e-mail's own do.
  if (email.hasReplacePatterns() || email.securedWhenSent() || email.unsendableAddress() ||
      email.unmailableAddress() || model->senderAwaitsMerge() || model->holdsSignedContent() ||
      model->whyUnsendable({}) || model->holdsFrameWithLoneCr() ||
      model->unfitUnderHeaderSignature(call.log()) || !model->signedFieldDropped().empty() ||
      model->fetchUidlLostInText() || parameterNamedTwice(*model, true)) {
    Ref<ClsEmail> copy = email.copyOf(call.log());
    if (!copy) return call.fail("Failed to copy the email.");
    m_entries.push_back(std::make_unique<_clsEmailContainer>(std::move(copy)));
    return call.finish(true);
  }
  // Written from a copy: the writer settles labels and transfer encodings in what it writes, and the e-mail
  // added keeps its own, so that its XML form and its renders stay what they were.
  const std::unique_ptr<Email2> written = model->writingCopy(call.log());
  std::optional<std::string> mime = written ? written->getMime(call.log()) : std::nullopt;
  if (!mime) return call.fail();
  // A body signed in the header goes as it came, and not as the tree that the e-mail's load repaired: the
  // copy is read with the repairs of an e-mail's load from MIME where the e-mail stands so repaired (where
  // they find nothing more to merge or move in it), and without them where its loader made none.
  bool asEmailLoads = false;
  if (model->keptHeaderSignedBody(call.log())) {
    LogNull quiet{call.log()};
    const std::unique_ptr<Email2> probe = model->clone_v3(true, quiet);
    asEmailLoads = probe && !probe->mergeRelatedEnclosures() && !repairRelatedNesting(*probe, quiet);
  }
  auto entry = std::make_unique<_clsEmailContainer>(std::move(*mime), model->bcc(),
                                                    _clsEmailContainer::Origin::Own, asEmailLoads);
  entry->keepUidlOf(*model);
  m_entries.push_back(std::move(entry));
  return call.finish(true);
}

void ClsEmailBundle::addMime(std::string mime) {
  CritSecExitor lock{*this};
  m_entries.push_back(std::make_unique<_clsEmailContainer>(std::move(mime), std::vector<_qvEmailAddress>{},
                                                           _clsEmailContainer::Origin::Received));
}

void ClsEmailBundle::injectEmail(Ref<ClsEmail> email) {
  if (!email) return;
  CritSecExitor lock{*this};
  m_entries.push_back(std::make_unique<_clsEmailContainer>(std::move(email)));
}

Ref<ClsEmail> ClsEmailBundle::GetEmail(int index) {
  LightFrame call{*this, "GetEmail"};
  if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
    return call.fail("Email bundle index out of range.");
  return m_entries[static_cast<size_t>(index)]->getFromEmailContainer(m_certs, call.log());
}

// Values are compared byte for byte.
Ref<ClsEmail> ClsEmailBundle::FindByHeader(const XString& name, const XString& value) {
  MethodFrame call{*this, "FindByHeader"};
  for (const auto& entry : m_entries) {
    const Ref<ClsEmail> header = entry->getHeaderEmail(m_certs, call.log());
    const Email2* model = header ? header->model() : nullptr;
    if (model && model->getHeaderField(name) == value.getUtf8())
      return call.finish(entry->getFromEmailContainer(m_certs, call.log()));
  }
  return call.fail("No e-mail has that header field.");
}

Ref<ClsStringArray> ClsEmailBundle::GetUidls() {
  MethodFrame call{*this, "GetUidls"};
  Ref<ClsStringArray> uidls = makeRef<ClsStringArray>();
  for (const auto& entry : m_entries) {
    const Ref<ClsEmail> header = entry->getHeaderEmail(m_certs, call.log());
    const Email2* model = header ? header->model() : nullptr;
    if (const std::string uidl = model ? model->pop3Uidl() : std::string{}; !uidl.empty())
      uidls->appendUtf8(uidl);
  }
  return call.finish(uidls);
}

// The entry with the same UIDL, or failing that with the same Message-ID.
bool ClsEmailBundle::RemoveEmail(ClsEmail& email) {
  MethodFrame call{*this, "RemoveEmail"};
  const Email2* model = email.model();
  if (!model) return false;
  const auto valueOf = [](const Email2& each, std::string_view field) {
    return field == "X-UIDL" ? each.pop3Uidl() : each.getHeaderField(field).value_or("");
  };
  for (const std::string_view field : {"X-UIDL", "Message-ID"}) {
    const std::string wanted = valueOf(*model, field);
    if (wanted.empty()) continue;
    for (size_t i = 0; i < m_entries.size(); ++i) {
      const Ref<ClsEmail> header = m_entries[i]->getHeaderEmail(m_certs, call.log());
      const Email2* candidate = header ? header->model() : nullptr;
      if (candidate && valueOf(*candidate, field) == wanted) {
        m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(i));
        return call.finish(true);
      }
    }
  }
  return false;
}

bool ClsEmailBundle::RemoveEmailByIndex(int index) {
  MethodFrame call{*this, "RemoveEmailByIndex"};
  if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
    return call.fail("Email bundle index out of range.");
  m_entries.erase(m_entries.begin() + index);
  return call.finish(true);
}

// Each key is computed once, and equal keys keep their order.
void ClsEmailBundle::sortBy(SortKey key, bool ascending) {
  CritSecExitor lock{*this};
  LogNull quiet;
  struct Keyed {
    std::string text;
    int64_t time = 0;
    std::unique_ptr<_clsEmailContainer> entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(m_entries.size());
  for (auto& entry : m_entries) {
    Keyed item{.entry = std::move(entry)};
    const Ref<ClsEmail> header = item.entry->getHeaderEmail(m_certs, quiet);
    if (const Email2* model = header ? header->model() : nullptr) {
      switch (key) {
        case SortKey::Subject: item.text = model->getHeaderField("Subject").value_or(""); break;
        case SortKey::Date: item.time = model->date().toUnixTime64(); break;
        case SortKey::Sender: item.text = model->getFromFull(quiet); break;
        case SortKey::Recipient:
          if (!model->to().empty()) {
            const _qvEmailAddress& to = model->to().front();
            item.text = to.quotedText();
          }
          break;
      }
    }
    keyed.push_back(std::move(item));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    const Keyed& first = ascending ? a : b;
    const Keyed& second = ascending ? b : a;
    return key == SortKey::Date ? first.time < second.time : first.text < second.text;
  });
  m_entries.clear();
  for (Keyed& item : keyed) m_entries.push_back(std::move(item.entry));
}

void ClsEmailBundle::SortByDate(bool ascending) {
  sortBy(SortKey::Date, ascending);
}
void ClsEmailBundle::SortBySubject(bool ascending) {
  sortBy(SortKey::Subject, ascending);
}
void ClsEmailBundle::SortBySender(bool ascending) {
  sortBy(SortKey::Sender, ascending);
}
void ClsEmailBundle::SortByRecipient(bool ascending) {
  sortBy(SortKey::Recipient, ascending);
}

// Written last entry first, so that a bundle read back holds its messages in reverse order.
// A message that may not be written (`ClsEmail::xmlForm`: one to be sent signed or encrypted among them)
// fails the whole bundle.
std::optional<std::string> ClsEmailBundle::bundleXml(LogBase& log) {
  log.logDataLong("numEmails", static_cast<int64_t>(m_entries.size()));
  constexpr std::string_view kOpen = "<email_bundle>\n";
  constexpr std::string_view kClose = "</email_bundle>\n";
  // Each message's form is joined once, at its full size, rather than grown by each message in turn.
  std::vector<std::string> forms;
  forms.reserve(m_entries.size());
  size_t size = kOpen.size() + kClose.size();
  for (size_t i = m_entries.size(); i-- > 0;) {
    const Ref<ClsEmail> email = m_entries[i]->getFromEmailContainer(m_certs, log);
    if (!email || !email->model()) {
      log.logDataLong("failedAt", static_cast<int64_t>(i));
      continue;
    }
    std::optional<std::string> one = email->xmlForm(false, log);
    if (!one) {
      log.logDataLong("index", static_cast<int64_t>(i));
      return std::nullopt;
    }
    size += one->size();
    forms.push_back(std::move(*one));
  }
  std::string xml;
  xml.reserve(size);
  xml += kOpen;
  for (const std::string& one : forms) xml += one;
  xml += kClose;
  return xml;
}

std::optional<XString> ClsEmailBundle::GetXml() {
  MethodFrame call{*this, "GetXml"};
  std::optional<std::string> xml = bundleXml(call.log());
  if (!xml) return call.fail();
  return call.finish(std::optional<XString>{std::move(*xml)});
}

bool ClsEmailBundle::SaveXml(const XString& path) {
  MethodFrame call{*this, "SaveXml"};
  const std::optional<std::string> body = bundleXml(call.log());
  if (!body) return call.fail();
  const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n" + *body;
  if (!FileSys::writeEntireFile(path, asBytes(xml), call.log())) {
    call.log().logData("path", path);
    return call.fail("Failed to write XML file");
  }
  return call.finish(true);
}

// An e-mail that cannot be read whole (its replace patterns, addresses, body or elements) is not added, and
// fails the load: sent without them, a template would go out with its patterns in place, or a message to
// other recipients. A form whose messages stand beside text or elements that hold none loads nothing.
bool ClsEmailBundle::loadXmlText(std::string_view xml, LogBase& log) {
  const std::optional<TreeNodeRef> root = MimeMessage2::parseXmlForm(xml, log);
  if (!root) return false;
  std::vector<const TreeNode*> messages;
  if (!MimeMessage2::collectXmlMessages(**root, "mime_message", messages, log)) return false;
  bool whole = true;
  for (const TreeNode* message : messages) {
    if (Ref<ClsEmail> email = ClsEmail::createFromXmlNode(*message, m_certs, log)) {
      m_entries.push_back(std::make_unique<_clsEmailContainer>(std::move(email)));
    } else {
      whole = false;
    }
  }
  return whole;
}

bool ClsEmailBundle::LoadXml(const XString& path) {
  MethodFrame call{*this, "LoadXml"};
  const std::optional<std::string> text = MimeMessage2::readXmlFormFile(path.view(), call.log());
  if (!text) return call.fail();
  return call.finish(loadXmlText(*text, call.log()));
}

bool ClsEmailBundle::LoadXmlString(const XString& xml) {
  MethodFrame call{*this, "LoadXmlString"};
  return call.finish(loadXmlText(xml, call.log()));
}

}  // namespace quorvan
