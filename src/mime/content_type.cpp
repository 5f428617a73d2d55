#include "mime/content_type.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/field_syntax.h"
#include "text/codecs/content_coding.h"
#include "text/convert/charset.h"

namespace quorvan {
namespace {

enum class Form { Quoted, QuotedLowerCase, BareLowerCase };

// The parameters that the writer writes from what it holds, which a setter changes or takes away.
constexpr std::string_view kEditedParameters[] = {"charset",  "type",   "report-type", "boundary", "name",
                                                  "protocol", "micalg", "smime-type",  "format"};

struct NamedParameter {
  std::string_view name;
  std::string _qvContentType::*member;
  Form form;
};

// In the order in which they are written.
constexpr NamedParameter kNamedParameters[] = {
    {"type", &_qvContentType::m_relatedType, Form::QuotedLowerCase},
    {"report-type", &_qvContentType::m_reportType, Form::QuotedLowerCase},
    {"boundary", &_qvContentType::m_boundary, Form::Quoted},
    {"name", &_qvContentType::m_name, Form::Quoted},
    {"protocol", &_qvContentType::m_protocol, Form::QuotedLowerCase},
    {"micalg", &_qvContentType::m_micalg, Form::BareLowerCase},
    {"smime-type", &_qvContentType::m_smimeType, Form::BareLowerCase},
};

void storeParameter(_qvContentType& type, StringPair parameter) {
  for (const NamedParameter& named : kNamedParameters) {
    if (!equalsIgnoreCase(named.name, parameter.key)) continue;
    type.*named.member =
        named.form == Form::Quoted ? std::move(parameter.value) : toLowerAscii(trimmed(parameter.value));
    return;
  }

  if (beginsWithIgnoreCase(parameter.key, "format") && beginsWithIgnoreCase(parameter.value, "flowed"))
    return;
  if (equalsIgnoreCase(parameter.key, "format")) type.m_formatFlowed = false;
  type.m_otherParams.push_back(std::move(parameter));
}

std::string_view charsetToDeclare(const _qvContentType& type, const _qvCharset& charset,
                                  _qvContentType::WriteOptions options) {
  const std::string& media = type.m_mediaType;
  const bool holdsText = media.starts_with("text") || media.starts_with("message") ||
                         type.m_relatedType.starts_with("text") ||
                         containsSubstring(media, "multipart/signed");
  if (options.restrictCharset && !holdsText) return {};
  if (charset.getCodePage() != codepage::kNone) {
    if (!options.charsetName.empty()) return options.charsetName;
    return CharsetNaming::labelFor(charset.getCodePage(), {});
  }
  if (!options.charsetName.empty()) return options.charsetName;
  if (!type.m_unknownCharset.empty()) return type.m_unknownCharset;

  const bool takesDefault =
      beginsWithIgnoreCase(media, "text") && !containsSubstringNoCase(media, "rfc822-headers");
  return options.defaultToUsAscii && takesDefault ? "us-ascii" : "";
}

}  // namespace

void _qvContentType::clear() {
  *this = {};
  m_formatFlowed = !noFormatFlowed;
}

namespace {

// Blanks, line breaks and comments (nested, with quoted characters) from `at` on, as RFC 2045 lets them stand
// before and after the type, around the '/' and after the subtype. A '(' that no ')' closes runs to the end
// of the field, as the parameters are cut (`parameterPieces`), so that the type and its parameters are read
// from one cut.
size_t afterBlanksAndComments(std::string_view value, size_t at) {
  int comments = 0;
  for (; at < value.size(); ++at) {
    const char c = value[at];
    if (comments > 0) {
      if (c == '\\')
        ++at;
      else if (c == '(')
        ++comments;
      else if (c == ')')
        --comments;
    } else if (c == '(') {
      comments = 1;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      break;
    }
  }
  return std::min(at, value.size());
}

// The type and subtype at the start of a trimmed value, in lower case and without the blanks and comments
// before and around them, and where the parameters begin. Some senders leave out the ';' after the media
// type.
std::pair<std::string, size_t> readMediaType(std::string_view value) {
  constexpr ByteSet kEnds{"; \t\r\n(/"};
  const size_t type = afterBlanksAndComments(value, 0);
  size_t at = std::min(firstOfSet(value, kEnds, type), value.size());
  std::string media = toLowerAscii(value.substr(type, at - type));
  const size_t slash = afterBlanksAndComments(value, at);
  if (slash < value.size() && value[slash] == '/') {
    const size_t subtype = afterBlanksAndComments(value, slash + 1);
    at = std::min(firstOfSet(value, kEnds, subtype), value.size());
    media += '/';
    media += toLowerAscii(value.substr(subtype, at - subtype));
    at = afterBlanksAndComments(value, at);
  } else {
    at = slash;
  }
  return {std::move(media), at};
}

}  // namespace

std::string lowercaseMediaType(std::string_view value) {
  return readMediaType(trimmed(value)).first;
}

bool isTextMediaType(std::string_view media, bool orXml) {
  return beginsWithIgnoreCase(media, "text/") || (orXml && equalsIgnoreCase(media, "application/xml"));
}

bool valueNamesTextOrXml(std::string_view value) {
  return isTextMediaType(lowercaseMediaType(value), true);
}

bool valueNamesBinary(std::string_view value) {
  const std::string media = lowercaseMediaType(value);
  constexpr std::string_view kBinaryTops[] = {"image/", "audio/", "video/", "application/"};
  return std::ranges::any_of(kBinaryTops, [&](std::string_view top) { return media.starts_with(top); });
}

namespace {

bool isSevenBitLabel(std::string_view encoding) {
  return encoding.empty() || equalsIgnoreCase(encoding, "7bit");
}

}  // namespace

bool holdsDataNotLines(std::string_view value, std::string_view encoding, std::string_view body) {
  // A part with no type, or one that names none that can be read, is text/plain (RFC 2045, section 5.2): the
  // caller has passed over a part of a digest, which is a message. Under binary it goes as lines, but one
  // that holds a NUL, which no line may carry, stays data, as the writers carry it.
  if (equalsIgnoreCase(encoding, "binary")) {
    const std::string media = lowercaseMediaType(value);
    return isPlainTextByDefault(media) ? containsChar(body, '\0') : !isTextMediaType(media, false);
  }
  if (!valueNamesBinary(value) || valueNamesTextOrXml(value)) return false;
  if (equalsIgnoreCase(encoding, "8bit")) return true;
  return isSevenBitLabel(encoding) && (!is7bit(body) || containsChar(body, '\0'));
}

bool holdsWideText(std::string_view value, std::string_view encoding, std::string_view body) {
  if (!equalsIgnoreCase(encoding, "binary") && !equalsIgnoreCase(encoding, "8bit") &&
      !isSevenBitLabel(encoding))
    return false;
  if (body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF") ||
      body.starts_with(std::string_view{"\0\0\xFE\xFF", 4}))
    return true;
  // The label, which an attachment's charset no longer holds once it is read.
  _qvCharset labelled;
  LogNull quiet;
  _qvContentType{}.parse(value, labelled, quiet);
  return codepage::isWide(labelled.getCodePage());
}

bool givesParameters(std::string_view value) {
  value = trimmed(value);
  return readMediaType(value).second < value.size();
}

std::string withoutTextAfterSubtype(std::string_view value) {
  value = trimmed(value);
  const size_t at = readMediaType(value).second;
  if (at >= value.size() || value[at] == ';') return std::string{value};
  // The type goes as it is written, without the blanks and comments around it, which some readers take for
  // part of the subtype once a ';' follows them. The text after it is cut as the parameters are read: at each
  // ';' outside quotes and comments. The first piece is a parameter where it holds an '=', whose name is its
  // last word ("/extra boundary=b", "(c) boundary=b"); what stands before that word, and a first piece with
  // no '=', is no parameter.
  std::string held;
  for (const char c : withoutComments(value.substr(0, at)))
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') held += c;
  const TextPieces pieces = parameterPieces(value.substr(at));
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    if (i == 0) {
      const auto parameter = writtenParameter(piece);
      if (!parameter) continue;
      const std::string_view name = parameter->name;
      const size_t word = name.find_last_of(" \t\r\n)/");
      if (word != name.npos)
        piece = piece.substr(static_cast<size_t>(name.data() - piece.data()) + word + 1);
      else
        piece = piece.substr(parameter->lead.size());
      if (trimmed(piece).starts_with('=')) continue;
    }
    if (!trimmed(piece).empty()) held.append("; ").append(trimmed(piece));
  }
  return held;
}

bool isReadableMediaType(std::string_view media) {
  const size_t slash = media.find('/');
  if (slash == 0 || slash == media.npos || slash + 1 == media.size()) return false;
  static constexpr ByteSet kSpecials{"()<>@,;:\\\"/[]?= "};
  for (size_t i = 0; i < media.size(); ++i) {
    const auto c = static_cast<unsigned char>(media[i]);
    if (i != slash && (c <= 0x20 || c >= 0x7F || kSpecials.contains(static_cast<char>(c)))) return false;
  }
  return true;
}

bool isMultipartMediaType(std::string_view media) {
  return beginsWithIgnoreCase(media, "multipart/") && isReadableMediaType(media);
}

bool isPlainTextByDefault(std::string_view media) {
  return !isReadableMediaType(media);
}

bool readsAsText(std::string_view media) {
  return beginsWithIgnoreCase(media, "text/") || isPlainTextByDefault(media);
}

namespace {

// What closes everything open at the end of a value, as `parameterPieces` reads it, so that text added after
// it stands outside: a blank after a backslash that would escape what follows, then the quote or the
// comments left open.
std::string closingOf(std::string_view text) {
  bool quoted = false;
  bool escaping = false;
  size_t depth = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quotesNext(text, at, quoted, depth)) {
      if (at + 1 == text.size()) escaping = true;
      ++at;
    } else if (c == '"' && depth == 0) {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')' && depth > 0) {
      --depth;
    }
  }
  std::string closing = escaping ? " " : "";
  if (quoted) closing += '"';
  return closing.append(depth, ')');
}

// The text before a comment that no ')' closes, without the blanks and the ';' before it, which would leave
// an empty parameter; the text itself where every comment in it is closed.
std::string_view withoutOpenComment(std::string_view text) {
  bool quoted = false;
  size_t depth = 0;
  size_t opened = text.size();
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quotesNext(text, at, quoted, depth)) {
      ++at;
    } else if (c == '"' && depth == 0) {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      if (depth++ == 0) opened = at;
    } else if (!quoted && c == ')' && depth > 0) {
      --depth;
    }
  }
  return depth == 0 ? text : trimmedRight(text.substr(0, opened), " \t\r\n;");
}

}  // namespace

std::string withParameter(std::string_view value, std::string_view name, std::string_view written) {
  // The parameters as every reader here cuts them, so that the one replaced is the one that they read, and
  // in a time that grows with the value's length.
  const TextPieces pieces = parameterPieces(value);
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto parameter = writtenParameter(pieces[i]);
    if (!parameter || !equalsIgnoreCase(trimmed(parameter->name), name)) continue;
    // The new value takes the place of the old one and of everything that stands with it between the '='
    // and the ';': the comments before it, and what follows it, which its readers skip (`valueLength`) and
    // others read into the value beside the new one. A comment that nothing closes, anywhere after it, runs
    // to the end of the field for us and is read into a value, or hides a parameter, elsewhere: it goes too.
    const std::string_view around = parameter->afterEquals;
    const size_t offset = static_cast<size_t>(around.data() - value.data());
    const size_t pieceEnd = static_cast<size_t>(pieces[i].data() - value.data()) + pieces[i].size();
    const size_t blanks = std::min(around.find_first_not_of(" \t\r\n"), around.size());
    const std::string_view after = withoutOpenComment(value.substr(pieceEnd));
    // So do the comments before its name and around the '=': a reader that knows no comments finds no
    // parameter of that name behind them ("(c) filename=").
    if (containsChar(parameter->lead, '(') || containsChar(parameter->beforeEquals, '(')) {
      const size_t pieceStart = static_cast<size_t>(pieces[i].data() - value.data());
      return std::string{value.substr(0, pieceStart)} + ' ' + std::string{trimmed(parameter->name)} + '=' +
             std::string{written} + std::string{after} + closingOf(after);
    }
    return std::string{value.substr(0, offset + blanks)} + std::string{written} + std::string{after} +
           closingOf(after);
  }
  // A comment that no ')' closes goes, as it would hold the parameter added after it or be read into the
  // value before it; a quote that is not closed, or a backslash at the end, is closed first.
  const std::string_view kept = trimmedRight(withoutOpenComment(trimmedRight(value, " \t\r\n;")), " \t\r\n;");
  const std::string added = "; " + std::string{name} + "=" + std::string{written};
  // A reader that knows no comments takes a quote inside one, `x=1 (a "b) c`, for one that opens a quoted
  // string running to the end of the field: the parameter goes before the piece where that reader's quote
  // opens, so that it reads it too.
  const TextPieces keptPieces = parameterPieces(kept);
  bool quoted = false;
  for (size_t i = 0; i < keptPieces.size(); ++i) {
    for (size_t at = 0; at < keptPieces[i].size(); ++at) {
      if (quotesNext(keptPieces[i], at, quoted, 0)) {
        ++at;
      } else if (keptPieces[i][at] == '"') {
        quoted = !quoted;
      }
    }
    if (quoted && i > 0) {
      const size_t before = static_cast<size_t>(keptPieces[i].data() - kept.data()) - 1;
      return std::string{kept.substr(0, before)} + added + std::string{kept.substr(before)};
    }
  }
  return std::string{kept} + closingOf(kept) + added;
}

namespace {

// The parameters of a value as its readers take them, each name once, in lower case: the RFC 2231 form where
// it is given, otherwise the first plain one, as the readers of a part take them.
std::vector<StringPair> parameterReading(std::string_view value) {
  std::vector<StringPair> parameters = parametersOf(value);
  LogNull quiet;
  const std::vector<size_t> extended = joinExtendedParameters(parameters, quiet);
  std::vector<StringPair> reading;
  std::unordered_set<std::string> extendedNames;
  for (const size_t at : extended) extendedNames.insert(toLowerAscii(parameters[at].key));
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < parameters.size(); ++i) {
    std::string name = toLowerAscii(trimmed(parameters[i].key));
    const bool isExtended = std::ranges::binary_search(extended, i);
    if (extendedNames.contains(name) && !isExtended) continue;
    if (!seen.insert(name).second) continue;
    std::string text = std::move(parameters[i].value);
    if (name == "name" && hasEncodedWordMarker(text)) text = ContentCoding::QB_DecodeToUtf8(text, quiet);
    reading.push_back({std::move(name), std::move(text)});
  }
  return reading;
}

// A reading by name, so that looking every parameter up costs their number.
std::unordered_map<std::string_view, const StringPair*> byName(std::span<const StringPair> reading) {
  std::unordered_map<std::string_view, const StringPair*> index;
  index.reserve(reading.size());
  for (const StringPair& item : reading) index.emplace(item.key, &item);
  return index;
}

const StringPair* findReading(const std::unordered_map<std::string_view, const StringPair*>& index,
                              std::string_view name) {
  const auto found = index.find(name);
  return found == index.end() ? nullptr : found->second;
}

// Whether two readings of one parameter name the same thing: the boundary, the name and parameters not known
// here as they are, the others in any case, and two labels of one charset whose label does not depend on the
// bytes (a byte-order mark) as one.
bool readsAlike(std::string_view name, std::string_view was, std::string_view now) {
  if (name == "boundary" || name == "name" || !isAmongNames(name, kEditedParameters)) return was == now;
  if (equalsIgnoreCase(trimmed(was), trimmed(now))) return true;
  if (name != "charset") return false;
  // A label read only here (blank, one letter) names no charset to another reader.
  const std::string label{trimmed(withoutComments(was))};
  _qvCharset before;
  _qvCharset after;
  if (_qvCharset::labelReadOnlyHere(label) || !before.setByName(label) || !after.setByName(trimmed(now)))
    return false;
  return before.getCodePage() != codepage::kNone && before.getCodePage() == after.getCodePage() &&
         !CharsetNaming::labelDependsOnBytes(after.getCodePage()) && !codepage::isUtf32(after.getCodePage());
}

}  // namespace

std::string withoutParameter(std::string_view value, std::string_view name, bool keepFirst) {
  const TextPieces pieces = parameterPieces(value);
  std::string out{pieces.empty() ? std::string_view{} : pieces[0]};
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto parameter = writtenParameter(pieces[i]);
    if (parameter) {
      const std::string plain = withoutComments(parameter->name);
      const std::string_view given = trimmed(plain);
      const bool isPlain = equalsIgnoreCase(given, name);
      if (isPlain && keepFirst) {
        keepFirst = false;
      } else if (isPlain ||
                 (equalsIgnoreCase(given.substr(0, std::min(given.find('*'), given.size())), name))) {
        continue;
      }
    }
    out.append(";").append(pieces[i]);
  }
  return out;
}

namespace {

// The written text of the parameter `name` in a value that the writer wrote, as it stands there.
std::string_view writtenValueOf(std::string_view value, std::string_view name) {
  const TextPieces pieces = parameterPieces(value);
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto parameter = writtenParameter(pieces[i]);
    if (parameter && equalsIgnoreCase(trimmed(parameter->name), name)) return trimmed(parameter->value);
  }
  return {};
}

}  // namespace

std::string editedContentType(std::string_view received, std::string_view written,
                              std::string_view unchanged) {
  // A comment that no ')' closes at the end of the field goes on every edit: other readers end it at the end
  // of the line, or read it into the value before it.
  const std::string_view asRead = withoutOpenComment(received);
  const std::string_view media = mainValueOf(asRead);
  const std::string mediaType = lowercaseMediaType(asRead);
  if (trimmed(asRead).empty() || !isReadableMediaType(mediaType) || !writesAsReceived(received))
    return std::string{written};
  std::string out{asRead};
  const std::string writtenType = lowercaseMediaType(written);
  // A comment beside the type goes with it, as the readers that take none there would find no type.
  if (writtenType != mediaType || !equalsIgnoreCase(media, mediaType)) {
    const size_t typeStart = static_cast<size_t>(media.data() - asRead.data());
    out = std::string{asRead.substr(0, typeStart)} + std::string{mainValueOf(written)} +
          std::string{asRead.substr(typeStart + media.size())};
  }
  const std::vector<StringPair> was = parameterReading(asRead);
  const std::vector<StringPair> now = parameterReading(written);
  const auto wasByName = byName(was);
  const auto nowByName = byName(now);
  for (const StringPair& parameter : now) {
    const StringPair* before = findReading(wasByName, parameter.key);
    if (before && readsAlike(parameter.key, before->value, parameter.value)) continue;
    // One that the writer writes as it wrote the field as it stands was not set: it stays as it stood, in
    // whatever form its readers differ on.
    // A label that names a charset only as this reader reads it names none to others and is written anew;
    // the name and the boundary are compared as they read, decoded, above.
    const std::string_view given = writtenValueOf(written, parameter.key);
    const bool comparedAsRead = parameter.key == "name" || parameter.key == "boundary" ||
                                (parameter.key == "charset" && before &&
                                 _qvCharset::labelReadOnlyHere(trimmed(withoutComments(before->value))));
    if (before && !comparedAsRead && !given.empty() && given == writtenValueOf(unchanged, parameter.key))
      continue;
    // The first plain one takes the new value where it stands; the others and the pieces go.
    out = withParameter(withoutParameter(out, parameter.key, true), parameter.key,
                        writtenValueOf(written, parameter.key));
  }
  for (const StringPair& parameter : was) {
    if (isAmongNames(parameter.key, kEditedParameters) && !findReading(nowByName, parameter.key))
      out = withoutParameter(out, parameter.key, false);
  }
  return out;
}

namespace {

// Whether the field names its file name once, plainly, as `written` (quoted or not) reads, in the same text:
// such a name is none that a setter changed, and stays in the form it came in (filename=a\), which readers
// differ on once quoted. One that must go in a word again (a line break) is written so.
bool namesFilenameAs(std::string_view fieldValue, std::string_view written) {
  const std::vector<StringPair> parameters = parametersOf(fieldValue);
  const StringPair* named = nullptr;
  for (const StringPair& parameter : parameters) {
    if (!beginsWithIgnoreCase(parameter.key, "filename")) continue;
    if (named || !equalsIgnoreCase(parameter.key, "filename")) return false;
    named = &parameter;
  }
  if (!named) return false;
  const std::string given = parameterValueOf(trimmed(written));
  if (named->value == given) return true;
  // An unquoted name of words and comments ("a.txt (c) x") is the name that its getters read, which they
  // take whole where other readers stop at the first word: held so, it is none that a setter changed either.
  const TextPieces pieces = parameterPieces(fieldValue);
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto parameter = writtenParameter(pieces[i]);
    if (!parameter || !equalsIgnoreCase(trimmed(parameter->name), "filename")) continue;
    if (trimmed(parameter->value).starts_with('"')) return false;
    const std::string reading = fileNameValueOf(*parameter);
    return reading == given;
  }
  return false;
}

}  // namespace

std::string editedDisposition(std::string_view received, std::string_view type,
                              std::optional<std::string_view> filename) {
  std::string out{received};
  if (filename && !filename->empty() && namesFilenameAs(received, *filename)) filename.reset();
  if (filename) {
    out = filename->empty() ? withoutParameter(out, "filename", false)
                            : withParameter(withoutParameter(out, "filename", true), "filename", *filename);
  }
  type = trimmed(type);
  const std::string_view main = mainValueOf(out);
  if (main.empty()) return std::string{type} + std::string{trimmed(out)};
  if (main == type) return out;
  const size_t at = static_cast<size_t>(main.data() - out.data());
  return out.substr(0, at) + std::string{type} + out.substr(at + main.size());
}

GivenDisposition dispositionOverField(std::string_view received, std::string_view given, LogBase& log) {
  GivenDisposition out;
  const TextPieces pieces = parameterPieces(given);
  std::string field{trimmed(received)};
  std::string type{pieces.empty() ? std::string_view{} : trimmed(pieces[0])};
  if (type.empty()) type = std::string{mainValueOf(field)};
  if (type.empty()) type = "attachment";
  std::vector<std::string> seen;
  std::vector<std::pair<std::string, std::string>> added;
  std::vector<std::pair<std::string, std::string>> repeated;
  std::optional<std::string> plainName;
  std::vector<StringPair> namePieces;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto parameter = writtenParameter(pieces[i]);
    if (!parameter) continue;
    const std::string name{trimmed(withoutComments(parameter->name))};
    if (name.empty()) continue;
    if (std::ranges::any_of(seen, [&](const std::string& s) { return equalsIgnoreCase(s, name); })) {
      log.logData("parameterGivenAgain", name);
      // A numbered piece given again stays beside the first, as it was given: dropped, its text would be
      // lost with success. The writers take such pieces as any others, and refuse them where no line holds
      // one.
      if (containsChar(name, '*')) repeated.emplace_back(name, trimmed(parameter->value));
      continue;
    }
    seen.push_back(name);
    const std::string base = name.substr(0, std::min(name.find('*'), name.size()));
    // Every form of the name standing goes: the plain one and the pieces, which readers would join or pick
    // beside the one given.
    field = withoutParameter(field, base, false);
    const std::string_view written = trimmed(parameter->value);
    if (!equalsIgnoreCase(base, "filename")) {
      added.emplace_back(name, written);
    } else if (name.size() == base.size()) {
      // Read as the loader reads the field: a comment's quoted pair is its character, a TAB the blank that
      // the field's writer writes, and a name of blanks alone names no file.
      if (!plainName) plainName = fileNameValueOf(*parameter);
      std::ranges::replace(*plainName, '\t', ' ');
    } else {
      added.emplace_back(name, written);
      namePieces.push_back({name, parameterValueOf(written)});
    }
  }
  // The plain name goes first: a reader that takes pieces beside it finds the pieces after it.
  if (plainName && !plainName->empty()) field = withParameter(field, "filename", toQuotedString(*plainName));
  for (const auto& [name, written] : added) field = withParameter(field, name, written);
  for (const auto& [name, written] : repeated)
    field = std::string{trimmedRight(field, " \t;")} + "; " + name + "=" + written;
  // An empty plain name is not written: the pieces beside it, if any, are the name that every reader finds.
  if (plainName && (!plainName->empty() || namePieces.empty())) {
    out.filename = std::move(*plainName);
  } else if (!namePieces.empty()) {
    (void)joinExtendedParameters(namePieces, log);
    for (const StringPair& piece : namePieces)
      if (equalsIgnoreCase(piece.key, "filename")) out.filename = piece.value;
    if (!out.filename) out.filename = std::string{};
  }
  const std::string_view main = mainValueOf(field);
  if (main.empty()) {
    const std::string_view rest = trimmed(field);
    out.field = type + (rest.empty() || rest.starts_with(';') ? "" : "; ") + std::string{rest};
  } else {
    const size_t at = static_cast<size_t>(main.data() - field.data());
    out.field = field.substr(0, at) + type + field.substr(at + main.size());
  }
  return out;
}

std::string withCharsetParameter(std::string_view value, std::string_view charset) {
  return withParameter(value, "charset", charset.empty() ? std::string{} : asParameterValue(charset));
}

bool isMessageMediaType(std::string_view media) {
  return equalsIgnoreCase(media, "message/rfc822") || equalsIgnoreCase(media, "message/global");
}

bool endsInBlank(std::string_view boundary) {
  return !boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t');
}

bool holdsQuoteOrBackslash(std::string_view boundary) {
  return boundary.find_first_of("\"\\") != boundary.npos;
}

namespace {

// A TAB, another control character or a byte outside ASCII: no boundary character, and the e-mail's header
// writer turns a TAB into a blank and 8-bit text into an encoded word where the delimiters keep the bytes, so
// a caller's Content-Type does not give one.
bool holdsNoBoundaryByte(std::string_view boundary) {
  return std::ranges::any_of(boundary, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte >= 0x7F;
  });
}

// RFC 2046's bchars (section 5.1.1).
bool isBoundaryChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         containsChar("'()+_,-./:=? ", c);
}

}  // namespace

std::optional<std::string_view> whyUnreadableBoundary(std::string_view boundary) {
  if (endsInBlank(boundary)) return "The boundary ends in a blank, which no reader takes.";
  if (holdsQuoteOrBackslash(boundary))
    return "The boundary holds a quote or a backslash, which are no boundary characters.";
  // The extended form can give these once decoded; each delimiter line would carry them.
  if (containsAnyOf(boundary, std::string_view{"\r\n\0", 3}))
    return "The boundary holds a CR, LF or NUL, which no delimiter line may carry.";
  // So can these: a reader matches the decoded text against delimiter lines of other bytes.
  if (!is7bit(boundary)) return "The boundary holds a byte outside ASCII, which is no boundary character.";
  if (boundary.empty() || boundary.size() > 70)
    return "The boundary is empty or longer than 70 characters, which not every reader takes.";
  if (!std::ranges::all_of(boundary, isBoundaryChar))
    return "The boundary holds a character that is none of the boundary characters (letters, digits and "
           "'()+_,-./:=? and the blank), which not every reader takes.";
  return std::nullopt;
}

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

bool allBlanks(std::string_view text) {
  return std::ranges::all_of(text, isBlank);
}

// A token of RFC 2045 (section 5.1): printable ASCII but the blank and the tspecials.
bool isToken(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return c > ' ' && c < 0x7F && !containsChar("()<>@,;:\\\"/[]?=", c);
  });
}

// A token that holds none of the marks of the extended form (RFC 2231): a reader of that form ends an
// unquoted value at a '\'' or a '*' (b1'x is b1 to it), or decodes a '%'.
bool isBoundaryToken(std::string_view text) {
  return isToken(text) && !containsAnyOf(text, "'*%");
}

// What the loosest reader drops around a name or a value as blanks: besides the space, TAB, CR and LF, the
// vertical tab, the form feed and the separators 0x1C to 0x1F, which Python's str.strip() removes as well.
constexpr std::string_view kLooseBlanks = " \t\r\n\v\f\x1c\x1d\x1e\x1f";

// The name with its blanks and comments dropped, as the loosest reader reads it.
std::string looseName(std::string_view name) {
  std::string out;
  for (const char c : withoutComments(name))
    if (!containsChar(kLooseBlanks, c)) out += c;
  return out;
}

// Whether a piece names the boundary, in its plain form or a piece of the extended one, however loosely it
// is written (boundary *=, Boundary(c)=).
bool namesBoundary(std::string_view name) {
  const std::string loose = looseName(name);
  return equalsIgnoreCase(loose, "boundary") || beginsWithIgnoreCase(loose, "boundary*");
}

// A piece's name after "boundary": "" (plain), "*" (extended), "*N" (a section), "*N*" (an extended section),
// N without a leading 0. Nothing for any other, which readers take differently.
struct BoundaryPieceName {
  bool extended = false;
  std::optional<size_t> section;
};
std::optional<BoundaryPieceName> boundaryPieceName(std::string_view suffix) {
  if (suffix.empty()) return BoundaryPieceName{};
  if (suffix == "*") return BoundaryPieceName{.extended = true};
  if (suffix.front() != '*') return std::nullopt;
  std::string_view number = suffix.substr(1);
  const bool extended = number.ends_with('*');
  if (extended) number.remove_suffix(1);
  if (number.empty() || number.size() > 3 || !std::ranges::all_of(number, isDigit) ||
      (number.size() > 1 && number.front() == '0'))
    return std::nullopt;
  size_t section = 0;
  for (const char c : number) section = section * 10 + static_cast<size_t>(c - '0');
  return BoundaryPieceName{.extended = extended, .section = section};
}

// The text of an extended value: tokens without '\'', '*' or a '%' that two hex digits do not follow. The
// first piece leads with its charset and language, each piece after it holds none.
bool isExtendedText(std::string_view value, bool first) {
  if (first) {
    const size_t charsetEnd = value.find('\'');
    const size_t languageEnd = charsetEnd == value.npos ? value.npos : value.find('\'', charsetEnd + 1);
    if (languageEnd == value.npos) return false;
    const std::string_view charset = value.substr(0, charsetEnd);
    const std::string_view language = value.substr(charsetEnd + 1, languageEnd - charsetEnd - 1);
    if ((!charset.empty() && !isBoundaryToken(charset)) || (!language.empty() && !isBoundaryToken(language)))
      return false;
    value.remove_prefix(languageEnd + 1);
  }
  for (size_t at = value.find('%'); at != value.npos; at = value.find('%', at + 1)) {
    if (at + 2 >= value.size() || !isHexDigit(value[at + 1]) || !isHexDigit(value[at + 2])) return false;
  }
  return isToken(value) && !containsAnyOf(value, "'*");
}

// The pieces that name the boundary, as written, in the one form that every reader ends and joins at the
// same places: `boundary=` and a token or a quoted string without a quoted pair, blanks alone around the
// name, the '=' and the value; or the extended form, each piece's name spelt as the first's, with no blank in
// it or around its '=', its sections numbered from 0 on without a gap, only the first giving a charset.
bool pieceReadAlike(const WrittenParameter& parameter, std::string_view& spelling,
                    std::vector<bool>& sections, bool& extended) {
  if (!allBlanks(parameter.lead) || parameter.name.size() < 8) return false;
  const std::string_view name = parameter.name.substr(0, 8);
  if (spelling.empty()) spelling = name;
  if (name != spelling || !equalsIgnoreCase(name, "boundary")) return false;
  const auto kind = boundaryPieceName(parameter.name.substr(8));
  if (!kind) return false;
  const bool plainName = parameter.name.size() == 8;
  extended = extended || !plainName;
  if (plainName ? !allBlanks(parameter.beforeEquals) || !allBlanks(parameter.afterEquals)
                : !parameter.beforeEquals.empty() || !parameter.afterEquals.empty())
    return false;
  const std::string_view value = trimmed(parameter.value, " \t");
  if (kind->extended) {
    if (!isExtendedText(value, kind->section.value_or(0) == 0)) return false;
  } else if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    if (value.substr(1, value.size() - 2).find_first_of("\"\\") != value.npos) return false;
  } else if (!isBoundaryToken(value) && !(plainName && value.empty())) {
    // An empty plain one names none: the setters give the part a fresh one.
    return false;
  }
  if (kind->section) {
    if (*kind->section >= sections.size()) sections.resize(*kind->section + 1);
    sections[*kind->section] = true;
  }
  return true;
}

std::optional<size_t> firstPieceReadApart(std::span<const WrittenParameter> named, bool& extended) {
  std::vector<bool> sections;
  std::string_view spelling;
  for (size_t at = 0; at < named.size(); ++at) {
    if (!pieceReadAlike(named[at], spelling, sections, extended)) return at;
  }
  if (!std::ranges::all_of(sections, std::identity{})) return 0;
  return std::nullopt;
}

// A backslash anywhere, or a quote inside a comment: a reader that takes no comments, or no quoted pairs,
// reads a quoted string that runs over the ';' after it (x=y (a"); boundary=b1; z=w (")), and so no boundary,
// or another one, where others read this one.
bool holdsQuoteInCommentOrBackslash(std::string_view typeValue) {
  bool quoted = false;
  size_t depth = 0;
  for (const char c : typeValue) {
    if (c == '\\') return true;
    if (depth == 0) {
      if (c == '"')
        quoted = !quoted;
      else if (c == '(' && !quoted)
        depth = 1;
    } else if (c == '"') {
      return true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    }
  }
  return false;
}

// The value of the first piece after a ';' that names the boundary for a reader that cuts the field at every
// ';' outside quotes, inside comments too, where more such pieces stand than `parameterPieces` gives: such a
// reader takes a boundary from inside a comment (x=(c; boundary=zz) y) that others never see.
std::optional<std::string> boundaryCutFromComment(std::string_view typeValue, size_t namedHere) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  size_t start = 0;
  for (size_t at = 0; at < typeValue.size(); ++at) {
    if (typeValue[at] == '\\') {
      ++at;
    } else if (typeValue[at] == '"') {
      quoted = !quoted;
    } else if (typeValue[at] == ';' && !quoted) {
      if (start > 0) pieces.push_back(typeValue.substr(start, at - start));
      start = at + 1;
    }
  }
  if (start > 0) pieces.push_back(typeValue.substr(std::min(start, typeValue.size())));
  size_t cut = 0;
  std::optional<std::string> first;
  for (const std::string_view piece : pieces) {
    const std::string_view text = trimmed(piece, kLooseBlanks);
    const std::string_view name =
        trimmed(text.substr(0, std::min(text.find('='), text.size())), kLooseBlanks);
    if (!namesBoundary(name)) continue;
    ++cut;
    if (!first)
      first = std::string{trimmed(text.substr(std::min(text.find('=') + 1, text.size())), kLooseBlanks)};
  }
  if (cut > namedHere) return first;
  return std::nullopt;
}

// The value of the first piece after a ';' that names the boundary where the field is cut at every ';', in
// quotes and comments too, when the value holds a backslash or a quote inside a comment: a reader that takes
// no quoted pairs (x="a\"; boundary=b1; y=\""), or no comments (x=(\\"; boundary=b1; y=")), ends a quoted
// string, or opens one, where we do not, and takes a boundary from text that to us is inside one.
std::optional<std::string> boundaryHiddenIn(std::string_view typeValue) {
  if (!holdsQuoteInCommentOrBackslash(typeValue)) return std::nullopt;
  for (size_t cut = typeValue.find(';'); cut != typeValue.npos; cut = typeValue.find(';', cut + 1)) {
    const size_t end = std::min(typeValue.find(';', cut + 1), typeValue.size());
    const std::string_view text = trimmed(typeValue.substr(cut + 1, end - cut - 1), kLooseBlanks);
    const size_t equals = text.find('=');
    if (equals == text.npos || !namesBoundary(text.substr(0, equals))) continue;
    return std::string{trimmed(text.substr(equals + 1), kLooseBlanks)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<NamedBoundary> boundaryNamedIn(std::string_view typeValue) {
  if (!containsSubstringNoCase(typeValue, "boundary")) return std::nullopt;
  size_t namedHere = 0;
  const TextPieces pieces = parameterPieces(typeValue);
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto parameter = writtenParameter(pieces[i]);
    if (parameter && namesBoundary(trimmed(withoutComments(parameter->name)))) ++namedHere;
  }
  if (auto cut = boundaryCutFromComment(typeValue, namedHere))
    return NamedBoundary{.value = std::move(*cut), .notPlain = true};
  std::vector<StringPair> parameters = parametersOf(typeValue);
  if (namesBoundaryTwice(parameters)) return NamedBoundary{.namedTwice = true};
  LogNull quiet;
  const std::vector<size_t> extended = joinExtendedParameters(parameters, quiet);
  std::optional<NamedBoundary> named;
  bool isExtended = false;
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (!equalsIgnoreCase(parameters[i].key, "boundary")) continue;
    named = NamedBoundary{.value = std::move(parameters[i].value)};
    isExtended = std::ranges::binary_search(extended, i);
    if (isExtended) break;
  }
  std::vector<WrittenParameter> namers;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto parameter = writtenParameter(pieces[i]);
    if (parameter && namesBoundary(parameter->name)) namers.push_back(*parameter);
  }
  // A name that only a loose reader takes for the boundary's (boundary *=''b1) names one to it alone.
  // One that only a reader that takes no quoted pairs or no comments finds names one to that reader alone.
  if (!named) {
    if (!namers.empty()) return NamedBoundary{.notPlain = true};
    if (auto hidden = boundaryHiddenIn(typeValue))
      return NamedBoundary{.value = std::move(*hidden), .notPlain = true};
    return std::nullopt;
  }
  // Every piece that names it, plain or extended, is checked as it is written: one that a comment, a special
  // character or other text stands with (b1 (c), b1/x, (c)b1, b1 x, boundary*=''b1 x, b1'x), or whose name
  // or sections are written loosely, is cut or joined at different places by different readers, so no one
  // boundary is named. A plain one's text is then kept whole, so that a quote there is reported as a quote in
  // the value is.
  if (const auto offending = firstPieceReadApart(namers, named->extended)) {
    named->notPlain = true;
    if (!isExtended) named->value = std::string{trimmed(withoutComments(namers[*offending].value))};
  }
  if (holdsQuoteInCommentOrBackslash(typeValue)) named->notPlain = true;
  return named;
}

std::optional<std::string> whyCallersBoundaryRefused(const NamedBoundary& named, bool extendedTaken) {
  if (named.namedTwice) return std::string{kBoundaryNamedTwice};
  if (named.notPlain && (trimmed(named.value).empty() || !whyUnreadableBoundary(named.value)))
    return std::string{kBoundaryNotPlain};
  if (named.extended && !extendedTaken) return std::string{kBoundaryExtended};
  if (trimmed(named.value).empty())
    return std::string{"The boundary is empty or ends in a blank, which no reader takes."};
  if (const auto why = whyUnreadableBoundary(named.value)) return std::string{*why};
  return std::nullopt;
}

std::optional<std::string> whyAddedBoundaryRefused(std::string_view written, std::string_view added) {
  const auto named = boundaryNamedIn(written);
  if (!named || named->namedTwice || named->notPlain || named->value != added)
    return std::string{kAddedBoundaryReadApart};
  return whyCallersBoundaryRefused(*named, false);
}

bool refusesTypeOverParts(std::string_view typeValue, bool holdsParts, LogBase& log) {
  // The type as every reader of the message takes it: "multipart", '/' and a subtype, nothing between them
  // and nothing after the subtype but its parameters. A type read loosely here ("multipart /mixed", a comment
  // before it, "multipart/mixed/x") is no multipart to them, and the parts would be lost to them.
  const std::string_view value = trimmed(typeValue);
  const std::string_view media = value.substr(0, std::min(value.find_first_of("; \t\r\n("), value.size()));
  if (!holdsParts || isMultipartMediaType(media)) return false;
  log.logData("contentType", trimmed(typeValue));
  log.logError(kTypeOverParts);
  return true;
}

bool refusesBoundaryOf(std::string_view typeValue, LogBase& log, std::string_view standing) {
  _qvContentType parsed;
  _qvCharset charset;
  parsed.parse(typeValue, charset, log);
  if (endsInBlank(parsed.m_boundary)) {
    log.logData("boundary", parsed.m_boundary);
    log.logError(kBlankEndedBoundary);
    return true;
  }
  if (holdsQuoteOrBackslash(parsed.m_boundary)) {
    log.logData("boundary", parsed.m_boundary);
    log.logError(kQuotedBoundary);
    return true;
  }
  if (holdsNoBoundaryByte(parsed.m_boundary)) {
    log.logError(kControlInBoundary);
    return true;
  }
  // The same rule as for a request's parts: the boundary is taken only where every reader of the message
  // reads the one named. An empty one is none, which the setters replace by a fresh one.
  if (!standing.empty() && trimmed(typeValue) == trimmed(standing)) return false;
  const auto named = boundaryNamedIn(typeValue);
  if (!named || (!named->namedTwice && !named->notPlain && !named->extended && trimmed(named->value).empty()))
    return false;
  const auto why = whyCallersBoundaryRefused(*named, false);
  if (!why) return false;
  log.logData("contentType", trimmed(typeValue));
  log.logError(*why + " The Content-Type was not set.");
  return true;
}

bool mayHoldMessageType(std::string_view text) {
  if (containsSubstringNoCase(text, "digest")) return true;
  // One pass over the text: a search from each find would look for both cases of the first letter to the
  // end of the text again, which a text of many "message" and no "M" makes quadratic.
  constexpr std::string_view word = "message";
  for (size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (toLowerAscii(text[at]) != 'm' || !equalsIgnoreCase(text.substr(at, word.size()), word)) continue;
    // Blanks and comments are read for so long only: a text that holds more after the word may hold the
    // type, and is read whole, so that a run of words each followed by a long comment costs its length.
    constexpr size_t longestGap = 256;
    const std::string_view near = text.substr(0, std::min(text.size(), at + word.size() + longestGap));
    const size_t next = afterBlanksAndComments(near, at + word.size());
    if (next == near.size() ? near.size() < text.size() : near[next] == '/') return true;
  }
  return false;
}

void _qvContentType::parseReceived(std::string_view value, _qvCharset& charset, LogBase& log) {
  parse(value, charset, log);
  // A value that does not spell the parameter's name names no format.
  m_formatFlowed =
      containsSubstringNoCase(value, "format") &&
      std::ranges::any_of(parametersOf(value), [](const StringPair& item) {
        return equalsIgnoreCase(item.key, "format") && beginsWithIgnoreCase(item.value, "flowed");
      });
  m_formatAsReceived = true;
}

void _qvContentType::parse(std::string_view value, _qvCharset& charset, LogBase& log) {
  clear();
  charset.clear();

  value = trimmed(value);
  auto [media, typeLength] = readMediaType(value);
  m_mediaType = std::move(media);

  // A multipart's parameters are those that it is written with, so that every reader of it finds the one
  // boundary.
  std::vector<StringPair> parameters = isMultipartMediaType(m_mediaType)
                                           ? parametersOf(withoutTextAfterSubtype(value))
                                           : parametersOf(';' + std::string{value.substr(typeLength)});
  const std::vector<size_t> extended = joinExtendedParameters(parameters, log);

  // A parameter given in both forms takes its RFC 2231 one.
  std::unordered_set<std::string> extendedNames;
  for (const size_t at : extended) extendedNames.insert(toLowerAscii(parameters[at].key));
  // A name given twice takes its first value, as other readers take it; the boundary is read as the parts
  // were cut.
  std::unordered_set<std::string> named;
  for (size_t i = 0; i < parameters.size(); ++i) {
    StringPair& parameter = parameters[i];
    if (!extendedNames.empty() && !std::ranges::binary_search(extended, i) &&
        extendedNames.contains(toLowerAscii(parameter.key)))
      continue;
    if (isAmongNames(parameter.key, kEditedParameters) && !equalsIgnoreCase(parameter.key, "boundary") &&
        !named.insert(toLowerAscii(parameter.key)).second)
      continue;
    if (equalsIgnoreCase(parameter.key, "charset")) {
      // A comment beside the label, "iso-8859-2 (Polish)", is no part of it.
      const std::string bare =
          opensComment(parameter.value) ? withoutComments(parameter.value) : std::string{};
      const std::string_view label = trimmed(bare.empty() ? std::string_view{parameter.value} : bare);
      const bool known = charset.setByName(label);
      m_unknownCharset.clear();
      if (!known && !_qvCharset::labelNamesNoCharset(label) &&
          !containsAnyOf(label, std::string_view{"\r\n\0", 3}))
        m_unknownCharset = label;
    } else {
      storeParameter(*this, std::move(parameter));
    }
  }
  trimWhitespace(m_name);
}

std::string _qvContentType::write(const _qvCharset& charset, WriteOptions options) const {
  std::string out = m_mediaType;
  const auto append = [&](std::string_view name, std::string_view value) {
    if (!value.empty()) out.append("; ").append(name).append("=").append(value);
  };

  // A label with an apostrophe goes quoted, which a reader of RFC 2231 would otherwise take for an extended
  // value's charset and language; one that is no token comes here in the quotes it came in.
  const std::string_view declared = charsetToDeclare(*this, charset, options);
  const bool quoteLabel = (containsChar(declared, '\'') && !hasTokenSpecials(declared)) ||
                          (declared == m_unknownCharset && hasTokenSpecials(declared));
  append("charset", quoteLabel ? toQuotedString(declared) : std::string{declared});
  for (const NamedParameter& named : kNamedParameters) {
    const std::string& value = this->*named.member;
    if (value.empty()) continue;
    if (named.member == &_qvContentType::m_reportType && m_mediaType != "multipart/report") continue;

    // The name is held decoded, and every field that takes this text decodes what it is given: one that
    // would read as other text goes in a word of its own, which reads back as this name.
    if (named.member == &_qvContentType::m_name) {
      append(named.name, toQuotedString(asGivenAgain(value)));
      continue;
    }
    const bool isBare = named.form == Form::BareLowerCase && !hasTokenSpecials(value);
    append(named.name, isBare ? value : toQuotedString(value));
  }

  if (m_formatFlowed && !noFormatFlowed && equalsIgnoreCase(m_mediaType, "text/plain")) {
    append("format", "flowed");
  }
  for (const StringPair& other : m_otherParams) append(other.key, toQuotedString(other.value));
  return out;
}

}  // namespace quorvan
