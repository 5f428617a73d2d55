#include "mime/field_syntax.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/split.h"
#include "core/string_ops.h"
#include "text/codecs/content_coding.h"

namespace quorvan {
namespace {

// One piece of an RFC 2231 parameter (section 3): "title*" alone, or "title*0", "title*1*" ...
struct Piece {
  unsigned number = 0;
  bool encoded = false;
  std::string value;
};

// A piece number longer than this is not taken for one.
constexpr size_t kMaxPieceDigits = 4;

std::optional<std::pair<std::string_view, Piece>> pieceOf(std::string_view name) {
  const size_t star = name.find('*');
  if (star == 0 || star == name.npos) return std::nullopt;
  std::string_view rest = name.substr(star + 1);
  Piece piece;
  piece.encoded = rest.empty() || rest.ends_with('*');
  if (rest.ends_with('*')) rest.remove_suffix(1);
  if (!rest.empty()) {
    if (rest.size() > kMaxPieceDigits || !consistsOf(rest, isDigit)) return std::nullopt;
    for (const char digit : rest) piece.number = piece.number * 10 + static_cast<unsigned>(digit - '0');
  }
  return std::pair{name.substr(0, star), std::move(piece)};
}

// The pieces as one extended value: charset'language'percent-encoded text (RFC 2231, section 4). Only an
// encoded first piece may name a charset; a piece that is not encoded is taken literally.
std::string asOneExtendedValue(std::vector<Piece>& pieces) {
  std::ranges::stable_sort(pieces, {}, &Piece::number);
  std::string written;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (i > 0 && piece.number == pieces[i - 1].number) continue;  // A piece given twice counts once.
    if (i == 0 && !(piece.encoded && std::ranges::count(piece.value, '\'') >= 2)) written = "''";
    if (piece.encoded) {
      written += piece.value;
      continue;
    }
    for (const char c : piece.value) {
      if (c == '%') {
        written += "%25";
      } else {
        written += c;
      }
    }
  }
  return written;
}

// The offset after the comments that begin at `from`, one after the other, each closed; `from` where one
// that no ')' closes stands among them.
size_t pastClosedComments(std::string_view text, size_t from) {
  size_t at = from;
  while (at < text.size() && text[at] == '(') {
    size_t depth = 0;
    size_t end = at;
    for (; end < text.size(); ++end) {
      if (text[end] == '\\') {
        ++end;
      } else if (text[end] == '(') {
        ++depth;
      } else if (text[end] == ')' && --depth == 0) {
        break;
      }
    }
    if (end >= text.size()) return from;
    at = end + 1;
  }
  return at;
}

}  // namespace

bool isAmongNames(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::any_of(names, [&](std::string_view listed) { return equalsIgnoreCase(listed, name); });
}

bool isOneOnlyContentField(std::string_view name) {
  static constexpr std::string_view kOneOnly[] = {
      "MIME-Version", "Content-Type",        "Content-Transfer-Encoding",
      "Content-ID",   "Content-Description", "Content-Disposition"};
  return isAmongNames(name, kOneOnly);
}

bool hasEncodedWordMarker(std::string_view text) {
  return containsChar(text, '?') &&
         (containsSubstringNoCase(text, "?B?") || containsSubstringNoCase(text, "?Q?"));
}

bool startsField(std::string_view text) {
  for (size_t at = firstLineBreak(text); at != std::string_view::npos; at = firstLineBreak(text, at + 1)) {
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    if (at + 1 >= text.size() || (text[at + 1] != ' ' && text[at + 1] != '\t')) return true;
  }
  return false;
}

bool hasTokenSpecials(std::string_view value) {
  return containsAnyOf(value, " \t()<>@,;:\\\"/[]?=");
}

std::string asParameterValue(std::string_view value) {
  const bool isToken = !value.empty() && !hasTokenSpecials(value) && std::ranges::none_of(value, [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  return isToken ? std::string{value} : toQuotedString(value);
}

size_t pastCommentsAndBlanks(std::string_view text, size_t from) {
  size_t at = from;
  for (size_t depth = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (depth > 0 && c == '\\') {
      ++at;
    } else if (c == '(') {
      ++depth;
    } else if (depth > 0 && c == ')') {
      --depth;
    } else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      break;
    }
  }
  return std::min(at, text.size());
}

bool opensComment(std::string_view text) {
  bool quoted = false;
  for (size_t at = 0; at < text.size(); ++at) {
    if (quotesNext(text, at, quoted, 0)) {
      ++at;
    } else if (text[at] == '"') {
      quoted = !quoted;
    } else if (text[at] == '(' && !quoted) {
      return true;
    }
  }
  return false;
}

std::string toQuotedString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

std::string asGivenAgain(std::string_view decoded) {
  if (!ContentCoding::readsAsOtherText(decoded) && !containsAnyOf(decoded, "\r\n"))
    return std::string{decoded};
  return ContentCoding::encodeBEncodedWord(asBytes(decoded), "utf-8");
}

std::string heldName(std::string_view given, LogBase& log) {
  if (!hasEncodedWordMarker(given)) return std::string{given};
  return ContentCoding::QB_DecodeToUtf8(given, log);
}

std::string fromQuotedString(std::string_view text) {
  // Only a quoted text loses its quotes: an unquoted one stays whole, a quote at its end included.
  if (!text.starts_with('"')) return std::string{text};
  text.remove_prefix(1);
  if (text.ends_with('"')) text.remove_suffix(1);

  // The text between escapes is taken in runs; only a backslash before a quote or a backslash is dropped.
  std::string content;
  content.reserve(text.size());
  for (size_t i = 0;;) {
    const size_t escape = text.find('\\', i);
    if (escape == std::string_view::npos) return content.append(text.substr(i));
    content.append(text.substr(i, escape - i));
    const bool escapes = escape + 1 < text.size() && (text[escape + 1] == '"' || text[escape + 1] == '\\');
    content += text[escapes ? escape + 1 : escape];
    i = escape + (escapes ? 2 : 1);
  }
}

std::string_view mainValueOf(std::string_view fieldValue) {
  // The first ';' outside a comment; a '(' that no ')' closes runs to the end of the field.
  size_t depth = 0;
  for (size_t at = 0; at < fieldValue.size(); ++at) {
    const char c = fieldValue[at];
    if (depth > 0 && c == '\\') {
      ++at;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (c == ';' && depth == 0) {
      return trimmed(fieldValue.substr(0, at));
    }
  }
  return trimmed(fieldValue);
}

size_t valueLength(std::string_view written) {
  // The value is a quoted string or a token; what follows it up to the ';', comments, quoted strings and
  // words alike, is no part of it, as the readers that take one value there skip it (RFC 2045, section 5.1).
  if (written.starts_with('"')) {
    for (size_t at = 1; at < written.size(); ++at) {
      if (written[at] == '\\') {
        ++at;
      } else if (written[at] == '"') {
        return at + 1;
      }
    }
    return written.size();
  }
  // A token ends at a blank or a quote, or at a comment that a blank, a quote or the end follows: "b1 (c)"
  // gives b1. A comment inside the text, "a(1).txt", leaves the text whole, as it always was; a '(' that no
  // ')' closes runs to the end, and is no part of the token.
  size_t end = 0;
  for (size_t at = 0; at < written.size();) {
    const char c = written[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"') break;
    if (c != '(') {
      end = ++at;
      continue;
    }
    const size_t after = pastClosedComments(written, at);
    if (after == at || after >= written.size() || containsChar(" \t\r\n\"", written[after])) break;
    at = after;
  }
  return end;
}

std::string parameterValueOf(std::string_view written) {
  return fromQuotedString(written.substr(0, valueLength(written)));
}

size_t openComments(std::string_view text) {
  bool quoted = false;
  size_t depth = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quotesNext(text, at, quoted, depth)) {
      ++at;
    } else if (c == '"' && depth == 0) {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')' && depth > 0) {
      --depth;
    }
  }
  return depth;
}

TextPieces parameterPieces(std::string_view fieldValue) {
  TextPieces pieces;
  if (fieldValue.empty()) return pieces;
  bool quoted = false;
  size_t depth = 0;
  size_t start = 0;
  for (size_t at = 0; at < fieldValue.size(); ++at) {
    const char c = fieldValue[at];
    // Outside a quoted string and a comment a backslash quotes a '"' only: a ';' after it ends the parameter,
    // as every reader of the field ends it there.
    if (quotesNext(fieldValue, at, quoted, depth)) {
      ++at;
    } else if (c == '"' && depth == 0) {
      quoted = !quoted;
    } else if (quoted) {
      continue;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (c == ';' && depth == 0) {
      pieces.push_back(fieldValue.substr(start, at - start));
      start = at + 1;
    }
  }
  // A '(' that no ')' closes opens a comment that runs to the end of the field: it stays in the last piece.
  pieces.push_back(fieldValue.substr(std::min(start, fieldValue.size())));
  return pieces;
}

std::optional<WrittenParameter> writtenParameter(std::string_view piece) {
  const size_t name = pastCommentsAndBlanks(piece);
  // RFC 2045 (section 5.1) lets comments and blanks stand on either side of the '=' (CFWS), and an '=' in
  // such a comment starts no value.
  const size_t token = std::min(piece.find_first_of(" \t\r\n(=", name), piece.size());
  const size_t atEquals = pastCommentsAndBlanks(piece, token);
  size_t equals = atEquals < piece.size() && piece[atEquals] == '=' && token > name ? atEquals : piece.npos;
  size_t nameEnd = token;
  if (equals == piece.npos) {
    equals = piece.find('=', name);
    nameEnd = equals;
  }
  if (equals == std::string_view::npos) return std::nullopt;
  // A value that is all comment is none; a '(' that no ')' closes runs to the end of the piece.
  const size_t value = pastCommentsAndBlanks(piece, equals + 1);
  return WrittenParameter{.lead = piece.substr(0, name),
                          .name = piece.substr(name, nameEnd - name),
                          .beforeEquals = piece.substr(nameEnd, equals - nameEnd),
                          .afterEquals = piece.substr(equals + 1, value - equals - 1),
                          .value = piece.substr(value)};
}

std::string fileNameValueOf(const WrittenParameter& parameter) {
  const std::string_view value = trimmed(parameter.value);
  std::string text;
  if (value.starts_with('"')) {
    text = parameterValueOf(value);
  } else {
    // The words with the comments between them ("report (1).pdf"), not the comments after the last; where a
    // quoted string follows the first word, that word, as every reader reads it. A quoted pair inside a
    // comment is the character it quotes (RFC 5322, section 3.2.2): "a.txt (\) x) y" is "a.txt () x) y".
    size_t end = 0;
    for (size_t at = 0, depth = 0; at < value.size(); ++at) {
      const char c = value[at];
      if (depth > 0 && c == '\\') {
        ++at;
      } else if (c == '(') {
        ++depth;
      } else if (depth > 0 && c == ')') {
        --depth;
      } else if (depth == 0 && c == '"') {
        end = valueLength(value);
        break;
      } else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        end = at + 1;
      }
    }
    const std::string_view written = value.substr(0, end);
    for (size_t at = 0, depth = 0; at < written.size(); ++at) {
      const char c = written[at];
      if (depth > 0 && c == '\\' && at + 1 < written.size()) {
        text += written[++at];
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && depth > 0) --depth;
      text += c == '\t' ? ' ' : c;
    }
  }
  // A name of blanks alone names no file.
  if (trimmed(text).empty()) text.clear();
  return text;
}

std::string withoutComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool quoted = false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quotesNext(text, at, quoted, 0) && at + 1 < text.size()) {
      out.append(text.substr(at, 2));
      ++at;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c != '(' || quoted) {
      out += c;
      continue;
    }
    size_t end = at;
    for (size_t depth = 0; end < text.size(); ++end) {
      if (text[end] == '\\') {
        ++end;
      } else if (text[end] == '(') {
        ++depth;
      } else if (text[end] == ')' && --depth == 0) {
        break;
      }
    }
    // A comment that no ')' closes runs to the end of the text.
    if (end >= text.size()) return out += ' ';
    // A comment separates the text on either side of it, as a blank does.
    out += ' ';
    at = end;
  }
  return out;
}

std::string dispositionTypeOf(std::string_view fieldValue) {
  const TextPieces pieces = parameterPieces(fieldValue);
  if (pieces.empty()) return {};
  const std::string main = withoutComments(pieces[0]);
  const std::string_view token = trimmed(main);
  return std::string{token.substr(0, std::min(token.find_first_of(" \t\r\n"), token.size()))};
}

std::vector<StringPair> parametersOf(std::string_view fieldValue) {
  std::vector<StringPair> parameters;
  const TextPieces pieces = parameterPieces(fieldValue);
  for (size_t i = 1; i < pieces.size(); ++i) {
    const auto parameter = writtenParameter(pieces[i]);
    if (!parameter) continue;
    const std::string_view name = trimmed(parameter->name);
    if (name.empty()) continue;
    parameters.push_back({std::string{name}, parameterValueOf(trimmed(parameter->value))});
  }
  return parameters;
}

bool sameParameterSet(std::string_view one, std::string_view other) {
  if (!equalsIgnoreCase(mainValueOf(one), mainValueOf(other))) return false;
  const auto byName = [](std::string_view value) {
    std::vector<StringPair> parameters = parametersOf(value);
    for (StringPair& parameter : parameters) parameter.key = toLowerAscii(parameter.key);
    std::ranges::sort(parameters, {},
                      [](const StringPair& parameter) { return std::tie(parameter.key, parameter.value); });
    return parameters;
  };
  // A name given twice is read by its first or its last, whichever a reader takes: there the order says
  // which value stands.
  const std::vector<StringPair> ones = byName(one);
  return std::ranges::adjacent_find(ones, {}, &StringPair::key) == ones.end() && ones == byName(other);
}

std::string extendedPiecesOf(std::string_view fieldValue, std::string_view name) {
  std::string pieces;
  bool extended = false;
  const TextPieces items = parameterPieces(fieldValue);
  for (size_t i = 1; i < items.size(); ++i) {
    const auto parameter = writtenParameter(items[i]);
    if (!parameter) continue;
    const std::string written = withoutComments(parameter->name);
    const std::string_view given = trimmed(written);
    const size_t star = given.find('*');
    if (star != given.npos && equalsIgnoreCase(given.substr(0, star), name)) extended = true;
    if (equalsIgnoreCase(given.substr(0, std::min(star, given.size())), name))
      pieces.append(";").append(items[i]);
  }
  return extended ? pieces : std::string{};
}

std::vector<size_t> joinExtendedParameters(std::vector<StringPair>& parameters, LogBase& log) {
  const auto isPiece = [](const StringPair& parameter) { return containsChar(parameter.key, '*'); };
  if (std::ranges::none_of(parameters, isPiece)) return {};

  struct Joined {
    size_t at;
    std::vector<Piece> pieces;
  };
  std::vector<StringPair> out;
  std::vector<Joined> joined;
  std::unordered_map<std::string, size_t> byName;  // In lower case.
  out.reserve(parameters.size());
  for (StringPair& parameter : parameters) {
    auto piece = isPiece(parameter) ? pieceOf(parameter.key) : std::nullopt;
    if (!piece) {
      out.push_back(std::move(parameter));
      continue;
    }
    const auto [found, isNew] = byName.try_emplace(toLowerAscii(piece->first), joined.size());
    if (isNew) {
      out.push_back({std::string{piece->first}, {}});
      joined.push_back({out.size() - 1, {}});
    }
    piece->second.value = std::move(parameter.value);
    joined[found->second].pieces.push_back(std::move(piece->second));
  }

  std::vector<size_t> positions;
  for (Joined& parameter : joined) {
    out[parameter.at].value =
        ContentCoding::decodeStarEncoded(asOneExtendedValue(parameter.pieces), "", log).text;
    positions.push_back(parameter.at);
  }
  parameters = std::move(out);
  return positions;
}

bool namesParameterTwice(std::span<const StringPair> parameters, std::string_view name) {
  // The same plain value given again names the same thing, so every reader takes it alike.
  // Read until a second naming, so that many pieces of one value cost their number.
  size_t naming = 0;
  std::optional<std::string_view> plainValue;
  std::unordered_set<unsigned> numbers;
  for (const StringPair& parameter : parameters) {
    if (equalsIgnoreCase(parameter.key, name)) {
      if (plainValue != parameter.value) {
        plainValue = parameter.value;
        ++naming;
      }
    } else {
      const auto piece = containsChar(parameter.key, '*') ? pieceOf(parameter.key) : std::nullopt;
      if (!piece || !equalsIgnoreCase(piece->first, name)) continue;
      if (!numbers.insert(piece->second.number).second || numbers.size() == 1) ++naming;
    }
    if (naming > 1) return true;
  }
  return false;
}

bool namesBoundaryTwice(std::span<const StringPair> parameters) {
  return namesParameterTwice(parameters, "boundary");
}

namespace {

// Whether `name`, given plainly (more than once only alike) and in the pieces of the extended form, names
// one value: the plain one, an encoded word in it read, is the text that the pieces give. A reader that
// takes either form then reads the same.
bool plainAgreesWithPieces(std::span<const StringPair> parameters, std::string_view name) {
  std::optional<std::string_view> plain;
  std::vector<StringPair> pieces;
  for (const StringPair& parameter : parameters) {
    if (equalsIgnoreCase(parameter.key, name)) {
      if (plain && *plain != parameter.value) return false;
      plain = parameter.value;
      continue;
    }
    const auto piece = containsChar(parameter.key, '*') ? pieceOf(parameter.key) : std::nullopt;
    if (piece && equalsIgnoreCase(piece->first, name)) pieces.push_back(parameter);
  }
  if (!plain || pieces.empty() || namesParameterTwice(pieces, name)) return false;
  LogNull quiet;
  if (joinExtendedParameters(pieces, quiet).size() != 1) return false;
  const std::string read =
      hasEncodedWordMarker(*plain) ? ContentCoding::QB_DecodeToUtf8(*plain, quiet) : std::string{*plain};
  return read == pieces.front().value;
}

// Whether `item`, one "name=value" of a Content-Type, gives the boundary, or a piece of it, with a comment
// anywhere in it: before the name, around the '=' or after the value. Readers differ on what such a comment
// ends or is part of.
bool boundaryHoldsComment(std::string_view item) {
  if (!opensComment(item)) return false;
  const auto parameter = writtenParameter(item);
  if (!parameter) return false;
  const std::string plainName = withoutComments(parameter->name);
  const std::string_view name = trimmed(plainName);
  const auto piece = containsChar(name, '*') ? pieceOf(name) : std::nullopt;
  return equalsIgnoreCase(piece ? piece->first : name, "boundary");
}

}  // namespace

bool readsTwoWays(std::string_view contentType) {
  // Two media types: readers take the first, the last, or neither (Python's email reads text/plain for a
  // type that holds two slashes), and one given among the parameters is read as one by some.
  const std::string_view media = mainValueOf(contentType);
  if (std::ranges::count(media, '/') > 1 || containsChar(media, ',')) return true;
  const size_t firstSemicolon = contentType.find(';');
  if (firstSemicolon == std::string_view::npos) return false;
  // A parameter can give a second type only with a '/', and a comment only with a '('.
  const std::string_view afterMain = contentType.substr(firstSemicolon + 1);
  const TextPieces items = containsAnyOf(afterMain, "/(") ? parameterPieces(contentType) : TextPieces{};
  for (size_t i = 1; i < items.size(); ++i) {
    if (!containsChar(items[i], '=') && containsChar(items[i], '/')) return true;
    // A comment beside the boundary: this reader and some others leave it out, others read it as part of
    // the value (Python's email in its compat32 policy, after a quoted value or a token), and then find
    // none of the parts.
    if (boundaryHoldsComment(items[i])) return true;
  }
  // Every parameter holds an '=': a name given twice needs two of them.
  if (std::ranges::count(contentType, '=') < 2) return false;
  // Each name is judged over the parameters that give it, plainly or in pieces, so that a value of many
  // parameters is read in a time that grows with its length.
  std::unordered_map<std::string, std::vector<StringPair>> byName;
  for (StringPair& parameter : parametersOf(contentType)) {
    const auto piece = containsChar(parameter.key, '*') ? pieceOf(parameter.key) : std::nullopt;
    std::string name = toLowerAscii(piece ? piece->first : std::string_view{parameter.key});
    byName[std::move(name)].push_back(std::move(parameter));
  }
  return std::ranges::any_of(byName, [](const auto& entry) {
    const auto& [name, given] = entry;
    return given.size() > 1 && namesParameterTwice(given, name) && !plainAgreesWithPieces(given, name);
  });
}

bool writesAsReceived(std::string_view contentType) {
  if (containsChar(contentType, '\0')) return false;
  // Most values name no boundary, or one, and hold no extended value: they need no reading.
  const size_t first = indexOfNoCase(contentType, "boundary");
  const bool twice = first != std::string_view::npos &&
                     indexOfNoCase(contentType, "boundary", first + 1) != std::string_view::npos;
  if (!twice && !containsChar(contentType, '*')) return true;

  std::vector<StringPair> parameters = parametersOf(contentType);
  if (namesBoundaryTwice(parameters)) return false;
  // A value is judged as read: an extended one may give a NUL as %00.
  LogNull quiet;
  (void)joinExtendedParameters(parameters, quiet);
  return std::ranges::none_of(
      parameters, [](const StringPair& parameter) { return containsChar(parameter.value, '\0'); });
}

bool writesAsReceivedUnderSignature(std::string_view contentType) {
  if (writesAsReceived(contentType)) return true;
  if (containsChar(contentType, '\0')) return false;
  std::vector<StringPair> parameters = parametersOf(contentType);
  LogNull quiet;
  (void)joinExtendedParameters(parameters, quiet);
  return std::ranges::none_of(
      parameters, [](const StringPair& parameter) { return containsChar(parameter.value, '\0'); });
}

std::optional<std::string> signedHeaderNulField(std::string_view signedBytes) {
  size_t start = 0;
  while (start < signedBytes.size()) {
    size_t end = signedBytes.find('\n', start);
    if (end == std::string_view::npos) end = signedBytes.size();
    std::string_view line = signedBytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (containsChar(line, '\0')) {
      // A folded line belongs to the field above it.
      size_t at = start;
      while (at > 0 && (signedBytes[at] == ' ' || signedBytes[at] == '\t')) {
        const size_t above = signedBytes.rfind('\n', at >= 2 ? at - 2 : 0);
        at = above == std::string_view::npos || at < 2 ? 0 : above + 1;
      }
      std::string name{signedBytes.substr(at, std::min(signedBytes.find(':', at), end) - at)};
      std::erase(name, '\0');
      return name;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace quorvan
