#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/string_pair.h"

namespace quorvan {

class LogBase;
class _qvCharset;

// The media type of a Content-Type value, its parameters, blanks and comments left off, in lower case:
// "Message/RFC822; name=a" and "message/rfc822 (forwarded)" are "message/rfc822".
std::string lowercaseMediaType(std::string_view value);

// Whether a media type, as `lowercaseMediaType` reads it (any case), is text: a "text/" type, or with
// `orXml` application/xml too. The type is compared whole, so that "text/" in a parameter or inside a
// subtype ("application/pdf; name=\"context/a.pdf\"", "audio/x-text/wav") names no text.
bool isTextMediaType(std::string_view media, bool orXml);
// The same for a whole Content-Type value, parameters and comments read past.
bool valueNamesTextOrXml(std::string_view value);
// Whether a whole Content-Type value names an image, audio, video or application type.
bool valueNamesBinary(std::string_view value);
// Whether `body` under this Content-Type value and transfer encoding is bytes, not lines: binary that is no
// text (an empty value, no type, is text/plain), or 8bit under a type of data, or data under 7bit or no
// transfer encoding whose bytes are no 7-bit text (a NUL or a byte above 0x7F), which no 7-bit lines hold.
bool holdsDataNotLines(std::string_view value, std::string_view encoding, std::string_view body);
// Whether a body under this Content-Type value, in no transfer encoding of its own (none, 7bit, 8bit or
// binary), is text in UTF-16 or UTF-32, which holds its line ends as wide characters, not as lines of bytes:
// its label names such a charset, or `body`, as given, leads with a byte-order mark of one.
bool holdsWideText(std::string_view value, std::string_view encoding, std::string_view body);

// Whether a value gives more than its media type: parameters, with or without the ';' before them, or other
// text after the subtype. Blanks and comments around the type are no more.
bool givesParameters(std::string_view value);
// A value as its type and its parameters, without the text that stands between them: "multipart/mixed/extra;
// boundary=b" and "multipart/mixed/extra boundary=b" are "multipart/mixed; boundary=b", the type that
// `lowercaseMediaType` reads, which some readers take as no type at all. Every parameter stays as written;
// one that follows the type with no ';' before it gets one. The value, trimmed, where a ';' or nothing
// follows the type.
std::string withoutTextAfterSubtype(std::string_view value);
// A property that holds the media type alone takes no parameters: they would be written as part of the type,
// beside those of the part's own, and readers would take other values from the field.
inline constexpr std::string_view kTypeGivesParameters =
    "The content type is the media type alone, without parameters; SetHeaderField sets a whole Content-Type.";

// Whether a media type, as `lowercaseMediaType` reads it, is a type and a subtype of token characters
// (RFC 2045, section 5.1). A field whose type is not is kept as it came, since nothing written from it
// would say what it said.
bool isReadableMediaType(std::string_view media);
// Whether a media type, as `lowercaseMediaType` reads it (any case), names a multipart: "multipart", '/' and
// a subtype, a type that can be read. A bare "multipart", or one with nothing after its '/', names none and
// leaves the part one text/plain leaf. Every reader, writer and editor that asks whether a part holds parts
// under its type asks this.
bool isMultipartMediaType(std::string_view media);
// Whether a media type, as `lowercaseMediaType` reads it, leaves the part text/plain: none, or one that is no
// type and subtype of token characters ("text", a comment alone, parameters alone), which is as none (RFC
// 2045, section 5.2). Every reader that asks whether a part is text asks this of its type; a part of a digest
// without a type is a message, which its readers tell first.
bool isPlainTextByDefault(std::string_view media);
// Whether a part of this media type is text: a "text/" type, or text/plain for want of a readable type.
bool readsAsText(std::string_view media);
// Whether a part of this media type holds text that goes in its charset: what `readsAsText` reads as text,
// and application/xml. Every setter that takes text for such a part and the writer that writes it ask this.
inline bool holdsTextInCharset(std::string_view media) {
  return readsAsText(media) || isTextMediaType(media, true);
}

// A field value as it stands, with its first parameter `name`, or one added at the end, written as `written`
// (a token or a quoted string). What stands with the value replaced between its '=' and its ';' (comments,
// and what follows the value), and a comment that no ')' closes with the ';' before it, go. One added goes
// before a parameter where a reader that knows no comments would find a quoted string left open.
std::string withParameter(std::string_view value, std::string_view name, std::string_view written);
// The value without the parameter `name`: every plain one but the first where `keepFirst`, and every piece
// of its RFC 2231 form.
std::string withoutParameter(std::string_view value, std::string_view name, bool keepFirst);

// A Content-Type value as read, `received`, edited to say what `written`, the value that the writer writes
// from what a part holds, says: its media type where that changed, and each parameter whose reading changed,
// its plain and RFC 2231 forms replaced by the one written, without what stood with the old value
// up to its ';'; every other parameter, comment and piece stays as it stands, but a comment that no ')'
// closes, which goes. `written` where the value read is none that a reader takes one way. `unchanged` is
// what the writer writes from `received` as it was read: a parameter written there as in `written` is none
// that a setter changed, and stays as it stands.
std::string editedContentType(std::string_view received, std::string_view written,
                              std::string_view unchanged = {});

// A Content-Disposition value as it stands, `received`, with the type `type` and, where `filename` is given,
// its file name parameter written as `filename` (already quoted), or removed where that is empty: every
// other parameter, comment and piece stays as it stands, but a comment that no ')' closes, which goes where a
// name is written.
std::string editedDisposition(std::string_view received, std::string_view type,
                              std::optional<std::string_view> filename);

// A Content-Disposition value given to a setter, `given`, over the field as it stands, `received` (none where
// the whole field is given): the type given, or the one standing where it gives none, and each parameter
// given in the place of every form of its name there (plain and RFC 2231 pieces), so that the field names
// each once; the other parameters stand. A name given twice counts the first time, as its readers take the
// first. A file name given plainly is the name whole (a quoted string unquoted, unquoted words as they stand)
// and is written quoted; one given in pieces stays in them. `filename` is the name given, as the readers take
// it (empty for `filename=""`, which names none and is left out), or none where the value gives no file name.
struct GivenDisposition {
  std::string field;
  std::optional<std::string> filename;
};
GivenDisposition dispositionOverField(std::string_view received, std::string_view given, LogBase& log);

// A Content-Type value as it stands, with its charset parameter, or one added at the end, giving `charset`.
std::string withCharsetParameter(std::string_view value, std::string_view charset);

// Whether a part of this media type, as `lowercaseMediaType` reads it, carries a whole message as its body:
// message/rfc822, or message/global, which may hold UTF-8 in its header (RFC 6532, section 3.7).
bool isMessageMediaType(std::string_view media);
// An attached message of no bytes, or of blank lines alone, is no message, and is not attached.
inline constexpr std::string_view kEmptyAttachedMessage =
    "The message to attach is empty; nothing was attached.";

// A boundary that ends in a blank, a blank one among them: RFC 2046 (section 5.1.1) lets no boundary end in
// one, and readers find no parts between such delimiters.
bool endsInBlank(std::string_view boundary);
// A boundary that holds '"' or '\\', which are no boundary characters (RFC 2046, section 5.1.1): readers take
// them as the quoting of the parameter, not as the boundary's own, and find no parts.
bool holdsQuoteOrBackslash(std::string_view boundary);
// Why a boundary given by a caller is none that a reader takes, or nothing where it is one: every reader
// takes 1 to 70 of the boundary characters of RFC 2046 (section 5.1.1), the last no blank.
std::optional<std::string_view> whyUnreadableBoundary(std::string_view boundary);
// The boundary that a caller's Content-Type value names, read as the readers of the parts read it: the pieces
// of the extended form joined and decoded, and taken over a plain one. Nothing where it names none.
struct NamedBoundary {
  std::string value;
  // Named twice with values of their own, which readers take differently.
  bool namedTwice = false;
  // A piece that names it is no plain `boundary=` and a token or a quoted string with only blanks after it up
  // to its ';' (b1 x, b1 (c), (c)b1, b1/x, boundary*=''b1 x, a"b): readers end the value, or the name, at
  // different places there.
  bool notPlain = false;
  // Given in the extended form (boundary*=, boundary*0=), which some readers of messages do not join.
  bool extended = false;
};
std::optional<NamedBoundary> boundaryNamedIn(std::string_view typeValue);
inline constexpr std::string_view kBoundaryNamedTwice =
    "The Content-Type names its boundary twice, which readers take differently.";
inline constexpr std::string_view kBoundaryNotPlain =
    "The Content-Type's boundary is no plain token or quoted string standing alone before its ';' (a "
    "comment, "
    "a special character or other text stands with it), which readers take differently.";
inline constexpr std::string_view kBoundaryExtended =
    "The Content-Type gives its boundary in the extended form (boundary*=), which not every reader of a "
    "message joins or decodes; give it as boundary= and a token or a quoted string.";
// Why a caller's boundary, as `boundaryNamedIn` read it, is refused: not every reader reads the one named
// (named twice, not plain, or extended where `extendedTaken` is false), or none takes it (empty, ends in a
// blank, or more than 70 or other than the boundary characters). Nothing where every reader takes it alike.
std::optional<std::string> whyCallersBoundaryRefused(const NamedBoundary& named, bool extendedTaken);
// Why a fresh boundary, `added`, is refused in the Content-Type value `written` that carries it: a caller's
// value that named none, with "; boundary=" and it after. A reader must find that boundary alone, where the
// caller's text holds a backslash or a quote inside a comment, beside which a reader that takes no quoted
// pairs or no comments runs a quoted string over it, or where a reader finds another. Nothing where every
// reader reads the one added. Every writer that adds a boundary to a caller's type asks this before it
// writes or sends anything.
std::optional<std::string> whyAddedBoundaryRefused(std::string_view written, std::string_view added);
inline constexpr std::string_view kAddedBoundaryReadApart =
    "The Content-Type holds a backslash or a quote inside a comment, beside which not every reader reads the "
    "boundary added to it; give the Content-Type without them.";
// Whether a caller's Content-Type value gives such a boundary, which is then refused with a log line.
// `standing` is the value that the field holds now: given again as it stands, it names no boundary of the
// caller's, and only a boundary that no reader takes is refused.
bool refusesBoundaryOf(std::string_view typeValue, LogBase& log, std::string_view standing = {});
// Whether a caller's Content-Type value, set on a part that holds parts, is no multipart type, under which
// the parts would go out as no reader finds them, or not at all; refused then with a log line.
bool refusesTypeOverParts(std::string_view typeValue, bool holdsParts, LogBase& log);
inline constexpr std::string_view kTypeOverParts =
    "The part holds parts, which only a multipart type carries; the Content-Type was not set.";
inline constexpr std::string_view kBlankEndedBoundary =
    "The boundary ends in a blank, which no reader takes; the Content-Type was not set.";
inline constexpr std::string_view kControlInBoundary =
    "The boundary holds a control character or a byte outside ASCII, which are no boundary characters; the "
    "Content-Type was not set.";
inline constexpr std::string_view kQuotedBoundary =
    "The boundary holds a quote or a backslash, which are no boundary characters; the Content-Type was not "
    "set.";

// False only where the text names no message type in any form and no multipart/digest, so that no part of
// it can carry a message: a quick test before a message is read to walk the messages inside it.
bool mayHoldMessageType(std::string_view text);

// The value of a Content-Type field. Its charset parameter lives apart, with the part that owns the text.
struct _qvContentType {
  struct WriteOptions {
    bool defaultToUsAscii = false;  // Text without a charset is declared as us-ascii.
    bool restrictCharset = false;   // Only types that hold text get a charset.
    // Declared in place of the charset's own name, or, for a charset without a code page, as the name of one
    // that is not known here.
    std::string_view charsetName;
  };

  // "NO_FORMAT_FLOWED": switches format=flowed off in the whole process.
  static inline std::atomic<bool> noFormatFlowed = false;

  void clear();

  // Never fails: what is not understood is passed over.
  void parse(std::string_view value, _qvCharset& charset, LogBase& log);
  // A received field: format=flowed only where the field says it, so that a writer that writes the field
  // again adds no parameter, which would change how a reader reflows the text and break a signature over it.
  void parseReceived(std::string_view value, _qvCharset& charset, LogBase& log);
  std::string write(const _qvCharset& charset, WriteOptions options) const;

  // Parsing leaves all but the name and the boundary in lower case.
  std::string m_mediaType;
  std::string m_name;
  std::string m_protocol;
  std::string m_micalg;
  std::string m_boundary;
  std::string m_smimeType;
  std::string m_relatedType;
  std::string m_reportType;
  bool m_formatFlowed = true;
  // Whether `m_formatFlowed` is what a received field said, which a new text of the same type keeps.
  bool m_formatAsReceived = false;
  std::vector<StringPair> m_otherParams;
  // A charset label that names no charset known here, as it was read: written again with the other
  // parameters, so that the bytes it came with keep their label, until a charset is chosen or removed.
  std::string m_unknownCharset;
};

}  // namespace quorvan
