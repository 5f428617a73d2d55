// Turning a parsed MIME tree into an e-mail, with the repairs that mail from old programs needs.
#include <functional>
#include <utility>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "core/utf8.h"
#include "mime/content_type.h"
#include "mime/email2.h"
#include "mime/field_syntax.h"
#include "mime/mime_message.h"
#include "mime/signed_bytes.h"
#include "mime/smime_unwrap.h"
#include "mime/unwrap_info.h"
#include "pki/x509/system_certs.h"
#include "text/codecs/content_coding.h"
#include "text/codecs/uu.h"
#include "text/convert/encoding_convert.h"

namespace quorvan {
namespace {

using namespace codepage;

struct UuBlock {
  size_t start;
  size_t end;
  Uu::File file;
};

std::string_view lineAt(std::string_view text, size_t at, size_t& next) {
  const size_t lineFeed = text.find('\n', at);
  next = lineFeed == text.npos ? text.size() : lineFeed + 1;
  return trimmedRight(text.substr(at, next - at), "\r\n");
}

bool isUuBeginLine(std::string_view line) {
  if (!line.starts_with("begin ")) return false;
  const std::string_view rest = line.substr(6);
  const std::string_view mode = leadingRun(rest, [](char c) { return c >= '0' && c <= '7'; });
  return mode.size() >= 3 && mode.size() <= 4 && rest.size() > mode.size() + 1 && rest[mode.size()] == ' ' &&
         !trimmed(rest.substr(mode.size() + 1)).empty();
}

// Only whole blocks, from their "begin" line through their "end" line (blanks after it aside), with lines
// between them that the reader takes for data or for no data: text that merely looks like one stays. A block
// is taken only where the reader reads it through that "end" line, so that no line of it is left in neither
// the text nor the file.
std::vector<UuBlock> completeUuBlocks(std::string_view text, LogBase& log) {
  std::vector<UuBlock> blocks;
  size_t next = 0;
  for (size_t at = 0; at < text.size(); at = next) {
    if (!isUuBeginLine(lineAt(text, at, next))) continue;
    size_t end = next;
    bool complete = false;
    while (end < text.size()) {
      size_t after = 0;
      const std::string_view line = lineAt(text, end, after);
      const Uu::LineKind kind = Uu::lineKind(line);
      end = after;
      // The block's own end is written "end"; where the reader would end it sooner ("END"), it is not whole.
      if (kind == Uu::LineKind::End) {
        complete = trimmedRight(line, " \t") == "end";
        break;
      }
      if (kind == Uu::LineKind::Other) break;
    }
    if (!complete) continue;
    size_t readTo = 0;
    auto file = Uu::uuDecodeText(text.substr(at, end - at), nullptr, &readTo);
    if (!file || readTo != end - at) continue;
    Uu::logLinesCut(*file, log);
    blocks.push_back({at, end, std::move(*file)});
    next = end;
  }
  return blocks;
}

bool hasHighBit(const DataBuffer& body) {
  return std::ranges::any_of(body, [](uint8_t b) { return b >= 0x80; });
}

bool hasNul(const DataBuffer& body) {
  return std::ranges::find(body, uint8_t{0}) != body.end();
}

// A body as it came, before it was made UTF-8 or repaired, and the code page that its part declared.
// "utf-16" names the order that the text's mark gives (RFC 2781, section 3.3), which the code page of the
// label does not.
int markedUtf16(int codePage, ByteView body) {
  if ((codePage != kUtf16Le && codePage != kUtf16Be) || body.size() < 2) return codePage;
  if (body[0] == 0xFE && body[1] == 0xFF) return kUtf16Be;
  if (body[0] == 0xFF && body[1] == 0xFE) return kUtf16Le;
  return codePage;
}

struct ReceivedText {
  Email2* part;
  int declaredCodePage;
  DataBuffer bytes;
  // The part's XML form said that it keeps its own charset, attachment or not, or its bytes are not all text
  // in that charset: they are kept as they came rather than lose those that are not.
  bool keepsOwnCharset = false;
};

// The repairs of a loaded body that change its bytes.
bool mayBeRepaired(const DataBuffer& body, std::string_view contentType) {
  const std::string_view text = body.text();
  return text.starts_with("\xFF\xFE") || hasNul(body) ||
         (contentType == "text/html" && containsSubstring(text, std::string_view{"<\0", 2}));
}

// What unwrapping found; the failures are errors, the rest is told only in verbose logs.
void logUnwrapResults(const UnwrapInfo& info, LogBase& log) {
  if (!info.m_layerSeen) return;
  const bool verbose = log.isVerbose();
  const bool isSigned = info.m_numSigned > 0;
  const bool isEncrypted = info.m_numEnveloped > 0;
  if (verbose && (isSigned || isEncrypted)) {
    log.logInfo(isSigned && isEncrypted ? "A signed and encrypted email was received"
                : isEncrypted           ? "An encrypted email was received"
                                        : "A digitally signed email was received");
  }
  if (isSigned && !info.hasValidSignatures()) {
    log.logError("Not all signatures were valid");
  } else if (isSigned && verbose) {
    log.logInfo("All signatures are valid");
  }
  if (!info.allDecrypted()) {
    log.logError("Not all data was decrypted");
  } else if (isEncrypted && verbose) {
    log.logInfo("All data successfully decrypted");
  }
  if (isSigned && verbose) log.logDataLong("num_parts_signed", info.m_numSigned);
  if (isEncrypted && verbose) log.logDataLong("num_parts_encrypted", info.m_numEnveloped);
}

// Whether setting the date would leave the header as it is: its one Date field, so named, holds `date` as a
// field is stored, with nothing left to decode.
bool holdsDateAsSet(const MimeHeader& header, std::string_view date) {
  const MimeField* only = nullptr;
  for (size_t i = 0; const MimeField* field = header.getFieldAt(i); ++i) {
    if (!field->isNamed("Date")) continue;
    if (only) return false;
    only = field;
  }
  return only && only->name() == "Date" && only->value() == date && !hasEncodedWordMarker(date) &&
         trimmed(date).size() == date.size();
}

struct Loader {
  Ref<_qvEmailCommon> common;
  bool takeBodies;
  LogBase& log;
  std::vector<ReceivedText> received = {};
  // Parts of text that names no charset which are not text in the one given for such text.
  std::vector<const Email2*> notText = {};
  // The bytes that the message was loaded from, where they are known.
  ByteView loaded = {};
  // How many of the entities being read around the one read now are signed over their bodies in their
  // headers: the messages that such an entity carries are signed bytes, kept as they came.
  size_t signedAround = 0;

  // `inDigest`: the part is one of a multipart/digest, where a part without a type is a message.
  std::unique_ptr<Email2> convert(MimeMessage2& mime, bool unwrap, size_t depth, bool inDigest = false);
  void keepAttachmentBytes(Email2& root);
};

}  // namespace

// Friend-free access to the members that loading fills.
struct EmailLoadAccess {
  static DataBuffer& body(Email2& e) { return e.m_body; }
  static MimeHeader& header(Email2& e) { return e.m_header; }
  static _qvContentType& type(Email2& e) { return e.m_contentType; }
  static std::string& disposition(Email2& e) { return e.m_disposition; }
  static std::string& encoding(Email2& e) { return e.m_transferEncoding; }
  static std::string& contentId(Email2& e) { return e.m_contentId; }
  static std::string& filename(Email2& e) { return e.m_filename; }
  static _qvEmailAddress& from(Email2& e) { return e.m_from; }
  static std::vector<_qvEmailAddress>& to(Email2& e) { return e.m_to; }
  static std::vector<_qvEmailAddress>& cc(Email2& e) { return e.m_cc; }
  static std::vector<_qvEmailAddress>& bcc(Email2& e) { return e.m_bcc; }
  static int& attachmentCodePage(Email2& e) { return e.m_attachmentCodePage; }
  static bool& keepsOwnCharset(Email2& e) { return e.m_keepsOwnCharset; }
  static bool& typeAsReceived(Email2& e) { return e.m_typeAsReceived; }
  static bool& headerUnderSignature(Email2& e) { return e.m_headerUnderSignature; }
  static bool& endsAtDelimiter(Email2& e) { return e.m_endsAtDelimiter; }
  static std::string& preambleAsRead(Email2& e) { return e.m_preambleAsRead; }
  static std::string& epilogueAsRead(Email2& e) { return e.m_epilogueAsRead; }
  static bool& closedWithoutParts(Email2& e) { return e.m_closedWithoutParts; }
  static bool& closedAroundText(Email2& e) { return e.m_closedAroundText; }
  static std::optional<size_t>& lineEndsAtDelimiter(Email2& e) { return e.m_lineEndsAtDelimiter; }
  static DataBuffer& signedContent(Email2& e) { return e.m_signedContent; }
  static DataBuffer& headerSignedBody(Email2& e) { return e.m_headerSignedBody; }
  static KeptBodyAsText& headerSignedAsText(Email2& e) { return e.m_headerSignedAsText; }
  static std::string& headerSignedFields(Email2& e) { return e.m_headerSignedFields; }
  static std::optional<std::vector<MimeField>>& headerSignedContentFields(Email2& e) {
    return e.m_headerSignedContentFields;
  }
  static std::string contentFieldsAsTheyStand(const Email2& e) { return e.contentFieldsAsTheyStand(); }
  static DataBuffer& receivedBytes(Email2& e) { return e.m_receivedBytes; }
  static int& receivedCodePage(Email2& e) { return e.m_receivedCodePage; }
  static std::vector<std::unique_ptr<Email2>>& parts(Email2& e) { return e.m_parts; }
  static void fixUtf16TextBody(Email2& e, LogBase& log) { e.fixUtf16TextBody(log); }
  static void fixUtf16HtmlBody(Email2& e, LogBase& log) { e.fixUtf16HtmlBody(log); }
  static void mergeRelated(Email2& e) { e.mergeRelatedEnclosures(); }
  // A name without an address in To or Cc, such as encoded words alone, is no recipient: it is left out of
  // the list. The field stays as it came, which the setters' reading refuses, so that every send fails rather
  // than go without it or to what a reader takes for an address in it (`=?utf-8?q?a@evil.test?=`). An entry
  // that gives an address the setters refuse (`N <=?utf-8?q?c?=@example.test>`, read loosely as a name) is
  // no name alone: it stays in the list, which its getters give as it stands.
  static void leaveOutNamesAlone(Email2& e) {
    for (const auto& [name, list] : {std::pair{"To", &e.m_to}, std::pair{"Cc", &e.m_cc}}) {
      const std::string_view field = e.m_header.getMimeFieldUtf8(name).value_or("");
      if (_qvEmailAddress::holdsGroup(field)) continue;
      LogNull quiet;
      if (std::ranges::any_of(_qvEmailAddress::listEntries(field), [&](std::string_view entry) {
            return Email2::holdsAtOutsideWords(entry) &&
                   !Email2::readMailboxList(entry, quiet, Email2::Unmailable::kept);
          }))
        continue;
      std::erase_if(*list, [](const _qvEmailAddress& address) {
        return trimmed(address.m_address).empty() && !trimmed(address.m_friendlyName).empty();
      });
    }
  }
};

namespace {

using A = EmailLoadAccess;

// The attached messages being read so, outermost first.
thread_local size_t carriedLevels = 0;

// Whether the e-mail reads a part as an attached message: message/rfc822, or in a digest a leaf without a
// type (RFC 2046, section 5.1.5). Other message types are parts that keep their bytes.
bool readAsMessage(const MimeMessage2& part, bool inDigest) {
  if (inDigest && part.getNumParts() == 0 && part.getContentType().empty()) return true;
  return equalsIgnoreCase(part.getContentType(), "message/rfc822");
}

// A carried message read as a message is, its text that names no charset in the one given for such text
// (`UnlabelledTextScope`), and written again as so read. A leaf that the e-mail takes for an attachment
// keeps its bytes, as it does at the top. Refused past the nesting limit; nothing outside such a scope, and
// for a message signed anywhere, whose bytes the signature covers; 7-bit bytes too may be text in such a
// charset, or carry it in a transfer encoding.
//
// A message inside it is taken out of its part and its bytes let go once read (`release`), so that each byte
// is held once at any depth: a level that cannot be written again fails every level around it, and the
// outermost, whose bytes the caller keeps, stays as it came.
std::optional<std::string> carriedRead(DataBuffer& message, bool release, bool& failed, LogBase& log) {
  if (UnlabelledTextScope::given() == kNone) return std::nullopt;
  // The count is the depth at which the loader holds this message, whose limit is this one: a message that
  // is not read here is refused, never taken as it came.
  if (nestedTooDeep(carriedLevels)) {
    constexpr std::string_view reason = "The attached messages are nested deeper than the limit.";
    log.logError(reason);
    UnlabelledTextScope::refuse(reason);
    return std::nullopt;
  }
  struct Level {
    Level() { ++carriedLevels; }
    ~Level() { --carriedLevels; }
  } level;
  LogNull quiet{log};
  MimeMessage2 carried;
  // Its bytes are those that came, as the caller's are.
  UnlabelledTextScope::readNextLoad();
  if (!carried.loadMimeDb(message.view(), log) || carried.signedInHeader() ||
      carried.containsSignedParts(quiet))
    return std::nullopt;
  if (release) message.clearWithDeallocate();
  bool refused = false;
  const std::function<void(MimeMessage2&, const MimeMessage2*)> read = [&](MimeMessage2& part,
                                                                           const MimeMessage2* parent) {
    for (size_t i = 0; i < part.getNumParts(); ++i) read(*part.getPart(i), &part);
    if (part.getNumParts() != 0) return;
    const bool inDigest = parent && equalsIgnoreCase(parent->getContentType(), "multipart/digest");
    const bool carries = readAsMessage(part, inDigest);
    if (!carries && !part.receivedInGivenCharset() && !part.notTextInGivenCharset()) return;
    // The e-mail's own reading of the leaf says whether it is an attachment, from its header where it
    // carries a message; what the leaf carries is read below, once.
    DataBuffer body;
    if (carries) part.takeBody(body);
    std::unique_ptr<Email2> leaf;
    if (const std::unique_ptr<MimeMessage2> copy = part.clonePart(quiet)) {
      const UnlabelledTextScope classifyOnly{kNone};
      leaf = Email2::createFromMimeObject(makeRef<_qvEmailCommon>(), *copy, true, false, quiet);
    }
    const bool underMixed = parent && parent->isMultipartMixed();
    const bool attached = !leaf || leaf->isEmailAttachment(underMixed, quiet);
    if (carries) {
      if (attached || failed) return part.setBodyBytes(body.view());
      if (std::optional<std::string> text = carriedRead(body, true, failed, log)) {
        part.setBodyBytes(asBytes(*text));
      } else {
        // Kept as it came where it was not read; gone where it failed.
        part.setBodyBytes(body.view());
      }
    } else if (attached) {
      if (part.receivedInGivenCharset()) part.setBodyBytes(part.getReceivedBody().view());
    } else if (part.notTextInGivenCharset()) {
      refused = true;
    }
  };
  read(carried, nullptr);
  if (failed) return std::nullopt;
  if (refused) {
    constexpr std::string_view reason =
        "A text part that names no charset is not text in the charset given for it.";
    log.logError(reason);
    UnlabelledTextScope::refuse(reason);
    return std::nullopt;
  }
  const TextResultScope asCame{false};
  std::optional<std::string> text = carried.getMimeTextSb(false, quiet);
  if (!text && release) failed = true;
  return text;
}

std::optional<std::string> carriedReadInGivenCharset(DataBuffer& message, LogBase& log) {
  bool failed = false;
  std::optional<std::string> text = carriedRead(message, false, failed, log);
  if (failed) return std::nullopt;
  return text;
}

std::unique_ptr<Email2> Loader::convert(MimeMessage2& mime, bool unwrap, size_t depth, bool inDigest) {
  if (depth > MimeMessage2::kMaxNesting) return log.fail("The MIME parts are nested too deep.");
  LogNull quiet;
  struct SignedLevel {
    SignedLevel(size_t& count, bool counts) : count{count}, counts{counts} { count += counts ? 1 : 0; }
    ~SignedLevel() { count -= counts ? 1 : 0; }
    size_t& count;
    const bool counts;
  } const signedLevel{signedAround, signed_bytes::signsItsBody(mime, quiet)};
  if (unwrap && mime.isMultipartMixed()) unwrap = false;
  // In a digest a part without a type is a message (RFC 2046, section 5.1.5): it is read as one, and its
  // header stays as it came.
  const bool typelessMessage = inDigest && mime.getNumParts() == 0 && mime.getContentType().empty();
  const bool isRfc822 = readAsMessage(mime, inDigest);
  auto email = Email2::createPart(common);

  if (unwrap && !isRfc822 && (mime.containsSignedParts(log) || mime.containsEncryptedParts())) {
    if (log.isVerbose()) {
      for (const std::string_view field : {"From", "To"}) {
        if (const auto value = mime.getHeaderFieldUtf8(field, log); value && !value->empty())
          log.logData(field == "From" ? "FromHeader" : "ToHeader", *value);
      }
    }
    UnwrapInfo info;
    const Ref<SystemCerts> certs = common->m_certs ? common->m_certs : makeRef<SystemCerts>();
    unwrapSecurity(mime, info, *certs, log);
    email->recordUnwrapResults(info);
    logUnwrapResults(info, log);
    unwrap = false;
  } else if (depth == 0 && mime.signedInHeader() && !loaded.empty()) {
    // A body that the load leaves as it came can be written as it came, under the signature that covers it.
    if (std::optional<DataBuffer> body = mime.headerSignedBodyOf(loaded, log)) {
      A::headerSignedBody(*email) = std::move(*body);
      A::headerSignedAsText(*email).forget();
      const std::span<const MimeField> fields = mime.contentFieldsAsLoaded();
      A::headerSignedContentFields(*email).emplace(fields.begin(), fields.end());
    }
  } else if (depth > 0 && !mime.keptHeaderSignedBody().empty()) {
    // So can a part's, which the load kept as it came from the bytes of the part.
    A::headerSignedBody(*email) = DataBuffer{mime.keptHeaderSignedBody().view()};
    A::headerSignedAsText(*email).forget();
    const std::span<const MimeField> fields = mime.contentFieldsAsLoaded();
    A::headerSignedContentFields(*email).emplace(fields.begin(), fields.end());
  }

  // The field is read as it stands and only the name is decoded: an encoded word is text of a display name,
  // never part of an address, and what it stands for is not read again for one (RFC 2047, section 5).
  // A From that gives an address but that the From setter's reading refuses (`N <N a@example.test>`) names
  // no sender: the getters give no mailbox that its readers would not see in it, and every send refuses it.
  // So does a group (`G: {{a}};`), whose member is no sender whatever a merge makes of it, and a From that
  // leaves a quote, a comment or angle brackets open (`F <{{a}}`), as the From setter refuses both.
  if (const auto from = mime.getHeaderFieldUtf8("From", log, false);
      from && !from->empty() && !EmailAddresses::refusesAddressText(*from, true) &&
      (breaksSmtpLine(*from) ||
       (!_qvEmailAddress::holdsGroup(*from) && !EmailAddresses::leavesMarkOpen(*from)))) {
    if (auto address = _qvEmailAddress::loadSingleEmailAddr(*from, log)) {
      if (hasEncodedWordMarker(address->m_friendlyName))
        address->m_friendlyName = ContentCoding::QB_DecodeToUtf8(address->m_friendlyName, log);
      address->m_nameIsText = true;
      A::from(*email) = std::move(*address);
    }
  }
  std::string date = mime.getHeaderFieldUtf8("Date", log).value_or("");
  if (date.empty()) date = mime.getHeaderFieldUtf8("Delivery-Date", log).value_or("");

  _qvCharset charset;
  {
    LogContextExitor context{log, "headerProcessing", log.isVerbose()};
    MimeHeader& header = A::header(*email);
    // A loader that takes the bodies takes the fields too: the parsed form is not used again, and a header
    // of many fields is then not held twice.
    const int headerCodePage = mime.getHeaderCodePage();
    if (takeBodies)
      mime.giveHeaderFieldsTo(header);
    else
      header.copyFieldsFrom(mime.header());
    // A message's To, Cc or Bcc given in several fields is one list (RFC 5322 allows one field of each):
    // every loader reads all of them as recipients, and the render writes the one field that they make.
    // Fields of which a signature covers one stay as they came (`MimeHeader::collapseMultiple`): the
    // recipients are read from all of them.
    if (depth == 0) {
      for (const std::string_view name : {"To", "Cc", "Bcc"}) header.collapseMultiple(name, log);
    }
    for (const auto& [name, list] :
         {std::pair{"To", &A::to(*email)}, {"Cc", &A::cc(*email)}, {"Bcc", &A::bcc(*email)}}) {
      std::string value{header.getMimeFieldUtf8(name).value_or("")};
      for (bool first = true; const MimeField& field : header.fields()) {
        if (depth != 0 || !field.isNamed(name) || std::exchange(first, false)) continue;
        value += ',';
        value += field.value();
      }
      // No field, or an empty one, names no one: neither reading finds an address in it.
      if (value.empty()) {
        list->clear();
        continue;
      }
      *list = _qvEmailAddress::readFieldMailboxes(value, log);
      // The recipients are the addresses that the setters read in the field, which is written as it came:
      // where their reading takes other addresses than this looser one, theirs stand.
      LogNull quiet;
      if (std::optional<std::vector<_qvEmailAddress>> strict =
              Email2::readMailboxList(value, quiet, Email2::Unmailable::kept);
          strict && !std::ranges::equal(*strict, *list, [](const auto& a, const auto& b) {
            return equalsIgnoreCase(trimmed(a.m_address), trimmed(b.m_address));
          }))
        *list = std::move(*strict);
      // A Bcc is never written, so the list is all that later carries it (the XML form, a copy, the list
      // left when the field is removed). One that the setters' reading cannot read whole keeps, with the
      // list, a mark that every send refuses, never as a looser reading's recipients.
      else if (!strict && name == std::string_view{"Bcc"} && !trimmed(value).empty()) {
        if (list->empty()) list->push_back({.m_address = std::string{trimmed(value)}});
        for (_qvEmailAddress& address : *list) address.m_fromUnreadBcc = true;
      }
      // So does one that goes out with a CR, LF or NUL on its line, which every send of the field refuses
      // (`G\0: evil@evil.test;`, a group's name): its list alone would send to the members.
      if (name == std::string_view{"Bcc"} &&
          (containsAnyOf(value, "\r\n") || std::ranges::any_of(header.fields(), [&](const MimeField& field) {
             return field.isNamed("bcc") && field.writtenWithNul(header.control());
           }))) {
        if (list->empty()) list->push_back({.m_address = std::string{trimmed(value)}});
        for (_qvEmailAddress& address : *list) address.m_fromUnreadBcc = true;
      }
      for (_qvEmailAddress& address : *list) {
        if (hasEncodedWordMarker(address.m_friendlyName))
          address.m_friendlyName = ContentCoding::QB_DecodeToUtf8(address.m_friendlyName, log);
        address.m_nameIsText = true;
      }
    }
    A::leaveOutNamesAlone(*email);
    header.setHeaderCodePage(headerCodePage);
    // One lookup of the field serves both: a header of many fields puts its names in order after a number of
    // lookups, which costs memory that a large header should not pay for this.
    const std::optional<std::string_view> typeField = header.getMimeFieldUtf8("Content-Type");
    if (typeField) {
      A::type(*email).parseReceived(*typeField, charset, log);
    } else {
      A::type(*email).parse("", charset, log);
    }
    if (typelessMessage) A::type(*email).m_mediaType = "message/rfc822";
    // A charset parameter that names nothing (charset="", charset*='', or charset="a'b", which names none
    // for its apostrophes), or that names one only as this reader reads it (charset="utf-8''", a name of
    // one letter), is no label that the type could be written with again: the field stays as it stands, as
    // it does when received, over the bytes that came.
    // Read from the value at hand: the field is looked up again only for such a label.
    const bool blankLabel = typeField && containsSubstringNoCase(*typeField, "charset") && [&] {
      std::vector<StringPair> parameters = parametersOf(*typeField);
      LogNull quiet{log};
      (void)joinExtendedParameters(parameters, quiet);
      return std::ranges::any_of(parameters, [](const StringPair& item) {
        return equalsIgnoreCase(item.key, "charset") && _qvCharset::labelReadOnlyHere(item.value);
      });
    }() && !header.findMimeField("Content-Type")->isAsReceived();
    // Such a field stands as received, as a MIME load leaves it: written as it came while the part's bytes
    // are those that came, and labelled again as any other once a caller's text or charset replaces them.
    if (blankLabel) header.markFieldReceived("Content-Type");
    A::headerUnderSignature(*email) = mime.headerUnderSignature();
    A::typeAsReceived(*email) =
        typelessMessage || (typeField.has_value() && !isReadableMediaType(email->contentType()));
    A::disposition(*email) = mime.getDisposition();
    A::encoding(*email) = mime.getTransferEncoding();
    A::contentId(*email) = mime.getContentId();
    A::filename(*email) = mime.getFilename();
    A::endsAtDelimiter(*email) = mime.endsAtDelimiter();
    A::lineEndsAtDelimiter(*email) = mime.lineEndsAtDelimiter();
    if (!A::headerSignedBody(*email).empty())
      A::headerSignedFields(*email) = A::contentFieldsAsTheyStand(*email);
  }
  // The date itself is read when it is first asked for.
  if (!date.empty() && !holdsDateAsSet(A::header(*email), date)) {
    LogNull quiet{log};
    email->setDate(date, quiet);
  }

  const int declared = mime.getCodePage();
  const bool isAttachment = email->isStrictAttachment(log);
  if (isAttachment) {
    if (declared != kNone) A::attachmentCodePage(*email) = declared;
  } else if (declared != kNone && common && common->m_charset.getCodePage() == kNone) {
    common->m_charset.setByCodePage(declared);
  }

  // Uuencoded files in a text body become attachments; the text round them stays the body.
  std::vector<UuBlock> blocks;
  const bool isTextBody =
      mime.getNumParts() == 0 && !mime.isAttachment() && readsAsText(mime.getContentType());
  if (!isRfc822 && isTextBody && containsSubstring(mime.getBodyDb().text(), "begin ")) {
    blocks = completeUuBlocks(mime.getBodyDb().text(), log);
    if (!blocks.empty() && log.isVerbose()) log.logInfo("UU decoding MIME body and adding as attachment...");
  }

  const auto hasAttach = A::header(*email).getMimeFieldUtf8("X-MS-Has-Attach");
  const bool isLoneAttachment = blocks.empty() && hasAttach && equalsIgnoreCase(*hasAttach, "yes") &&
                                !containsSubstringNoCase(email->contentType(), "pkcs7-mime") &&
                                email->disposition() == "attachment" && !email->filename().empty();
  if (isLoneAttachment) {
    log.logInfo("This email has no body and is simply an attachment...");
    DataBuffer bytes;
    mime.takeBody(bytes);
    auto part = Email2::createDataAttachment(common, email->filename(), "", bytes.view(), log);
    email->removeHeaderField("content-disposition", log);
    email->removeHeaderField("content-transfer-encoding", log);
    email->setContentTypeParams({.contentType = "text/plain"}, log);
    email->addAttachmentPart(std::move(part), log);
  }

  if (depth == 0 && common) {
    common->m_sendSigned = false;
    common->m_sendEncrypted = false;
    common->m_pop3MessageNumber = -1;
    common->m_fetchUidl.clear();
    common->m_namesNoUidl = false;
    email->keepFetchRecord();
  }

  if (blocks.empty()) {
    if (!isLoneAttachment) {
      DataBuffer original = mime.getReceivedBody();
      // Text read in the charset given for text that names none is held as if it had come in UTF-8.
      const bool readInGiven = mime.receivedInGivenCharset();
      if (mime.notTextInGivenCharset()) notText.push_back(email.get());
      if (takeBodies) {
        mime.takeBody(A::body(*email));
      } else {
        mime.getBodyCopy(A::body(*email));
      }
      // An attached message is read in the charset given for text that names none, as the message is, but
      // where a signature around it covers its bytes.
      if (isRfc822 && signedAround == 0 && !email->isEmailAttachment(false, log)) {
        if (std::optional<std::string> read = carriedReadInGivenCharset(A::body(*email), log))
          A::body(*email) = DataBuffer{asBytes(*read)};
      }
      if (original.empty() && mime.getNumParts() == 0 && mayBeRepaired(A::body(*email), email->contentType()))
        original = A::body(*email);
      const std::string& type = email->contentType();
      // A multipart whose boundary divides none of its body was read as text for want of parts, though no
      // label says what wrote its lines: it keeps the bytes that came.
      if (mime.getNumParts() == 0 && mime.isMultipart() && !original.empty()) {
        A::body(*email) = std::move(original);
        // Its text is what the loader read in them, Latin-1 for want of a charset.
        const int read = mime.getCodePage();
        A::receivedCodePage(*email) = read == kNone || read == kUsAscii || read == kUtf8 ? kLatin1 : read;
      }
      // Only text is read in a charset, Latin-1 for want of a label; the bytes of any other body are its
      // body.
      // Text/plain for want of a type that can be read among it.
      const bool text = readsAsText(type);
      if (text && !isAttachment && !original.empty() && mime.getNumParts() == 0 && !readInGiven) {
        const int read = mime.getCodePage();
        A::receivedBytes(*email) = original;
        A::receivedCodePage(*email) = read == kNone || read == kUsAscii ? kLatin1 : read;
      } else if (text && !isAttachment && mime.getNumParts() == 0 && !mime.isMultipart() &&
                 !mime.isHeldAsReceived()) {
        // Text that needed no reading is its own bytes: kept so that, while the text is left alone, the
        // part goes out as it came whatever charset the message takes.
        A::receivedBytes(*email) = A::body(*email);
        A::receivedCodePage(*email) = kUtf8;
      } else if (text && !isAttachment && mime.getNumParts() == 0 && !mime.isMultipart() &&
                 mime.isHeldAsReceived() && declared != kNone) {
        // Text that is not all text in its label's charset is held in its bytes under that label: kept
        // too, so that while nothing changes it the part goes out in them and its transfer encoding.
        A::receivedBytes(*email) = A::body(*email);
        A::receivedCodePage(*email) = declared;
      }
      // Text read from bytes under a label whose field was made, not received (as the XML form gives it),
      // cannot go out as received text: where its label names another charset than the message's, it keeps
      // its bytes and label as its own, as a MIME load of the same part writes them.
      // So does text under a label that names no charset known here, whose bytes no other label reads, and
      // 8-bit bytes under us-ascii, which are no text of the message's charset either.
      const bool keepsLabelOfMadeField = [&] {
        if (!text || isAttachment || mime.getNumParts() != 0 || declared == kUtf8 || !common) return false;
        // The header is read for the label only where there are bytes to keep: a header that is not asked
        // for stays unread.
        const bool unknown =
            declared == kNone && !A::body(*email).empty() && !email->labelNotKnownHere().empty();
        const bool eightBitAscii = declared == kUsAscii && !original.empty() && !is7bit(original.text());
        if (!unknown && !eightBitAscii &&
            (original.empty() || declared == kNone || declared == kUsAscii ||
             common->m_charset.getCodePage() == declared))
          return false;
        const MimeField* typeField = A::header(*email).findMimeField("Content-Type");
        return typeField && !typeField->isAsReceived();
      }();
      // Text that the XML form gives in the bytes that came under no label at all (7-bit, or no UTF-8 and
      // so read as Latin-1), 7-bit text under us-ascii, and text that it gives as UTF-8 under the label of
      // the message's own charset, whose bytes in that charset were taken as those it came in, are read as
      // the reader of MIME reads them: the field stands as it came over them, as it does there, and is not
      // made again with another label, nor the page given a head that it did not hold.
      // Only a field made by the reader is looked at, and the text scanned: a received one stands already.
      const MimeField* madeType = text && !isAttachment && mime.getNumParts() == 0 &&
                                          !keepsLabelOfMadeField && !A::typeAsReceived(*email) &&
                                          !A::body(*email).empty() && declared != kUtf8
                                      ? A::header(*email).findMimeField("Content-Type")
                                      : nullptr;
      if (madeType && !madeType->isAsReceived()) {
        const std::string_view body = A::body(*email).text();
        const bool unlabelledAsCame = declared == kNone &&
                                      !A::header(*email).getSubFieldUtf8("Content-Type", "charset") &&
                                      (original.empty() || readInGiven
                                           ? is7bit(body)
                                           : !is7bit(original.text()) && !conformsTo(kUtf8, original.view()));
        const bool labelledAsCame =
            !original.empty() && declared != kNone &&
            (declared == kUsAscii ? is7bit(body) : common && common->m_charset.getCodePage() == declared);
        if (unlabelledAsCame || labelledAsCame) A::header(*email).markFieldReceived("Content-Type");
      }
      if (!original.empty() || charset.getCodePage() != kNone || readsAsText(type))
        received.push_back({email.get(), charset.getCodePage(), std::move(original),
                            !readInGiven && (mime.keepsOwnCharset() || mime.isHeldAsReceived() ||
                                             A::typeAsReceived(*email) || keepsLabelOfMadeField)});
    }
    A::fixUtf16TextBody(*email, log);
  } else {
    const std::string_view text = mime.getBodyDb().text();
    std::string kept;
    size_t from = 0;
    for (UuBlock& block : blocks) {
      kept += text.substr(from, block.start - from);
      from = block.end;
    }
    kept += text.substr(from);
    A::body(*email) = DataBuffer{asBytes(kept)};
    if (email->contentType().empty()) email->setContentTypeParams({.contentType = "text/plain"}, log);
    for (UuBlock& block : blocks) {
      email->addAttachmentPart(
          Email2::createDataAttachment(common, block.file.name, "", block.file.data.view(), log), log);
    }
  }

  A::fixUtf16HtmlBody(*email, log);
  if (email->contentType() == "text/html" && email->disposition() == "attachment" &&
      endsWithIgnoreCase(email->filename(), ".pdf")) {
    A::type(*email).m_mediaType = "application/pdf";
  }

  const bool isDigest = equalsIgnoreCase(mime.getContentType(), "multipart/digest");
  A::closedAroundText(*email) = mime.closedAroundText();
  if (mime.getNumParts() != 0 || mime.closedWithoutParts()) {
    A::preambleAsRead(*email) = mime.preambleAsRead();
    A::epilogueAsRead(*email) = mime.epilogueAsRead();
    A::closedWithoutParts(*email) = mime.closedWithoutParts();
  }
  for (size_t i = 0; i < mime.getNumParts(); ++i) {
    MimeMessage2* sub = mime.getPart(i);
    if (equalsIgnoreCase(sub->getContentType(), "multipart/appledouble")) {
      if (auto data = sub->detachAppleDoubleData()) {
        data->setDispositionType("attachment", log);
        mime.replacePartAt(i, std::move(data));
        sub = mime.getPart(i);
      }
    }
    if (Uu::namesUuencode(sub->getTransferEncoding())) sub->convertUuencodeToBase64(log);
    if (auto part = convert(*sub, unwrap, depth + 1, isDigest)) {
      // A multipart/signed left signed keeps the bytes of its first part, which are written again as they
      // are.
      if (i == 0 && mime.isMultipartSigned()) A::signedContent(*part) = sub->getSignedContentDb();
      A::parts(*email).push_back(std::move(part));
    }
  }
  return email;
}

// Attachments and related items keep the bytes they came with, in their own charset, so that they are read,
// saved and sent unchanged, as they were held before the message was written.
void Loader::keepAttachmentBytes(Email2& root) {
  if (received.empty() && notText.empty()) return;
  LogNull quiet{log};
  const std::vector<Email2*> attachments = root.getAttachments(quiet);
  const std::vector<Email2*> related = root.getRelatedItems();
  // Such bytes are no text where the e-mail takes the part for an attachment; elsewhere the reading fails.
  for (const Email2* part : notText) {
    if (std::ranges::find(attachments, part) != attachments.end() ||
        std::ranges::find(related, part) != related.end() || part->isEmailAttachment(false, quiet))
      continue;
    constexpr std::string_view reason =
        "A text part that names no charset is not text in the charset given for it.";
    log.logError(reason);
    UnlabelledTextScope::refuse(reason);
    break;
  }
  notText.clear();
  for (ReceivedText& text : received) {
    Email2& part = *text.part;
    if (part.getNumParts() != 0) continue;
    if (!text.keepsOwnCharset && std::ranges::find(attachments, &part) == attachments.end() &&
        std::ranges::find(related, &part) == related.end() && !part.isEmailAttachment(false, quiet))
      continue;
    if (!text.bytes.empty()) A::body(part) = std::move(text.bytes);
    if (text.declaredCodePage != kNone)
      A::attachmentCodePage(part) = markedUtf16(text.declaredCodePage, A::body(part).view());
    A::keepsOwnCharset(part) = true;
  }
  received.clear();
}

}  // namespace

bool Email2::setBodyWithUuencodedParts(ByteView bytes, Email2& email, LogBase& log) {
  const int codePage = email.messageCodePage();
  const std::string text =
      codePage == kNone || codePage == kUtf8 ? std::string{asText(bytes)} : bytesToText(bytes, codePage);
  std::vector<UuBlock> blocks = completeUuBlocks(text, log);
  if (blocks.empty()) return false;

  std::string kept;
  size_t from = 0;
  for (const UuBlock& block : blocks) {
    kept += std::string_view{text}.substr(from, block.start - from);
    from = block.end;
  }
  kept += std::string_view{text}.substr(from);
  std::string plain = "text/plain";
  email.setBody(DataBuffer{asBytes(trimmed(kept))}, true, plain, log);

  // The HTML alternative goes in first, so that the attachments come to lie beside the alternatives.
  const auto html = std::ranges::find_if(
      blocks, [](const UuBlock& block) { return containsSubstringNoCase(block.file.name, ".htm"); });
  if (html != blocks.end()) email.addAlternativeBody(std::move(html->file.data), true, "text/html", log);
  for (UuBlock& block : blocks) {
    if (&block == &*html) continue;
    if (!email.isMixedEnclosure() && !email.convertToMultipartX("multipart/mixed", log)) return false;
    email.addPart(createDataAttachment(email.m_common, block.file.name, "", block.file.data.view(), log),
                  log);
  }
  return true;
}

void Email2::fixUtf16TextBody(LogBase& log) {
  if (!contentType().starts_with("text/")) return;
  if (m_disposition == "attachment" && !m_filename.empty()) return;
  // Under a label that names another charset, or one that is not known, the bytes are text in it and stay.
  const std::string label = m_header.getSubFieldUtf8("Content-Type", "charset").value_or("");
  const int labelled = _qvCharset{label}.getCodePage();
  if (!trimmed(label).empty() && labelled != kUtf16Le && labelled != kUtf16Be) return;
  if (m_body.size() >= 3 && m_body[0] == 0xFF && m_body[1] == 0xFE) {
    log.logInfo("Converting text email body from utf16 to utf-8...");
    convertBodyToUtf8(kUtf16Le, log);
  }
  // A NUL in a UTF-8 body is one of its characters, and stays: the bytes come back from every writer as they
  // came.
}

void Email2::fixUtf16HtmlBody(LogBase& log) {
  if (contentType() != "text/html" || messageCodePage() != kNone || m_disposition == "attachment") return;
  // As for plain text: under a label that names another charset, or one that is not known, the bytes are
  // text in it and stay.
  const std::string label = m_header.getSubFieldUtf8("Content-Type", "charset").value_or("");
  const int labelled = _qvCharset{label}.getCodePage();
  if (!trimmed(label).empty() && labelled != kUtf16Le && labelled != kUtf16Be) return;
  if (containsSubstringNoCase(m_filename, ".doc") || containsSubstringNoCase(m_filename, ".pdf")) return;
  const std::string_view body = m_body.text();
  if (!containsSubstring(body, std::string_view{"<\0", 2}) ||
      !containsSubstring(body, std::string_view{">\0", 2}))
    return;
  log.logInfo("Converting email body from utf-16 to utf-8...");
  if (convertBodyToUtf8(kUtf16Le, log) && m_common) m_common->m_charset.setByCodePage(kUtf8);
}

bool Email2::mergeRelatedEnclosures() {
  if (isEnclosureOf(Enclosure::Related)) return false;
  Email2* parent = nullptr;
  if (std::ranges::any_of(m_parts, [](const auto& p) { return p->isEnclosureOf(Enclosure::Related); })) {
    parent = this;
  } else {
    for (const auto& part : m_parts) {
      _qvParentEmailPtr found;
      if (!part->m_parts.empty() && part->findEnclosureWithParent(Enclosure::Related, 1, found)) {
        parent = found.parent;
        break;
      }
    }
  }
  if (!parent) return false;

  bool merged = false;
  Email2* keeper = nullptr;
  for (auto it = parent->m_parts.begin(); it != parent->m_parts.end();) {
    if (!(*it)->isEnclosureOf(Enclosure::Related)) {
      ++it;
    } else if (!keeper) {
      keeper = it->get();
      ++it;
    } else {
      for (auto& sub : (*it)->m_parts) keeper->m_parts.push_back(std::move(sub));
      it = parent->m_parts.erase(it);
      merged = true;
    }
  }
  return merged;
}

std::unique_ptr<Email2> Email2::createFromMimeObject(const Ref<_qvEmailCommon>& common, MimeMessage2& mime,
                                                     bool takeBodies, bool unwrap, LogBase& log,
                                                     ByteView loaded) {
  LogContextExitor context{log, "createFromMimeObject", log.isVerbose()};
  Loader loader{.common = common, .takeBodies = takeBodies, .log = log, .loaded = loaded};
  auto email = loader.convert(mime, unwrap, 0);
  if (!email) return nullptr;
  // A message that no send could check is refused here, where the reason can be given. The tree is read:
  // what is looked up in it now is no reading of text in a caller's charset.
  {
    const UnlabelledTextScope read{kNone};
    if (const auto reason = email->attachedMessageTooDeep()) return log.fail(*reason);
  }

  // A text body that names no charset. One whose field is kept as it came keeps its bytes as they came, as it
  // does inside a multipart: a charset found here would be written under a field that does not name it.
  if (email->m_parts.empty() && !email->m_typeAsReceived &&
      !equalsIgnoreCase(email->m_disposition, "attachment") &&
      (email->contentType().empty() || isTextMediaType(email->contentType(), false)) &&
      hasHighBit(email->m_body) && !hasNul(email->m_body) &&
      !email->m_header.getSubFieldUtf8("content-type", "charset")) {
    email->detectAndSetCharset(log);
  }
  loader.keepAttachmentBytes(*email);
  email->keepSignedTrees(log);
  return email;
}

std::unique_ptr<Email2> Email2::createFromMimeText(const Ref<_qvEmailCommon>& common, std::string_view text,
                                                   bool unwrap, LogBase& log) {
  LogContextExitor context{log, "createFromMimeText", log.isVerbose()};
  MimeMessage2 mime;
  if (!mime.loadMimeSb(text, log)) return nullptr;
  loadFromMimeTextProcessing(mime, log);
  return createFromMimeObject(common, mime, true, unwrap, log, asBytes(text));
}

std::unique_ptr<Email2> Email2::createFromMimeDb(const Ref<_qvEmailCommon>& common, ByteView bytes,
                                                 bool unwrap, LogBase& log) {
  LogContextExitor context{log, "createFromMimeDb", log.isVerbose()};
  MimeMessage2 mime;
  if (!mime.loadMimeDb(bytes, log)) return nullptr;
  loadFromMimeTextProcessing(mime, log);
  auto email = createFromMimeObject(common, mime, true, unwrap, log, bytes);
  if (email) {
    const UnlabelledTextScope read{kNone};
    email->mergeRelatedEnclosures();
    email->keepSignedTrees(log);
  }
  return email;
}

std::unique_ptr<Email2> Email2::createFromPop3(const Ref<_qvEmailCommon>& common, ByteView retrData,
                                               bool unwrap, LogBase& log) {
  LogContextExitor context{log, "createFromPop3", log.isVerbose()};
  std::string text{asText(retrData)};
  if (text.ends_with("\r\n.\r\n")) text.resize(text.size() - 3);
  replaceAllOccurrences(text, "\n..", "\n.");
  if (text.starts_with("..")) text.erase(0, 1);

  MimeMessage2 mime;
  if (!mime.loadMimeDb(asBytes(text), log)) return nullptr;
  mime.stripFilenamePaths(log);
  splitLoneAttachmentOnLoad(mime, log);
  return createFromMimeObject(common, mime, true, unwrap, log, asBytes(text));
}

}  // namespace quorvan
