#include "mime/header_signed_body.h"

#include <algorithm>
#include <array>
#include <functional>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/content_type.h"
#include "mime/mime_header.h"
#include "mime/mime_message.h"
#include "mime/mime_text.h"
#include "mime/signed_bytes.h"
#include "text/convert/charset_naming.h"
#include "text/convert/code_page.h"

namespace quorvan {

bool signsWholeBody(const MimeHeader& header) {
  return header.hasField("DKIM-Signature") || header.hasField("DomainKey-Signature");
}

namespace {
thread_local size_t t_entitiesWritten = 0;
thread_local size_t t_signedWritten = 0;
thread_local const HeaderSignatureOverScope* t_innermost = nullptr;
thread_local const HeaderFieldsWrittenScope* t_headerWritten = nullptr;

bool isSignature(const MimeField& field, bool& dkim) {
  dkim = equalsIgnoreCase(field.name(), "DKIM-Signature");
  return dkim || equalsIgnoreCase(field.name(), "DomainKey-Signature");
}

// The place of `field` among `fields`, or their count where it is not one of them.
size_t placeIn(std::span<const MimeField> fields, const MimeField& field) {
  const std::less<const MimeField*> before;
  const MimeField* first = fields.data();
  if (fields.empty() || before(&field, first) || !before(&field, first + fields.size())) return fields.size();
  return static_cast<size_t>(&field - first);
}

std::string twinKey(const MimeField& field) {
  std::string key{field.name()};
  key += '\0';
  key += field.value();
  return key;
}

// Past this many places where a header being written differs from the one judged, twins are counted.
constexpr size_t kFewDiffering = 16;

// Whether `name` is one of the names that `list`, an h= value, gives.
bool listNames(std::string_view list, std::string_view name) {
  for (std::string_view rest = list;;) {
    const size_t end = rest.find(':');
    if (equalsIgnoreCase(rest.substr(0, end), name)) return true;
    if (end == std::string_view::npos) return false;
    rest = rest.substr(end + 1);
  }
}
}  // namespace

FieldTwinKey::FieldTwinKey(const MimeField& field) : name{field.name()}, value{field.value()} {}

size_t FieldTwinKey::Hash::operator()(const FieldTwinKey& key) const {
  const std::hash<std::string_view> hash;
  return hash(key.name) * 31U ^ hash(key.value);
}

size_t HeaderSignatureCover::CaselessHash::operator()(std::string_view name) const {
  // FNV-1a over the lower-cased bytes.
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(toLowerAscii(c));
    hash *= 1099511628211ULL;
  }
  return static_cast<size_t>(hash);
}

bool HeaderSignatureCover::CaselessEqual::operator()(std::string_view a, std::string_view b) const {
  return equalsIgnoreCase(a, b);
}

HeaderSignatureCover::HeaderSignatureCover(const MimeHeader& header)
    : m_header{&header}, m_fields{header.fields()}, m_firstListless{m_fields.size()} {
  for (size_t at = 0; at < m_fields.size(); ++at) {
    bool dkim = false;
    if (!isSignature(m_fields[at], dkim)) continue;
    m_any = true;
    std::optional<std::string> listed = signed_bytes::dkimTag(m_fields[at].value(), "h");
    if (!listed) {
      // A DKIM signature without h= lists nothing; a DomainKey signature covers what follows it.
      if (!dkim && m_firstListless == m_fields.size()) m_firstListless = at;
      continue;
    }
    m_lists.push_back(std::move(*listed));
  }
  if (m_lists.empty()) return;
  // The first letters of the header's names, which most listed names of no field here fail at once.
  std::array<bool, 256> begins{};
  for (const MimeField& field : m_fields) {
    if (!m_ownListed.contains(field.name())) m_ownListed.emplace(field.name(), false);
    if (!field.name().empty()) begins[static_cast<unsigned char>(toLowerAscii(field.name().front()))] = true;
  }
  for (const std::string& list : m_lists) {
    for (std::string_view rest = list;;) {
      const size_t end = rest.find(':');
      const std::string_view name = rest.substr(0, end);
      const bool mayBeOwn = name.empty() || begins[static_cast<unsigned char>(toLowerAscii(name.front()))];
      if (const auto own = mayBeOwn ? m_ownListed.find(name) : m_ownListed.end(); own != m_ownListed.end())
        own->second = true;
      if (end == std::string_view::npos) break;
      rest = rest.substr(end + 1);
    }
  }
}

bool HeaderSignatureCover::lists(std::string_view name) const {
  if (m_lists.empty()) return false;
  if (const auto own = m_ownListed.find(name); own != m_ownListed.end()) return own->second;
  // A name of no field here, as a caller or a copy being written may ask: a few such are looked up in the
  // lists, more in every listed name, gathered once.
  if (m_otherNamesAsked < 4) {
    ++m_otherNamesAsked;
    return std::ranges::any_of(m_lists, [&](const std::string& list) { return listNames(list, name); });
  }
  if (m_allListed.empty()) {
    for (const std::string& list : m_lists) {
      for (std::string_view rest = list;;) {
        const size_t end = rest.find(':');
        m_allListed.insert(toLowerAscii(rest.substr(0, end)));
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
      }
    }
  }
  return m_allListed.contains(toLowerAscii(name));
}

bool HeaderSignatureCover::coversAt(std::string_view name, size_t at) const {
  // Where no DomainKey signature lacks h=, the place says nothing, the count of fields among them.
  return lists(name) || (m_firstListless != m_fields.size() && at >= m_firstListless);
}

bool HeaderSignatureCover::covers(const MimeField& field) const {
  if (!m_any) return false;
  if (lists(field.name())) return true;
  if (m_firstListless == m_fields.size()) return false;
  size_t at = placeIn(m_fields, field);
  if (at == m_fields.size()) at = twinPlace(field);
  return at >= m_firstListless;
}

bool HeaderSignatureCover::coversOneNamed(std::string_view name) const {
  if (!m_any) return false;
  if (lists(name)) return true;
  for (size_t at = m_firstListless; at < m_fields.size(); ++at) {
    if (m_fields[at].isNamed(name)) return true;
  }
  return false;
}

bool HeaderSignatureCover::madeFor(const MimeHeader& header) const {
  const std::span<const MimeField> fields = header.fields();
  return m_header == &header && fields.data() == m_fields.data() && fields.size() == m_fields.size();
}

size_t HeaderSignatureCover::twinPlace(const MimeField& field) const {
  // A copy being written mostly holds the same fields in the same places.
  if (t_headerWritten) {
    if (const std::optional<size_t> at = t_headerWritten->placeAsIn(m_fields, field)) return *at;
  }
  if (!m_twinsFound) {
    for (size_t at = 0; at < m_fields.size(); ++at) m_twins[twinKey(m_fields[at])].push_back(at);
    m_twinsFound = true;
  }
  const auto twins = m_twins.find(twinKey(field));
  if (twins == m_twins.end()) return m_fields.size();
  const size_t rank = t_headerWritten ? t_headerWritten->twinRank(field) : 0;
  return rank < twins->second.size() ? twins->second[rank] : m_fields.size();
}

bool signsField(const MimeHeader& header, const MimeField& field) {
  return HeaderSignatureCover{header}.covers(field);
}

namespace {
// Whether `name` is one that the IMAP client writes as its record of a fetch: the message's number, flags,
// size and internal date, and the four fields of each attachment left on the server.
bool namesFetchRecord(std::string_view name) {
  constexpr std::string_view kPrefix = "qvx-imap-";
  if (!beginsWithIgnoreCase(name, kPrefix)) return false;
  const std::string rest = toLowerAscii(name.substr(kPrefix.size()));
  constexpr std::string_view kNames[] = {"uid",       "isuid",   "internaldate", "seen",  "answered",
                                         "deleted",   "flagged", "draft",        "flags", "totalsize",
                                         "numattach", "msguid",  "renumbering"};
  if (std::ranges::find(kNames, rest) != std::end(kNames)) return true;
  for (const std::string_view attachment : {"attach-nm-", "attach-sz-", "attach-pt-", "attach-enc-"}) {
    if (!rest.starts_with(attachment)) continue;
    const std::string_view number = std::string_view{rest}.substr(attachment.size());
    return !number.empty() && number.front() != '0' &&
           std::ranges::all_of(number, [](char c) { return isDigit(c); });
  }
  return false;
}
}  // namespace

const MimeField* signedControlField(const MimeHeader& header,
                                    const std::function<bool(const MimeField&)>& alsoLeftOut) {
  // A DomainKey signature without h= covers the fields below it, here not itself.
  const HeaderSignatureCover cover{header};
  if (!cover.any()) return nullptr;
  const std::span<const MimeField> fields = header.fields();
  // The record of a fetch stands below every field that the message came with, and names the message. A
  // control field that a setter added since (such as QVX-Bounce-Address after a load) may stand below it or
  // among it: it came with no message, so it neither counts as signed nor ends the record.
  const auto setSince = [](const MimeField& field) {
    return beginsWithIgnoreCase(field.name(), "QVX-") && !field.isAsReceived();
  };
  // One below the whole record, of a name that no fetch writes, was set since too, before a save and a load.
  const auto setBelow = [](const MimeField& field) {
    return beginsWithIgnoreCase(field.name(), "QVX-") && !beginsWithIgnoreCase(field.name(), "qvx-imap-");
  };
  size_t record = fields.size();
  bool uid = false;
  bool isUid = false;
  bool inRecord = false;
  for (; record > 0; --record) {
    const MimeField& field = fields[record - 1];
    inRecord = inRecord || namesFetchRecord(field.name());
    if (!namesFetchRecord(field.name()) && !setSince(field) && (inRecord || !setBelow(field))) break;
    uid = uid || field.isNamed("qvx-imap-uid");
    isUid = isUid || field.isNamed("qvx-imap-isUid");
  }
  if (!uid || !isUid) record = fields.size();
  // So does the POP3 client's: the X-UIDL that its fetch sets below every field that the message came with,
  // having dropped each control field of the server's text. A control field below it was set since.
  if (const std::optional<size_t> uidl = unsignedFetchUidlAt(header)) record = std::min(record, *uidl + 1);
  // Where an h= lists X-UIDL, the fetch's record is a control field of its own, set as the X-UIDL is.
  if (const std::optional<size_t> uidl = fetchUidlRecordAt(header)) record = std::min(record, *uidl);
  for (size_t at = 0; at < fields.size(); ++at) {
    const MimeField& field = fields[at];
    const bool control = beginsWithIgnoreCase(field.name(), "QVX-") && field.isAsReceived();
    if (!control && !(alsoLeftOut && alsoLeftOut(field))) continue;
    if (cover.lists(field.name())) return &field;
    if (at > cover.firstListless() && !(control && at >= record)) return &field;
  }
  return nullptr;
}

bool namesControlField(std::string_view name) {
  return beginsWithIgnoreCase(name, "QVX-") || beginsWithIgnoreCase(name, "QVZ-");
}

std::optional<std::string> signedServerControlField(const MimeHeader& header) {
  // A server's text holds no record of a fetch of ours: every control field in it counts.
  const HeaderSignatureCover cover{header};
  if (!cover.any()) return std::nullopt;
  const std::span<const MimeField> fields = header.fields();
  for (size_t at = 0; at < fields.size(); ++at) {
    const MimeField& field = fields[at];
    if (namesControlField(field.name()) && (cover.lists(field.name()) || at > cover.firstListless()))
      return std::string{field.name()};
  }
  return std::nullopt;
}

bool coversFetchUidlAt(const MimeHeader& header, size_t at) {
  const HeaderSignatureCover cover{header};
  return cover.any() && !cover.lists("X-UIDL") && at > cover.firstListless();
}

std::optional<size_t> unsignedFetchUidlAt(const MimeHeader& header) {
  // The fetch sets its X-UIDL with a "QVX-UIDL" of the same value right below it, so that a message that
  // came ending in an X-UIDL and control fields of the sender's is not taken for one.
  const std::span<const MimeField> fields = header.fields();
  size_t at = fields.size();
  while (at > 0 && namesControlField(fields[at - 1].name())) --at;
  if (at == 0 || at == fields.size() || !fields[at - 1].isNamed("X-UIDL")) return std::nullopt;
  --at;
  if (!fields[at + 1].isNamed("QVX-UIDL") || fields[at + 1].value() != fields[at].value())
    return std::nullopt;
  if (!coversFetchUidlAt(header, at)) return std::nullopt;
  return at;
}

std::optional<size_t> fetchUidlRecordAt(const MimeHeader& header) {
  const std::span<const MimeField> fields = header.fields();
  for (size_t at = fields.size(); at > 0; --at) {
    const MimeField& field = fields[at - 1];
    if (!namesControlField(field.name())) return std::nullopt;
    if (field.isNamed("QVX-UIDL"))
      return HeaderSignatureCover{header}.lists("X-UIDL") ? std::optional{at - 1} : std::nullopt;
  }
  return std::nullopt;
}

HeaderFieldsWrittenScope::HeaderFieldsWrittenScope(const MimeHeader& header)
    : m_header{header}, m_outer{t_headerWritten} {
  t_headerWritten = this;
}

HeaderFieldsWrittenScope::~HeaderFieldsWrittenScope() {
  t_headerWritten = m_outer;
}

const HeaderFieldsWrittenScope* HeaderFieldsWrittenScope::innermost() {
  return t_headerWritten;
}

size_t HeaderFieldsWrittenScope::twinRank(const MimeField& field) const {
  const std::span<const MimeField> fields = m_header.fields();
  const size_t at = placeIn(fields, field);
  if (at == fields.size()) return 0;
  if (m_ranksOf != fields.data() || m_ranks.size() != fields.size()) {
    std::unordered_map<FieldTwinKey, size_t, FieldTwinKey::Hash> seen;
    m_ranks.clear();
    m_ranks.reserve(fields.size());
    for (const MimeField& each : fields) m_ranks.push_back(seen[FieldTwinKey{each}]++);
    m_ranksOf = fields.data();
  }
  return m_ranks[at];
}

std::optional<size_t> HeaderFieldsWrittenScope::placeAsIn(std::span<const MimeField> fields,
                                                          const MimeField& field) const {
  const std::span<const MimeField> written = m_header.fields();
  const size_t at = placeIn(written, field);
  if (at == written.size() || at >= fields.size()) return std::nullopt;
  if (m_differsFrom != fields.data() || m_differsFromCount != fields.size() ||
      m_differsOf != written.data() || m_differsOfCount != written.size()) {
    m_differs.clear();
    m_differsMany = false;
    const size_t both = std::min(fields.size(), written.size());
    for (size_t each = 0; each < both && !m_differsMany; ++each) {
      if (FieldTwinKey{fields[each]} == FieldTwinKey{written[each]}) continue;
      m_differsMany = m_differs.size() == kFewDiffering;
      m_differs.push_back(each);
    }
    m_differsFrom = fields.data();
    m_differsFromCount = fields.size();
    m_differsOf = written.data();
    m_differsOfCount = written.size();
  }
  const FieldTwinKey key{field};
  if (m_differsMany || !(FieldTwinKey{fields[at]} == key)) return std::nullopt;
  // Above `at` the two hold the same twins but where they differ.
  ptrdiff_t more = 0;
  for (const size_t each : m_differs) {
    if (each >= at) break;
    more += (FieldTwinKey{written[each]} == key ? 1 : 0) - (FieldTwinKey{fields[each]} == key ? 1 : 0);
  }
  if (more != 0) return std::nullopt;
  return at;
}

HeaderSignatureOverScope::HeaderSignatureOverScope(const MimeHeader& header)
    : m_header{header}, m_signs{signsWholeBody(header)}, m_outer{t_innermost} {
  ++t_entitiesWritten;
  if (m_signs) ++t_signedWritten;
  t_innermost = this;
}

HeaderSignatureOverScope::~HeaderSignatureOverScope() {
  --t_entitiesWritten;
  if (m_signs) --t_signedWritten;
  t_innermost = m_outer;
}

bool HeaderSignatureOverScope::signsFieldWritten(const MimeField& field) {
  if (!t_innermost) return false;
  if (t_signedWritten > (t_innermost->m_signs ? 1U : 0U)) return true;
  if (!t_innermost->m_signs) return false;
  const std::optional<HeaderSignatureCover>& cover = t_innermost->m_cover;
  if (!cover || !cover->madeFor(t_innermost->m_header)) t_innermost->m_cover.emplace(t_innermost->m_header);
  return cover->covers(field);
}

bool HeaderSignatureOverScope::standsOver() {
  return t_entitiesWritten == 0 || t_signedWritten > 0;
}

bool HeaderSignatureOverScope::signedAround() {
  return t_signedWritten > 0;
}

std::string headerSignedBodyFields(const MimeHeader& header) {
  std::string fields;
  for (const std::string_view name : {"Content-Type", "Content-Transfer-Encoding"}) {
    const std::optional<std::string_view> value = header.getMimeFieldUtf8(name);
    fields += value ? "+" : "-";
    fields += value.value_or("");
    fields += '\0';
  }
  return fields;
}

bool holdsContentFields(const MimeHeader& header, std::span<const MimeField> fields) {
  size_t at = 0;
  for (const MimeField& field : header.fields()) {
    if (!beginsWithIgnoreCase(field.name(), "Content-")) continue;
    if (at == fields.size() || field.name() != fields[at].name() || field.value() != fields[at].value())
      return false;
    ++at;
  }
  return at == fields.size();
}

namespace {
// The signatures (`SignatureShownOtherwise`, as bits) whose bytes the text being written shows otherwise.
thread_local uint8_t signedBodyShownOtherwise = 0;
// A kept body written in the text result shows its 8-bit text under no label whole only as UTF-8.
thread_local bool signedBodyAsUtf8 = false;
thread_local int unlabelledTextCodePage = codepage::kUtf8;

// How a text result can show `body` under the header of `mime`.
KeptBodyReading readingOf(std::string_view mime, std::string_view body) {
  LogNull quiet;
  if (!mimeSignedBodyAsText(mime, body, codepage::kUtf8, quiet)) return KeptBodyReading::NotWhole;
  // US-ASCII reads no 8-bit byte: a body that reads whole under it too holds no 8-bit text under no label.
  return mimeSignedBodyAsText(mime, body, codepage::kUsAscii, quiet) ? KeptBodyReading::Whole
                                                                     : KeptBodyReading::WholeAsUtf8;
}

// Notes for the text result being written how it can show a body kept under `which` signature: true where
// it can at all.
bool noted(SignatureShownOtherwise which, KeptBodyReading reading) {
  if (reading == KeptBodyReading::NotWhole) signedBodyShownOtherwise |= static_cast<uint8_t>(which);
  if (reading == KeptBodyReading::WholeAsUtf8) signedBodyAsUtf8 = true;
  return reading != KeptBodyReading::NotWhole;
}

// How a text result can show `kept` under the content fields written over it: each part's text read in the
// charset that its label names, text under none as UTF-8.
KeptBodyReading readsAsText(const MimeHeader& header, const DataBuffer& kept,
                            const std::vector<MimeField>* contentFields) {
  LogNull quiet;
  MimeHeader over{header};
  if (contentFields) over.replaceContentFieldsWith(*contentFields);
  // Data and wide text whose bytes hold a CR or LF alone go in base64 in a text result; a CR alone, which
  // its lines of CR LF would make a line end, is not shown as it came either.
  if (bodyHoldsDataWithLoneLineEnds(over, kept.text()) || signed_bytes::holdsLoneCr(kept.text()))
    return KeptBodyReading::NotWhole;
  const std::optional<std::string> fields = over.getMimeHeader({}, 0, quiet);
  if (!fields) return KeptBodyReading::NotWhole;
  // The text result's lines of CR LF, which the signature in the header reads so, would change the signed
  // content of a multipart/signed inside that holds a CR alone or an LF alone among lines of CR LF: its own
  // signature covers those bytes as they came.
  const std::string entity = *fields + "\r\n\r\n" + std::string{kept.text()};
  if (signed_bytes::signedContentChangedByCrLfLines(asBytes(entity))) return KeptBodyReading::NotWhole;
  return readingOf(*fields + "\r\n\r\n", kept.text());
}

// Whether 7-bit bytes may be, or label, text in UTF-16 or UTF-32: such text of ASCII characters holds a NUL
// in each, and a charset that names it may stand over bytes that hold none.
bool mayBeWideText(std::string_view text) {
  return containsChar(text, '\0') || mayNameWideCharset(text);
}

// Whether a text result shows `text` whole without reading it: 7-bit bytes that are no wide text.
bool shownAsItIs(std::string_view text) {
  return is7bit(text) && !mayBeWideText(text);
}
}  // namespace

KeptBodyReading KeptBodyAsText::reads(const std::function<KeptBodyReading()>& find) const {
  const int8_t found = m_found.load(std::memory_order_relaxed);
  if (found != kUnknown) return static_cast<KeptBodyReading>(found);
  const KeptBodyReading reads = find();
  m_found.store(static_cast<int8_t>(reads), std::memory_order_relaxed);
  return reads;
}

bool signedContentReadsAsText(std::string_view content, bool linesMadeCrLf) {
  if (shownAsItIs(content) && !hasBareCrOrLf(content)) return true;
  // Data and wide text whose bytes hold a CR or LF alone go with CR LF line ends in a text result, as they do
  // under a signature in the header; where the text result ends every line in CR LF, so does a CR or LF
  // alone among lines of CR LF, which the signature covers as it came.
  if (linesMadeCrLf ? changedByCrLfLines(content, false) : holdsDataWithLoneLineEnds(content))
    return noted(SignatureShownOtherwise::MultipartSigned, KeptBodyReading::NotWhole);
  return noted(SignatureShownOtherwise::MultipartSigned,
               readingOf(content, content.substr(mimeBodyStart(content))));
}

bool headerSignedBodyStands(const MimeHeader& header, const DataBuffer& kept, bool fieldsStand,
                            bool textResult, const std::function<bool()>& treeStands,
                            const KeptBodyAsText& asText, const std::vector<MimeField>* contentFields) {
  if (kept.empty() || !fieldsStand || !signsWholeBody(header)) return false;
  const auto labelsShownAsTheyAre = [&] {
    if (!shownAsItIs(header.getMimeFieldUtf8("Content-Type").value_or(""))) return false;
    return !contentFields || std::ranges::all_of(*contentFields, [](const MimeField& field) {
      return shownAsItIs(field.value());
    });
  };
  // 7-bit bytes are read too where they hold a CR or LF alone, which data or wide text may hold.
  if (textResult && (!(shownAsItIs(kept.text()) && labelsShownAsTheyAre()) || hasBareCrOrLf(kept.text()))) {
    if (!treeStands()) return false;
    // The content fields stand as they came (`fieldsStand`): the answer for the body holds while it does.
    return noted(SignatureShownOtherwise::InHeader,
                 asText.reads([&] { return readsAsText(header, kept, contentFields); }));
  }
  return treeStands();
}

namespace {
thread_local bool t_carriedLinesAsTheyCame = false;
}  // namespace

CarriedLinesAsTheyCameScope::CarriedLinesAsTheyCameScope() : m_outer{t_carriedLinesAsTheyCame} {
  t_carriedLinesAsTheyCame = true;
}

CarriedLinesAsTheyCameScope::~CarriedLinesAsTheyCameScope() {
  t_carriedLinesAsTheyCame = m_outer;
}

bool CarriedLinesAsTheyCameScope::active() {
  return t_carriedLinesAsTheyCame;
}

SignedBodyTextScope::SignedBodyTextScope()
    : m_outer{signedBodyShownOtherwise},
      m_outerAsUtf8{signedBodyAsUtf8},
      m_outerCodePage{unlabelledTextCodePage} {
  signedBodyShownOtherwise = 0;
  signedBodyAsUtf8 = false;
  unlabelledTextCodePage = codepage::kUtf8;
}

SignedBodyTextScope::~SignedBodyTextScope() {
  signedBodyShownOtherwise |= m_outer;
  signedBodyAsUtf8 = signedBodyAsUtf8 || m_outerAsUtf8;
  unlabelledTextCodePage = m_outerCodePage;
}

void SignedBodyTextScope::readsUnlabelledTextIn(int codePage) {
  unlabelledTextCodePage = codePage;
}

void SignedBodyTextScope::showsSignedOtherwise(SignatureShownOtherwise which) {
  signedBodyShownOtherwise |= static_cast<uint8_t>(which);
}

bool SignedBodyTextScope::refused(LogBase& log) const {
  if (signedBodyShownOtherwise == 0) {
    if (!signedBodyAsUtf8 || unlabelledTextCodePage == codepage::kUtf8 ||
        unlabelledTextCodePage == codepage::kNone)
      return false;
    log.logError(
        "A body kept as it came under a signature holds 8-bit text under no charset, which this text result "
        "reads in the charset of the message, not as the UTF-8 that a reader of the text gives back, so the "
        "signature would not cover what it shows: the byte results give it as signed.");
    log.logData("charset", CharsetNaming::codePageToCharset(unlabelledTextCodePage));
    return true;
  }
  // What is wrong is said of each signature that the text would not show as signed.
  constexpr std::string_view kWhy =
      " holds 8-bit bytes that are not text in the charset that the text result reads them in, text in "
      "UTF-16 or UTF-32 or data that holds a CR or LF alone in no transfer encoding, which a text result "
      "puts in base64, or a CR alone, or an LF alone among lines that end in CR LF, which the lines of CR LF "
      "of a text result change, so the signature would not cover what it shows: the byte results give it as "
      "signed.";
  if (signedBodyShownOtherwise & static_cast<uint8_t>(SignatureShownOtherwise::InHeader))
    log.logError(std::string{"A body kept as it came under a signature in the header"} + std::string{kWhy});
  if (signedBodyShownOtherwise & static_cast<uint8_t>(SignatureShownOtherwise::MultipartSigned))
    log.logError(std::string{"The signed content of a multipart/signed"} + std::string{kWhy});
  return true;
}

bool linesEndInCrLf(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos;
}

std::string withCrlf(std::string_view text) {
  std::string lines{text};
  toCRLF(lines);
  return lines;
}

namespace {

bool holdsDataWithLoneLineEnds(MimeMessage2& entity, size_t depth) {
  bool found = false;
  walkEntities(entity, [&](MimeMessage2& part, size_t level, bool carries) {
    if (part.getNumParts() != 0) return true;
    const std::string_view encoding = part.getTransferEncoding();
    // Text is held in UTF-8 once read; the bytes that came are kept beside it.
    const std::string_view body =
        part.getReceivedBody().empty() ? part.getBodyDb().text() : part.getReceivedBody().text();
    if (carries) {
      const size_t inner = carriedMessageDepth(depth, level);
      if (nestedTooDeep(inner) || equalsIgnoreCase(encoding, "base64") ||
          equalsIgnoreCase(encoding, "quoted-printable"))
        return true;
      MimeMessage2 carried;
      LogNull quiet;
      found = carried.loadMimeDb(part.getBodyDb().view(), quiet) && holdsDataWithLoneLineEnds(carried, inner);
    } else {
      const std::string_view type = part.header().getMimeFieldUtf8("Content-Type").value_or("");
      found = hasBareCrOrLf(body) &&
              (holdsWideText(type, encoding, body) || holdsDataNotLines(type, encoding, body));
    }
    return !found;
  });
  return found;
}

}  // namespace

bool holdsDataWithLoneLineEnds(std::string_view entity) {
  if (!hasBareCrOrLf(entity)) return false;
  MimeMessage2 parsed;
  LogNull quiet;
  return parsed.loadMimeDb(asBytes(entity), quiet) && holdsDataWithLoneLineEnds(parsed, 0);
}

bool changedByCrLfLines(std::string_view entity, bool lfEndsLines) {
  if (!hasBareCrOrLf(entity)) return false;
  // Past that, a text that holds no CR alone holds an LF alone.
  return signed_bytes::holdsLoneCr(entity) || (!lfEndsLines && linesEndInCrLf(entity)) ||
         holdsDataWithLoneLineEnds(entity);
}

std::string signedEntityAsWritten(std::string_view entity, bool textResult) {
  if (!textResult && (linesEndInCrLf(entity) || holdsDataWithLoneLineEnds(entity)))
    return std::string{entity};
  return withCrlf(entity);
}

bool bodyHoldsDataWithLoneLineEnds(const MimeHeader& header, std::string_view body) {
  if (!hasBareCrOrLf(body)) return false;
  // Only the content fields say how the body is read.
  std::string entity;
  for (const std::string_view name : {"Content-Type", "Content-Transfer-Encoding"}) {
    if (const std::optional<std::string_view> value = header.getMimeFieldUtf8(name))
      entity.append(name).append(": ").append(*value).append("\r\n");
  }
  entity.append("\r\n").append(body);
  return holdsDataWithLoneLineEnds(entity);
}

std::string_view signedBodyAsWritten(const MimeHeader& header, std::string_view body, bool textResult,
                                     std::string& made) {
  // A CR alone is no line end to a verifier: completed to CR LF it would change what was signed.
  if (!textResult && (linesEndInCrLf(body) || signed_bytes::holdsLoneCr(body) ||
                      bodyHoldsDataWithLoneLineEnds(header, body)))
    return body;
  made = withCrlf(body);
  return made;
}

}  // namespace quorvan
