#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/data_buffer.h"

namespace quorvan {

class LogBase;
class MimeField;
class MimeHeader;

// A DKIM or DomainKey signature in a message's own header covers every byte of its body: the preamble and
// epilogue of each multipart, each part's header, and each body in the lines of its transfer encoding as
// they came, which no writing of the tree gives back. The writers of an e-mail and of a MIME entity keep
// such a body as it was read and put it out in place of the tree while nothing that their writing of it
// shows has changed. These are the rules that both follow.

// Whether the header holds a DKIM-Signature or DomainKey-Signature field.
bool signsWholeBody(const MimeHeader& header);

// A field's name and value, viewed in place: fields of the same are twins.
struct FieldTwinKey {
  explicit FieldTwinKey(const MimeField& field);
  std::string_view name;
  std::string_view value;
  bool operator==(const FieldTwinKey&) const = default;
  struct Hash {
    size_t operator()(const FieldTwinKey& key) const;
  };
};

// Open over each entity while a writer puts it out: whether a DKIM or DomainKey field stands in the header
// of the entity being written or of one around it in the tree being written. What the load found under
// such a signature keeps its received form only while one still stands over it; a field removed since, or a
// part taken into another message, leaves it written as any unsigned part is.
// What the signatures in a header cover, read from it once: the names that their h= lists give, which they
// cover wherever the fields stand, and where the first DomainKey signature without h= stands, which covers
// itself and every field below it. Each answer then costs no pass over the header. It answers for the
// fields as they stood when it was made: a header that changes needs a new one (`madeFor` tells).
class HeaderSignatureCover {
public:
  explicit HeaderSignatureCover(const MimeHeader& header);
  // Whether the header holds a DKIM-Signature or DomainKey-Signature field.
  bool any() const { return m_any; }
  // Whether a signature covers a field named `name` that stands at `at` among the header's fields (their
  // count for one that stands below every signature).
  bool coversAt(std::string_view name, size_t at) const;
  // Whether a signature covers `field`, as `signsField` judges it.
  bool covers(const MimeField& field) const;
  // Whether a signature covers one of the header's fields named `name`.
  bool coversOneNamed(std::string_view name) const;
  // Whether an h= list names `name`.
  bool lists(std::string_view name) const;
  // The place of the first DomainKey signature without h=, the count of fields where there is none.
  size_t firstListless() const { return m_firstListless; }
  // Whether this was made from `header` as its fields stand now, in number and place.
  bool madeFor(const MimeHeader& header) const;

private:
  // Where `field`, not one of the header's own, is taken to stand: where its twin (same name and value) of
  // its rank among the twins in the header being written stands, else the first; the count of fields where
  // there is none.
  size_t twinPlace(const MimeField& field) const;

  // Names compared as ASCII without case, looked up as views.
  struct CaselessHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const;
  };
  struct CaselessEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  const MimeHeader* m_header;
  std::span<const MimeField> m_fields;
  // The h= lists as they stand in the signatures.
  std::vector<std::string> m_lists;
  // For each name of the header's own fields, whether an h= lists it: only those are asked of a header
  // being written, so a long list costs one pass, not a copy of each name. The names are copies, as the
  // fields may change while this stands.
  std::unordered_map<std::string, bool, CaselessHash, CaselessEqual> m_ownListed;
  // Every listed name, lower-cased, made only once other names have been asked more than a few times.
  mutable std::unordered_set<std::string> m_allListed;
  mutable size_t m_otherNamesAsked = 0;
  size_t m_firstListless;
  bool m_any = false;
  // The places of the fields of each name and value (joined by a NUL), found when first asked.
  mutable std::unordered_map<std::string, std::vector<size_t>> m_twins;
  mutable bool m_twinsFound = false;
};

class HeaderSignatureOverScope {
public:
  explicit HeaderSignatureOverScope(const MimeHeader& header);
  ~HeaderSignatureOverScope();
  HeaderSignatureOverScope(const HeaderSignatureOverScope&) = delete;
  HeaderSignatureOverScope& operator=(const HeaderSignatureOverScope&) = delete;
  // True outside any writing, where nothing is being judged but the form the load found.
  static bool standsOver();
  // Whether one stands in the header of an entity being written: false outside any writing.
  static bool signedAround();
  // Whether a signature covers `field` of the header being written, that of the innermost entity:
  // one in the header of an entity around it, whose body holds the field, or one in its own header that
  // covers the field (`signsField`). False outside any writing.
  static bool signsFieldWritten(const MimeField& field);

private:
  const MimeHeader& m_header;
  bool m_signs;
  const HeaderSignatureOverScope* m_outer;
  // Read from the header when first asked, again when its fields have changed since.
  mutable std::optional<HeaderSignatureCover> m_cover;
};

// Open while a header puts out its fields: the header that holds each field written, which may be a copy
// of the one in the tree (with fields replaced for the writing).
class HeaderFieldsWrittenScope {
public:
  explicit HeaderFieldsWrittenScope(const MimeHeader& header);
  ~HeaderFieldsWrittenScope();
  HeaderFieldsWrittenScope(const HeaderFieldsWrittenScope&) = delete;
  HeaderFieldsWrittenScope& operator=(const HeaderFieldsWrittenScope&) = delete;
  // The header being written on this thread, null outside any.
  static const HeaderFieldsWrittenScope* innermost();
  // The rank of `field` among its twins (same name and value) above it in the header being written: 0 for
  // a field that is not among its fields.
  size_t twinRank(const MimeField& field) const;
  // The place of `field` in the header being written where the field at that place in `fields` is its twin
  // of the same rank among the twins in each: answered from the few places where the two headers differ,
  // found once for `fields`, without counting twins. Nullopt where it is not so, where they differ in many
  // places, or where `field` is not among the fields being written.
  std::optional<size_t> placeAsIn(std::span<const MimeField> fields, const MimeField& field) const;

private:
  const MimeHeader& m_header;
  const HeaderFieldsWrittenScope* m_outer;
  // Each field's rank among its twins, found when first asked, again when the fields have changed since.
  mutable std::vector<size_t> m_ranks;
  mutable const MimeField* m_ranksOf = nullptr;
  // The places, below the count of both, where the fields differ from those of `m_differsFrom`; none where
  // they are too many to answer from (`m_differsMany`).
  mutable std::vector<size_t> m_differs;
  mutable const MimeField* m_differsFrom = nullptr;
  mutable size_t m_differsFromCount = 0;
  mutable const MimeField* m_differsOf = nullptr;
  mutable size_t m_differsOfCount = 0;
  mutable bool m_differsMany = false;
};

// Whether a signature in `header` covers its field `field`: a DKIM-Signature whose h= lists its name,
// wherever it stands, or a DomainKey-Signature whose h= lists it or that has no h= and stands above it, as
// such a signature covers only the fields that follow it (RFC 4870, section 3.3). A field that is not the
// header's own is taken where its twin of the same name and value and of the same rank among such twins
// stands: its rank in the header being written (`HeaderFieldsWrittenScope`), else the first.
// Each call reads the header's signatures again: a caller that judges many fields makes one
// `HeaderSignatureCover` and asks it.
bool signsField(const MimeHeader& header, const MimeField& field);
// The first field of `header` that the writers of a sent or appended message leave out and that a signature
// in the header covers, as `signsField` judges each, in one pass over the header; null where there is none.
// The writers cannot leave it out without the signature failing where the message goes. They leave out the
// control fields (named "QVX-") and those that `alsoLeftOut` picks. A control field that a setter added was
// never signed. Nor was the IMAP client's record of a fetch: a fetch drops every "qvx-" field of the
// server's text and adds its own below every field the message came with, so that leaving them out gives
// back the signed bytes, also after the message was saved and loaded again. An h= names only what was
// signed, so a field that it lists counts however it is named; below a DomainKey signature without h=, the
// "qvx-imap-" fields of a fetch's names that stand below every other field and among them name the message
// ("qvx-imap-uid" and "qvx-imap-isUid") are taken as the fetch's record; any other came with the message.
// So are the control fields below the POP3 client's record (`unsignedFetchUidlAt`), and those not named
// "qvx-imap-" below the whole of the IMAP client's, which each fetch sets once it has dropped every control
// field of the server's text: they were set since.
const MimeField* signedControlField(const MimeHeader& header,
                                    const std::function<bool(const MimeField&)>& alsoLeftOut = {});

// Whether `name` is that of a control field ("QVX-" or "QVZ-"), which a fetch never takes from a server.
bool namesControlField(std::string_view name);
// The name of the first control field of a server's text, as `header` holds it, that a signature in it
// covers, as `signedControlField` judges it: a fetch drops every control field of the server's text, and
// where a signature covers one, marks the message (`Email2::setSignedFieldDropped`). Empty where none is.
std::optional<std::string> signedServerControlField(const MimeHeader& header);

// The place in `header` of the POP3 client's record of a fetch, where a DomainKey signature without h=
// covers it: an "X-UIDL" field that stands below every field but the control fields (named "QVX-" or
// "QVZ-"), with a "QVX-UIDL" of the same value right below it, as the fetch sets them, also after the
// message was saved and loaded again. A send leaves it out, so that the bytes the signature covers go as
// they were signed. An X-UIDL that an h= lists, or one that stands among the message's fields or without
// that control field, came with the message and goes with it. Null where there is none.
std::optional<size_t> unsignedFetchUidlAt(const MimeHeader& header);
// Whether a DomainKey signature without h= covers the field at `at`, an X-UIDL that no h= lists.
bool coversFetchUidlAt(const MimeHeader& header, size_t at);
// The place in `header` of the POP3 client's record of a fetch where a signature's h= lists X-UIDL: the last
// "QVX-UIDL" field, where it stands below every field but the control fields, as the fetch sets it, also
// after the message was saved and loaded again. One that stands elsewhere, or in a message whose h= lists no
// X-UIDL, was never set by a fetch and names no UIDL. Null where there is none.
std::optional<size_t> fetchUidlRecordAt(const MimeHeader& header);

// The values of the header's Content-Type and Content-Transfer-Encoding fields, each marked present or
// not: a body goes as it came only under the fields that it came with.
std::string headerSignedBodyFields(const MimeHeader& header);

// Whether the fields of `header` whose names begin with "Content-" are `fields`, in their order.
bool holdsContentFields(const MimeHeader& header, std::span<const MimeField> fields);

// How a text result can show a kept body: not whole; whole, whatever charset it reads text under no label in;
// or whole only where it reads that text as UTF-8, as a reader of the text gives it back.
enum class KeptBodyReading : int8_t { NotWhole, Whole, WholeAsUtf8 };

// How a text result can show a kept body, found once for the body and kept with it: the answer changes only
// with the body, whose owner forgets it whenever it keeps another.
class KeptBodyAsText {
public:
  KeptBodyAsText() = default;
  KeptBodyAsText(const KeptBodyAsText& other) : m_found{other.m_found.load(std::memory_order_relaxed)} {}
  KeptBodyAsText& operator=(const KeptBodyAsText& other) {
    m_found.store(other.m_found.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  void forget() { m_found.store(kUnknown, std::memory_order_relaxed); }
  // The answer kept, or that of `find`, which is then kept.
  KeptBodyReading reads(const std::function<KeptBodyReading()>& find) const;

private:
  static constexpr int8_t kUnknown = -1;
  mutable std::atomic<int8_t> m_found{kUnknown};
};

// Whether the body `kept` goes out as it came: only while `header` holds the signature and its content
// fields are those recorded when `kept` was taken (`fieldsStand`), and `treeStands` says that the tree still
// writes the body that it wrote then. A text result reads each part's text in the charset that its label
// names, and bytes under none as UTF-8, as a reader of the text gives them back: an 8-bit body goes there as
// it came where it reads whole so, which the same charsets give back as the signed bytes; otherwise, and
// where a part holds UTF-16 or UTF-32 outside a transfer encoding, whose text a reader of the result puts in
// base64, the text result is refused (see `SignedBodyTextScope`), for what it would show the signature does
// not cover. `asText` keeps that answer for `kept`. `contentFields`, where given, are the content fields
// written over `kept` in place of those of `header`; the body goes only under the fields that it came with,
// none rewritten.
bool headerSignedBodyStands(const MimeHeader& header, const DataBuffer& kept, bool fieldsStand,
                            bool textResult, const std::function<bool()>& treeStands,
                            const KeptBodyAsText& asText,
                            const std::vector<MimeField>* contentFields = nullptr);

// The signature whose signed bytes a text result could not show as they came.
enum class SignatureShownOtherwise : uint8_t {
  None = 0,
  // A DKIM or DomainKey signature in a message's header.
  InHeader = 1,
  // A multipart/signed, whose signed content is its first part.
  MultipartSigned = 2,
};

// Whether a text result can show the signed content of a multipart/signed, `content` (its header and body as
// they came), whole, by the rule that `headerSignedBodyStands` gives for a body: where it cannot, the text
// result written is refused (see `SignedBodyTextScope`). `linesMadeCrLf`: the text result gives the content
// with every line ended in CR LF, not as it came.
bool signedContentReadsAsText(std::string_view content, bool linesMadeCrLf);

// While one stands, on this thread, the text result written within gives the messages that it carries with
// their line ends as they came, as the MIME text results do, not every line ended in CR LF, as the e-mail's
// text results give them: what a signature in a carried message covers is judged so.
class CarriedLinesAsTheyCameScope {
public:
  CarriedLinesAsTheyCameScope();
  ~CarriedLinesAsTheyCameScope();
  CarriedLinesAsTheyCameScope(const CarriedLinesAsTheyCameScope&) = delete;
  CarriedLinesAsTheyCameScope& operator=(const CarriedLinesAsTheyCameScope&) = delete;
  static bool active();

private:
  bool m_outer;
};

// While one stands, on this thread, it learns whether a text result written within could not show a body
// kept under a signature, in the header or of a multipart/signed, whole: the member that writes it then
// fails.
class SignedBodyTextScope {
public:
  SignedBodyTextScope();
  ~SignedBodyTextScope();
  SignedBodyTextScope(const SignedBodyTextScope&) = delete;
  SignedBodyTextScope& operator=(const SignedBodyTextScope&) = delete;
  // The charset in which the text result being written reads text under no label (UTF-8 unless said; none
  // reads UTF-8 as such): a kept body whose 8-bit text is under no label is shown whole only in UTF-8.
  static void readsUnlabelledTextIn(int codePage);
  // Whether the text written within showed such a body; the log says why.
  bool refused(LogBase& log) const;
  // Says that the text being written shows signed bytes otherwise than as they came: those of a carried
  // message under `which` signature that a text result cannot show whole.
  static void showsSignedOtherwise(SignatureShownOtherwise which);

private:
  uint8_t m_outer;
  bool m_outerAsUtf8;
  int m_outerCodePage;
};

// Whether the lines of signed bytes end in CR LF, as a verifier reads them (RFC 8551, section 3.1.1; RFC
// 6376, section 3.4): such bytes go out as they are, a bare CR or LF among them part of what was signed.
// Every line end counts: bytes whose lines end in an LF alone hold no CR LF, and a mix of the two, whichever
// comes first, is not such bytes.
bool linesEndInCrLf(std::string_view text);
// The same bytes with CR LF line ends, as bytes kept with LF alone go out, which their verifiers read as
// CR LF, and as a text result gives them.
std::string withCrlf(std::string_view text);

// Whether an entity (its header and body), at any depth and in any message that it carries as lines, holds
// a part of bytes, not lines, outside a transfer encoding whose bytes hold a CR or LF alone: text in UTF-16
// or UTF-32, whose such bytes are halves of its characters, or data as `holdsDataNotLines` reads it (binary,
// 8bit, or a NUL or a byte above 0x7F under 7bit or none). Those bytes are no line ends, and a writing that
// makes line ends CR LF changes them. Such signed bytes go out as they are, or not at all.
bool holdsDataWithLoneLineEnds(std::string_view entity);
// Whether lines that all end in CR LF, as a text result writes them, change signed bytes, an entity, as a
// verifier reads them: where it holds such a part, or a CR alone; under a signature that reads line ends as
// they came (`lfEndsLines` false: a multipart/signed's) an LF alone among lines that end in CR LF too. A
// DKIM or DomainKey signature reads an LF alone as CR LF, as every verifier reads lines that all end in LF.
bool changedByCrLfLines(std::string_view entity, bool lfEndsLines);
// Signed bytes, a whole entity, as the byte results write them: as they are where their lines end in CR LF
// or where they hold such a part, otherwise with CR LF line ends; a text result always with CR LF.
std::string signedEntityAsWritten(std::string_view entity, bool textResult);
// Whether `body`, under the content fields of `header`, holds such a part.
bool bodyHoldsDataWithLoneLineEnds(const MimeHeader& header, std::string_view body);
// The same for the body of an entity whose header, as it is written, is `header`: `body` itself where it goes
// as it is, otherwise the text made in `made`.
std::string_view signedBodyAsWritten(const MimeHeader& header, std::string_view body, bool textResult,
                                     std::string& made);

}  // namespace quorvan
