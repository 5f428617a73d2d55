// MIME as a script's string and as the bytes that go on the wire: each part's body in its own charset.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

class LogBase;

// MIME written here, as text. A header block that is UTF-8 beyond ASCII is read as UTF-8, as the writers
// put a header's text that no encoded word may carry (RFC 6532), and each body in the charset that its own
// part names; a header that is no UTF-8, and what names no charset known here, in `fallback`. The parts of
// a multipart and an attached message are read so in turn, an attached message with a fallback of its own.
// A fallback of none reads as unlabelled text is read (`Email2::textOfUnlabelledBytes`), which reads every
// byte. Nothing, after a log line, where a piece is not all text in the charset that it is read in.
// `inDigest`: the text is a part of a multipart/digest.
std::optional<std::string> mimeAsText(std::string_view mime, int fallback, int depth, LogBase& log,
                                      bool inDigest = false);

// MIME written here as a text result shows it: read as `mimeAsText` reads it, each part in its own charset,
// but a piece that is not all text in its charset shows each sequence that the charset lacks as U+FFFD,
// after a log line. Nothing only where a charset cannot be read here at all.
std::optional<std::string> mimeAsShownText(std::string_view mime, int fallback, LogBase& log);

// The body of a part alone, written apart from the part's `mime`, read so under the type that its header
// names.
std::optional<std::string> mimeBodyAsShownText(std::string_view mime, std::string_view body, int fallback,
                                               LogBase& log);

// Whether a charset parameter anywhere in the text may name UTF-16 or UTF-32, whose bytes are no superset of
// ASCII: every name of theirs holds "16", "32", "ucs" or "unicode" once the quotes, escapes and blanks that
// the name reader drops are left out, and a percent escape, RFC 2231 pieces, a comment or a byte-order
// prefix may hide one. The value is looked at to the end of its field, folded lines included.
bool mayNameWideCharset(std::string_view mime);

// Where the body of MIME text starts: after the empty line that ends its header, or after the line end
// that begins a part without one; the end of the text where there is no empty line.
size_t mimeBodyStart(std::string_view mime);

// The body of MIME text alone (what follows `mimeBodyStart`), read as `mimeAsText` reads it under the type
// that the header names, each part in its own charset: for a reader that takes the header its own way.
// Nothing, after a log line, where a piece is not all text in the charset that it is read in.
std::optional<std::string> mimeBodyAsText(std::string_view mime, std::string_view body, int fallback,
                                          LogBase& log);

// The same for a body kept as it came under a signature, which a text result shows only where a reader of
// the text gives back its bytes: nothing too where a part holds UTF-16 or UTF-32 outside a transfer
// encoding, whose text such a reader puts in base64.
std::optional<std::string> mimeSignedBodyAsText(std::string_view mime, std::string_view body, int fallback,
                                                LogBase& log);

// A carried message (the body of a message/rfc822 part) as a text result writes it: each header block in it,
// at every depth, read as `mimeAsText` reads it (UTF-8 where it is all UTF-8, else in its part's charset, and
// under no charset each line that is not UTF-8 in windows-1252, a byte that it lacks as U+FFFD), the bodies
// and delimiter lines as they stand; a message signed in its own header, and the signed content of a
// multipart/signed, at any depth, go as they came. The byte writers keep the bytes that came.
std::string carriedHeadersAsText(std::string_view message, int depth = 0, bool inDigest = false);

// Whether a text result can show a carried message that holds signed bytes as they came: every header block
// in it reads as it stands, and its bodies read whole as `mimeSignedBodyAsText` reads a signed body, so that
// a reader of the text gives back the bytes that were signed, and its line ends, all made CR LF, change
// nothing that its signature reads (`changedByCrLfLines`); where the text result gives a multipart/signed's
// lines as they came (`CarriedLinesAsTheyCameScope`), it holds no part of data with a CR or LF alone.
bool carriedMessageShownAsSigned(std::string_view message, bool lfEndsLines);

// MIME text as the bytes that a string sender or storer hands on: UTF-8, as the string holds it, but for the
// body of each part whose label names another charset, which goes in that charset, so that its reader takes
// the text that `mimeAsText` gave. Header blocks, delimiter lines and bodies in a transfer encoding or under
// no charset stay UTF-8, and so does a body of ASCII alone. A body in UTF-16 or UTF-32, whose bytes are no
// superset of ASCII, goes in base64 under a Content-Transfer-Encoding that says so. Labels, part boundaries
// and header ends are read as the MIME loader reads them (RFC 2231 parameters, LF or CR LF line ends).
// Nothing, after a log line naming the charset, where a body holds text that its label's charset lacks.
std::optional<std::string> mimeFromText(std::string_view mime, int depth, LogBase& log,
                                        bool inDigest = false);

// MIME text as the bytes that a string loader parses: those of `mimeFromText`, so that each part's text
// is read back as the text given. Nothing, after an information line, where a body holds text that its
// label's charset lacks: the loader then reads the text as it stands, as it always has.
std::optional<std::string> mimeTextToLoad(std::string_view mime, LogBase& log);

// MIME bytes to send with each preamble and epilogue that SMTP DATA cannot carry (`frameFitsData`) left out,
// at every depth, after a log line for each; null where there is none. No reader shows those texts. What a
// signature covers stays as it is: the body under a DKIM or DomainKey signature in its header, and the signed
// content of a multipart/signed. Given `carried`, the bytes are a message attached to an e-mail: a part whose
// 7-bit or 8-bit body holds a line over 998 characters goes quoted-printable, as the e-mail's own parts do,
// a binary one base64 (quoted-printable where it is text), a header line over 998 characters outside a
// signature is folded before its blanks, and the first field that no fold brings within is named there.
struct CarriedFit {
  std::optional<std::string> longField;
};
std::optional<std::string> mimeFramesForData(std::string_view mime, LogBase& log,
                                             CarriedFit* carried = nullptr);

// A header's text with each line over 998 characters folded before its blanks (RFC 5322, sections 2.1.1 and
// 2.2.3), no other byte changed; null where a line has no blank that brings it within.
std::optional<std::string> headerFoldedForData(std::string_view header);

// The name of the first field of a header's text with a line over 998 characters (RFC 5322, section 2.1.1).
std::optional<std::string> overlongFieldIn(std::string_view header);

}  // namespace quorvan
