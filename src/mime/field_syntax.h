// The small pieces of syntax that header fields share: quoted strings, parameters and encoded words.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/split.h"
#include "core/string_pair.h"

namespace quorvan {

class LogBase;

// Whether the name is in the list, in either case.
bool isAmongNames(std::string_view name, std::span<const std::string_view> names);

// Whether a part holds at most one field of the name, as its readers take only one (RFC 2045, sections 4
// to 8; RFC 2183): such a field added again takes the place of the one there.
bool isOneOnlyContentField(std::string_view name);

// Whether the text holds the "?B?" or "?Q?" of an encoded word (RFC 2047).
bool hasEncodedWordMarker(std::string_view text);

// Whether a line break in a field's text would begin a field of its own: one that no blank follows, as one
// does after a fold (RFC 5322, section 2.2.3).
bool startsField(std::string_view text);

// Whether a parameter value cannot stand without quotes (RFC 2045, section 5.1).
bool hasTokenSpecials(std::string_view value);

// A parameter value as it is written: as it stands where it is a token, and otherwise quoted, so that no
// ';', blank or '(' in it reads as another parameter or a comment.
std::string asParameterValue(std::string_view value);

// Whether the text opens a comment: a '(' outside a quoted string, where a backslash escapes the character
// after it (RFC 5322, section 3.2.4). A '(' inside quotes starts none.
bool opensComment(std::string_view text);

// The offset of the first character at or after `from` outside blanks, line ends and comments, which nest
// and hold quoted pairs (RFC 5322, section 3.2.2: CFWS); the text's size where there is none.
size_t pastCommentsAndBlanks(std::string_view text, size_t from = 0);

// Between double quotes, with a backslash before each quote and backslash.
std::string toQuotedString(std::string_view text);

// Text held decoded, such as a received file name, as it is given again to a field that decodes what it is
// given: in a word of its own where it holds what reads as an encoded word, or a line break, which only a
// word carries.
std::string asGivenAgain(std::string_view decoded);

// A name given by a caller as a field reads it: an encoded word in it decoded once, so that it is held as a
// received one is.
std::string heldName(std::string_view given, LogBase& log);

// The opposite of `toQuotedString`: a text that does not begin with a quote stays whole. Other backslashes
// stay, because many mailers send Windows paths unescaped.
std::string fromQuotedString(std::string_view text);

// What stands before the parameters, trimmed: up to the first ';' outside a comment.
std::string_view mainValueOf(std::string_view fieldValue);

// A parameter's value as written, trimmed: unquoted where it is quoted, without what follows it.
std::string parameterValueOf(std::string_view written);

// How much of a parameter's value as written, trimmed, is the value: a quoted string, or a token, which a
// comment inside it leaves whole ("a(1).txt"). What follows it up to the ';', comments, quoted strings and
// words, is no part of it. The one reading of where a value ends, for the readers, the writer and the
// setters.
size_t valueLength(std::string_view written);

// Whether the backslash at `at` quotes the character after it, as the parameters of a field are read: inside
// a quoted string or a comment it quotes any (RFC 5322, section 3.2.4); outside them only a '"', which then
// opens no quoted string ("x=1 \"; name=n.txt" names n.txt). Outside them it is text otherwise, and a ';'
// after it ends the parameter.
inline bool quotesNext(std::string_view text, size_t at, bool quoted, size_t depth) {
  return text[at] == '\\' && (quoted || depth > 0 || (at + 1 < text.size() && text[at + 1] == '"'));
}

// A field value cut at each ';' that stands outside quotes and comments (`quotesNext`): what stands before
// the parameters, then each parameter as written. A comment may hold a ';' (RFC 5322, section 3.2.2); a '('
// that no ')' closes opens a comment that runs to the end of the field, so nothing after it is a parameter.
TextPieces parameterPieces(std::string_view fieldValue);

// How many comments are open at the end of the text, as `parameterPieces` reads it.
size_t openComments(std::string_view text);

// A piece that `parameterPieces` gives, as a parameter: the comments and blanks that stand before its name,
// which are no part of it (RFC 2045, section 5.1), the name, the comments and blanks between it and its '='
// and after that '=', which are no part of the name or the value either, and the value. Where anything but
// comments and blanks stands between a name's token and the first '=', the name runs up to that '='. None
// where no '=' follows the lead, as in a piece that is a comment alone.
struct WrittenParameter {
  std::string_view lead;
  std::string_view name;
  std::string_view beforeEquals;
  std::string_view afterEquals;
  std::string_view value;
};
std::optional<WrittenParameter> writtenParameter(std::string_view piece);

// A Content-Disposition file name as written: a quoted string is its text; an unquoted one is its words with
// the comments between them, blanks kept and a TAB read as a blank ("report (1).pdf", "a.txt (c) w"), but not
// the comments after the last word ("a.txt (c)" is "a.txt"), and only the first word where a quoted string
// follows it (`a "q" b.txt` is "a"). A comment's quoted pair is the character it quotes. A name of blanks
// alone names no file.
std::string fileNameValueOf(const WrittenParameter& parameter);

// The text with a blank in place of each comment, which nest and hold quoted pairs; text between quotes is no
// comment, and a '(' that no ')' closes opens one that runs to the end of the text.
std::string withoutComments(std::string_view text);

// The type of a Content-Disposition: its first token, comments aside, which separate as blanks do
// ("attach(x)ment" is "attach").
std::string dispositionTypeOf(std::string_view fieldValue);

// The "name=value" items after the first ';', trimmed and unquoted.
std::vector<StringPair> parametersOf(std::string_view fieldValue);

// Whether two values of a field with parameters say the same: the same value before the parameters, and the
// same parameters in any order (names in any case), as an XML processor may give the attributes that carry
// them in another order. Not where a name is given twice, whose order says which value a reader takes.
bool sameParameterSet(std::string_view one, std::string_view other);

// The pieces of the RFC 2231 form of the parameter `name` as they stand in a field value, each after the ';'
// before it, with the plain form where it is given too, as readers differ on which they take; empty where
// there are no pieces.
std::string extendedPiecesOf(std::string_view fieldValue, std::string_view name);
// Joins the pieces of each RFC 2231 parameter (name*, name*0*, name*1 ...) in their order and decodes them:
// the first piece becomes the parameter, under its name without the star, and the others go. Gives the
// positions of the parameters so made; other parameters are left as they are.
std::vector<size_t> joinExtendedParameters(std::vector<StringPair>& parameters, LogBase& log);

// Whether the parameters of a Content-Type value name the boundary twice in the pieces that the reader
// takes for it: each plain one with a value of its own, and the pieces of the extended form as one value,
// where a piece number given again names it once more.
bool namesBoundaryTwice(std::span<const StringPair> parameters);
// The same of any parameter `name`.
bool namesParameterTwice(std::span<const StringPair> parameters, std::string_view name);

// Whether readers may take a Content-Type value two ways: where it names two media types (a type that holds
// a second slash or a comma, or a parameter that is a media type), or names a parameter twice in the pieces
// that the reader takes for it, a plain one beside the pieces of the extended form among them unless both
// give the same text. This reader takes the last of two, where others take the first.
bool readsTwoWays(std::string_view contentType);

// Whether a Content-Type value may be written as it stands: not one that holds a NUL, or a parameter that
// reads as one, which no line may carry, nor one that names its boundary twice in the pieces that the reader
// takes for it, since readers differ on which of the two delimits the parts
// while the writer puts them under the one that it read. Either is written from what was read.
bool writesAsReceived(std::string_view contentType);
// Whether a received Content-Type that a signature covers is written as it came: one that names its boundary
// twice too, which the signature would no longer cover written again, while no value of it holds a NUL. Its
// parts are written under the boundary that the loader read, which is the one that it names to this reader.
bool writesAsReceivedUnderSignature(std::string_view contentType);

// The field of the header of signed bytes (up to their first empty line) whose line holds a NUL, its name
// without the NUL; none when no line of that header holds one. Such bytes are no part that a writer may put
// out, neither as they came nor from the tree read from them, which the signature would not cover.
std::optional<std::string> signedHeaderNulField(std::string_view signedBytes);

}  // namespace quorvan
