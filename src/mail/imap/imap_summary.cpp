#include "mail/imap/imap_summary.h"

#include <algorithm>
#include <iterator>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "mime/email2.h"
#include "mime/mime_message.h"
#include "text/codecs/content_coding.h"
#include "text/convert/charset.h"
#include "text/convert/code_page.h"

namespace quorvan {

std::optional<std::pair<size_t, size_t>> ImapFlags::findWord(std::string_view word) const {
  if (m_text.empty()) return std::nullopt;
  const std::string_view text = m_text;
  for (size_t start = 0;;) {
    const size_t space = std::min(text.find(' ', start), text.size());
    if (equalsIgnoreCase(text.substr(start, space - start), word)) return std::pair{start, space};
    if (space == text.size()) return std::nullopt;
    start = space + 1;
  }
}

void ImapFlags::addFlag(std::string_view word) {
  if (findWord(word)) return;
  if (!m_text.empty()) m_text += ' ';
  m_text += word;
}

void ImapFlags::removeFlag(std::string_view word) {
  const std::optional<std::pair<size_t, size_t>> at = findWord(word);
  if (!at) return;
  // The word goes with the space after it, or the last word with the space before it.
  const auto [start, end] = *at;
  if (end < m_text.size()) {
    m_text.erase(start, end + 1 - start);
  } else {
    m_text.erase(start == 0 ? 0 : start - 1);
  }
}

bool ImapFlags::hasFlag(std::string_view word) const {
  return findWord(word).has_value();
}

const ImapMsgPart* ImapMsgSummary::findPartByNumber(std::string_view number) const {
  for (const ImapMsgPart& part : parts) {
    if (part.partNumber == number) return &part;
  }
  return nullptr;
}

const ImapMsgPart* ImapMsgSummary::findBodyTextPart() const {
  for (size_t i = 1; i < parts.size(); ++i) {
    const ImapMsgPart& part = parts[i];
    if (equalsIgnoreCase(part.type, "text")) return &part;
    if (equalsIgnoreCase(part.type, "multipart") &&
        (equalsIgnoreCase(part.subtype, "related") || equalsIgnoreCase(part.subtype, "alternative")))
      return &part;
  }
  return nullptr;
}

void ImapMsgSummary::logParts(LogBase& log) const {
  LogContextExitor context{log, "ImapMsgParts"};
  for (const ImapMsgPart& part : parts)
    log.logInfo(part.type + "/" + part.subtype + " (" + part.partNumber + ")");
}

namespace {

// The structure is read as deep as the MIME loader reads the message itself, and no deeper.
constexpr size_t kMaxBodyDepth = MimeMessage2::kMaxNesting;

std::optional<ImapValue> at(const ImapValue& list, size_t index) {
  return list.item(index);
}

// A field that the grammar makes a string, quoted or a literal: NIL, an atom, a list or no field at all is
// malformed.
bool stringField(const std::optional<ImapValue>& value, std::string& out) {
  out.clear();
  if (!value || value->kind != ImapValue::Kind::String) return false;
  out = value->text;
  return true;
}

// A field that the grammar makes an nstring: a string or NIL, which reads as empty.
bool nstringField(const std::optional<ImapValue>& value) {
  return value && (value->isNil() || value->kind == ImapValue::Kind::String);
}

bool isNumberField(const std::optional<ImapValue>& value) {
  return value && value->kind == ImapValue::Kind::Atom && parseImapNumber(value->text);
}

// A parameter list: ("name" "value" ...) or NIL, names and values strings. Starred values (RFC 2231) are
// decoded, continuations with the charset that the first of them declared. Each pair goes to `each` as it is
// read and nothing of the list is kept, so that a list of many short parameters takes no more than one. A TAB
// in a value as the server sends it is read as a blank, as the e-mail's reader reads one in the field.
template <typename Each>
bool paramList(const std::optional<ImapValue>& value, LogBase& log, Each&& each) {
  if (!value || value->isNil()) return value.has_value();
  if (!value->isList()) return false;
  std::string charset;
  ImapTokenizer in{value->inside};
  while (std::optional<ImapValue> key = in.next()) {
    std::optional<ImapValue> text = in.next();
    if (!text || key->kind != ImapValue::Kind::String || text->kind != ImapValue::Kind::String) return false;
    std::ranges::replace(text->text, '\t', ' ');
    if (key->text.ends_with('*')) {
      ContentCoding::StarDecoded star = ContentCoding::decodeStarEncoded(text->text, charset, log);
      if (charset.empty() && !star.charset.empty()) charset = star.charset;
      each(key->text, star.text);
    } else {
      each(key->text, text->text);
    }
  }
  return in.ok();
}

// An address list of an envelope: NIL, or a list of addresses of four strings each (RFC 3501, envelope).
bool addressesHold(const std::optional<ImapValue>& value) {
  if (!value || value->isNil()) return value.has_value();
  if (!value->isList()) return false;
  ImapTokenizer in{value->inside};
  while (std::optional<ImapValue> address = in.next()) {
    if (!address->isList()) return false;
    // addr-name, addr-adl, addr-mailbox and addr-host, each an nstring.
    ImapTokenizer fields{address->inside};
    size_t count = 0;
    while (std::optional<ImapValue> field = fields.next()) {
      if (!nstringField(field)) return false;
      ++count;
    }
    if (!fields.ok() || count != 4) return false;
  }
  return in.ok();
}

}  // namespace

bool envelopeHolds(const ImapValue& envelope) {
  // date, subject, from, sender, reply-to, to, cc, bcc, in-reply-to and message-id.
  if (!envelope.isList()) return false;
  ImapTokenizer in{envelope.inside};
  size_t count = 0;
  while (std::optional<ImapValue> field = in.next()) {
    const bool address = count >= 2 && count <= 7;
    if (address ? !addressesHold(field) : !nstringField(field)) return false;
    ++count;
  }
  return in.ok() && count == 10;
}

namespace {

// Adjacent encoded words of a "name" parameter become one run; they are not decoded here.
void joinEncodedWords(std::string& name) {
  const bool encoded = (name.find("?Q?") != std::string::npos || name.find("?B?") != std::string::npos) &&
                       name.find("=?") != std::string::npos && name.find("?=") != std::string::npos;
  if (!encoded) return;
  replaceAllOccurrences(name, "?=  =?", "?==?");
  replaceAllOccurrences(name, "?= =?", "?==?");
}

// What decides whether a part is an attachment, beside its entry, and what an attachment keeps.
struct PartDetails {
  std::string disposition;
  std::string filenameExact;  // from the disposition's parameters only
  std::string filename;       // from the disposition, else from the "name" parameter
  std::string encoding;
};

// The forms in which a parameter is given: its first plain instance, and its RFC 2231 pieces joined.
struct ParameterForms {
  std::optional<std::string> plain;
  std::string extended;
  bool hasExtended = false;

  void take(std::string_view base, std::string_view key, std::string_view text) {
    if (equalsIgnoreCase(key, base)) {
      if (!plain) plain = std::string{text};
    } else if (key.size() > base.size() && key[base.size()] == '*' && beginsWithIgnoreCase(key, base)) {
      extended += text;
      hasExtended = true;
    }
  }
};

// A name of blanks alone names no file.
std::string fileName(std::string text) {
  if (trimmed(text).empty()) text.clear();
  return text;
}

// The file name as the e-mail's readers take it from the same fields: the disposition's plain filename
// wins over its RFC 2231 form, and the Content-Type's name, read where the disposition names no file, is
// its RFC 2231 form where one is given, else its first plain instance.
void chooseFilename(const ParameterForms& filenames, const ParameterForms& names, PartDetails& part) {
  part.filenameExact = fileName(filenames.plain ? *filenames.plain : filenames.extended);
  if (!part.filenameExact.empty()) {
    part.filename = part.filenameExact;
    return;
  }
  if (names.hasExtended) {
    part.filename = fileName(names.extended);
    return;
  }
  part.filename = fileName(names.plain.value_or(""));
  joinEncodedWords(part.filename);
}

// The name an attachment is listed under: its file name, or, where it names none, the name that the e-mail's
// getter and savers give a part of its type, so that it is saved under one name however it was fetched.
std::string listedName(const ImapMsgPart& entry, const PartDetails& part) {
  if (!part.filename.empty()) return part.filename;
  return Email2::unnamedFileName(entry.type + '/' + entry.subtype);
}

bool endsWithAnyIgnoreCase(std::string_view text, std::initializer_list<std::string_view> endings) {
  for (const std::string_view ending : endings) {
    if (text.size() >= ending.size() && equalsIgnoreCase(text.substr(text.size() - ending.size()), ending))
      return true;
  }
  return false;
}

// Whether a direct child of a multipart is an attachment: the first rule that applies decides.
bool checkSetAttachment(const ImapMsgPart& entry, const PartDetails& part, bool passedAlternative,
                        bool passedRelated, size_t childIndex, std::string_view parentSubtype, LogBase& log) {
  const bool verbose = log.isVerbose();
  const auto decide = [&](bool attachment, std::string_view why) {
    if (verbose && !why.empty()) log.logInfo(why);
    return attachment;
  };
  const bool mixed = equalsIgnoreCase(parentSubtype, "mixed");
  const bool related = equalsIgnoreCase(parentSubtype, "related");
  if (equalsIgnoreCase(entry.type, "multipart") || equalsIgnoreCase(entry.type, "message"))
    return decide(false, {});
  if (mixed && childIndex > 0 && (passedAlternative || passedRelated))
    return decide(true,
                  "Considered attachment because child of multipart/mixed following multipart/alternative or "
                  "multipart/related.");
  if (mixed && !equalsIgnoreCase(entry.type, "text"))
    return decide(true, "Considered attachment because it is non-text under multipart/mixed.");
  if (equalsIgnoreCase(part.disposition, "attachment"))
    return decide(true, "Considered attachment because the disposition is explicitly indicated as such.");
  if (related && endsWithAnyIgnoreCase(part.filename, {".jpg", ".js", ".png", ".gif"}))
    return decide(false,
                  "Not considered an attachment because it is an image/js file within multipart/related.");
  if (!related) {
    for (const std::string_view type : {"application", "audio", "video", "fax"}) {
      if (equalsIgnoreCase(entry.type, type))
        return decide(true, "Considered attachment because the type can only be that of an attachment.");
    }
  }
  if (equalsIgnoreCase(part.disposition, "inline") && !part.filenameExact.empty())
    return decide(true, "Considered attachment because it is inline with a specified filename.");
  return decide(false, "Not considered an attachment.");
}

class BodyParser {
public:
  // `carried` is the depth of the message whose body this is, as the loader counts the messages that a
  // message carries (`carriedMessageDepth`); none for the message fetched.
  BodyParser(ImapMsgSummary& summary, LogBase& log, std::optional<size_t> carried = std::nullopt)
      : m_summary{summary}, m_log{log}, m_carried{carried} {}

  // Whether the structure failed only by its depth.
  bool tooDeep() const { return m_tooDeep; }

  // A message of one part that is an attachment is its own attachment, whose body is part 1.
  void takeSinglePartAttachment() {
    if (m_summary.parts.size() != 1 || equalsIgnoreCase(m_summary.parts.front().type, "multipart")) return;
    const ImapMsgPart& top = m_summary.parts.front();
    if (checkSetAttachment(top, m_details, false, false, 0, "", m_log))
      m_summary.attachments.push_back({m_details.encoding, "1", listedName(top, m_details), top.size});
  }

  // Parses one body at `path`; `children` receives the index of its entry among the summary's parts.
  bool body(const ImapValue& value, std::vector<size_t>& path, uint32_t depth,
            std::vector<size_t>* children) {
    if (depth > kMaxBodyDepth) {
      m_tooDeep = true;
      return error(5);
    }
    const std::optional<ImapValue> first = at(value, 0);
    if (!value.isList() || !first) return error(1);
    return first->isList() ? multipart(value, path, depth, children) : single(value, path, depth, children);
  }

private:
  bool error(int code) {
    m_log.logDataLong("parseBodyStructureError", code);
    return false;
  }

  static std::string numberOf(const std::vector<size_t>& path) {
    std::string out;
    for (const size_t n : path) {
      if (!out.empty()) out += '.';
      out += std::to_string(n);
    }
    return out;
  }

  bool single(const ImapValue& value, const std::vector<size_t>& path, uint32_t depth,
              std::vector<size_t>* children) {
    // The fields that are read stand among the first twelve, which one pass takes.
    constexpr size_t kFields = 12;
    std::optional<ImapValue> fields[kFields];
    {
      ImapTokenizer in{value.inside};
      for (size_t i = 0; i < kFields; ++i) {
        fields[i] = in.next();
        if (!fields[i]) break;
      }
    }
    const auto field = [&](size_t index) -> const std::optional<ImapValue>& {
      static const std::optional<ImapValue> kNone;
      return index < kFields ? fields[index] : kNone;
    };
    ImapMsgPart part;
    PartDetails& details = m_details;
    details = {};
    // body-fld-id and body-fld-desc are nstrings; the type, subtype and encoding strings.
    ParameterForms names;
    const auto name = [&](std::string_view key, std::string_view text) { names.take("name", key, text); };
    if (!stringField(field(0), part.type) || !stringField(field(1), part.subtype) ||
        !paramList(field(2), m_log, name) || !nstringField(field(3)) || !nstringField(field(4)) ||
        !stringField(field(5), details.encoding)) {
      return error(6);
    }
    const std::optional<ImapValue> size = field(6);
    if (!isNumberField(size)) return error(7);
    part.size = *parseImapNumber(size->text);
    size_t next = 7;
    if (equalsIgnoreCase(part.type, "text")) {
      if (!isNumberField(field(7))) return error(9);
      next = 8;
    } else if (equalsIgnoreCase(part.type, "message") && equalsIgnoreCase(part.subtype, "rfc822")) {
      // The envelope, the embedded message's body and its line count. The embedded parts are not the
      // outer message's: they are checked for shape and depth only.
      const std::optional<ImapValue> envelope = field(7);
      const std::optional<ImapValue> embedded = field(8);
      if (!envelope || !envelopeHolds(*envelope) || !embedded || !isNumberField(field(9))) return error(13);
      // The depths are the loader's: a message carried by a part at `depth` of a message lies below it by
      // that level and one more, the first carried message at depth 0, and within each message its own
      // parts are counted from its top. A message deeper than the loader reads is not read here either.
      const size_t carried = m_carried ? carriedMessageDepth(*m_carried, depth) : 0;
      if (nestedTooDeep(carried)) {
        m_tooDeep = true;
        return error(5);
      }
      ImapMsgSummary scratch;
      BodyParser inner{scratch, m_log, carried};
      std::vector<size_t> none;
      if (!inner.body(*embedded, none, 0, nullptr)) {
        m_tooDeep = inner.tooDeep();
        return error(14);
      }
      next = 10;
    }
    ParameterForms filenames;
    const auto filename = [&](std::string_view key, std::string_view text) {
      filenames.take("filename", key, text);
    };
    // body-fld-dsp: a list of a string and its parameters, or NIL.
    if (const std::optional<ImapValue> disposition = field(next + 1); disposition && !disposition->isNil()) {
      if (!disposition->isList() || !stringField(at(*disposition, 0), details.disposition) ||
          !paramList(at(*disposition, 1), m_log, filename))
        return error(8);
    }
    part.partNumber = numberOf(path);
    chooseFilename(filenames, names, details);
    if (m_log.isVerbose()) {
      m_log.logData("part", part.partNumber);
      m_log.logData("filename", details.filename);
    }
    if (children) children->push_back(m_summary.parts.size());
    m_summary.parts.push_back(std::move(part));
    return true;
  }

  bool multipart(const ImapValue& value, std::vector<size_t>& path, uint32_t depth,
                 std::vector<size_t>* children) {
    // The subtype follows the children: it is read first, so that each child is decided as it is read and
    // its details need not be kept. The children are counted on the way, and the first multipart makes room
    // for its parts at once.
    ImapMsgPart part;
    part.type = "multipart";
    size_t count = 0;
    std::optional<ImapValue> item;
    {
      ImapTokenizer scan{value.inside};
      while ((item = scan.next()) && item->isList()) ++count;
    }
    if (!item || !stringField(item, part.subtype)) {
      // What is wrong within comes first, so that a structure deeper than the reader fails by its depth.
      ImapTokenizer in{value.inside};
      std::vector<size_t> none;
      while ((item = in.next()) && item->isList()) {
        if (!body(*item, path, depth + 1, &none)) return error(3);
      }
      return error(2);
    }
    part.partNumber = numberOf(path);
    if (m_summary.parts.empty()) m_summary.parts.reserve(count + 1);
    const size_t position = m_summary.parts.size();
    const std::string subtype = part.subtype;
    m_summary.parts.push_back(std::move(part));
    if (children) children->push_back(position);

    // Every child is read, however many: what they take is bounded by the bytes of the answer, already held.
    // A multipart's attachments follow those of the multiparts within it, which are done first.
    std::vector<ImapAttachment> found;
    found.reserve(count);
    std::vector<size_t> direct;
    bool passedAlternative = false;
    bool passedRelated = false;
    path.push_back(1);
    ImapTokenizer in{value.inside};
    for (size_t n = 0; (item = in.next()) && item->isList(); ++n) {
      direct.clear();
      if (!body(*item, path, depth + 1, &direct)) return error(3);
      const ImapMsgPart& child = m_summary.parts[direct.front()];
      if (equalsIgnoreCase(child.subtype, "alternative")) {
        passedAlternative = true;
      } else if (equalsIgnoreCase(child.subtype, "related")) {
        passedRelated = true;
      } else if (!equalsIgnoreCase(child.type, "multipart") &&
                 checkSetAttachment(child, m_details, passedAlternative, passedRelated, n, subtype, m_log)) {
        found.push_back({m_details.encoding, child.partNumber, listedName(child, m_details), child.size});
      }
      ++path.back();
    }
    path.pop_back();
    // The first to be found are taken whole, not copied while both are held.
    if (m_summary.attachments.empty()) {
      m_summary.attachments = std::move(found);
    } else {
      m_summary.attachments.insert(m_summary.attachments.end(), std::make_move_iterator(found.begin()),
                                   std::make_move_iterator(found.end()));
    }
    return true;
  }

  ImapMsgSummary& m_summary;
  LogBase& m_log;
  PartDetails m_details;  // of the last single part read
  std::optional<size_t> m_carried;
  bool m_tooDeep = false;
};

}  // namespace

bool parseBodyStructure(const ImapValue& body, ImapMsgSummary& summary, LogBase& log, bool* tooDeep) {
  LogContextExitor context{log, "parseBodyStructure", log.isVerbose()};
  summary.parts.clear();
  summary.attachments.clear();
  std::vector<size_t> path;
  BodyParser parser{summary, log};
  if (parser.body(body, path, 0, nullptr)) {
    parser.takeSinglePartAttachment();
    return true;
  }
  if (tooDeep) *tooDeep = parser.tooDeep();
  summary.parts.clear();
  summary.attachments.clear();
  return log.fail("Error parsing BODYSTRUCTURE.");
}

namespace {

// The charset that a parameter list names, if any: the first "charset" parameter.
std::optional<std::string> namedCharset(const std::optional<ImapValue>& list, LogBase& log) {
  std::optional<std::string> charset;
  const auto each = [&](std::string_view key, std::string_view text) {
    if (!charset && (equalsIgnoreCase(key, "charset") || equalsIgnoreCase(key, "charset*")))
      charset = std::string{trimmed(text)};
  };
  if (!paramList(list, log, each)) return std::nullopt;
  return charset;
}

// Adds the labels of `body`, numbered `section`, to `out`; true once one names a charset other than us-ascii.
bool collectCharsetLabels(const ImapValue& body, const std::string& section, uint32_t maxDepth,
                          std::vector<StructureLabel>& out, LogBase& log) {
  const std::optional<ImapValue> first = body.isList() ? at(body, 0) : std::nullopt;
  if (!first) return false;
  const auto add = [&](std::string charset, std::string encoding) {
    if (charset.empty()) return false;
    const bool done = !equalsIgnoreCase(charset, "us-ascii");
    out.push_back({std::move(charset), std::move(encoding), section});
    return done;
  };
  LogNull quiet{log};
  if (first->isList()) {
    if (maxDepth == 0) return false;
    ImapTokenizer in{body.inside};
    std::vector<StructureLabel> inner;
    bool done = false;
    size_t number = 0;
    std::optional<ImapValue> item;
    while ((item = in.next()) && item->isList()) {
      const std::string part = (section.empty() ? "" : section + ".") + std::to_string(++number);
      done = done || collectCharsetLabels(*item, part, maxDepth - 1, inner, log);
    }
    out.insert(out.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
    if (!inner.empty()) return done;
    // A nested multipart's own label, which an extended structure gives after its subtype, labels none of its
    // parts, which carry their own (RFC 2046, section 5.1): it stands only where none of them names one, and
    // never where it names UTF-16 or UTF-32, in which no delimiter line can be read.
    if (!section.empty() && item) {
      std::optional<std::string> charset = namedCharset(in.next(), quiet);
      if (charset && !charset->empty() && !codepage::isWide(_qvCharset{*charset}.getCodePage()) &&
          add(std::move(*charset), ""))
        return true;
    }
    return done;
  }
  // type, subtype, parameters, id, description, encoding.
  ImapTokenizer in{body.inside};
  std::optional<ImapValue> fields[6];
  for (std::optional<ImapValue>& field : fields) field = in.next();
  std::string encoding;
  if (!stringField(fields[5], encoding)) return false;
  return add(namedCharset(fields[2], quiet).value_or(""), std::move(encoding));
}

}  // namespace

std::vector<StructureLabel> charsetLabels(const ImapValue& body, LogBase& log, uint32_t maxDepth) {
  std::vector<StructureLabel> labels;
  (void)collectCharsetLabels(body, "", maxDepth, labels, log);
  return labels;
}

SummaryItems summaryItems(const FetchItems& items) {
  SummaryItems found;
  found.sequence = items.sequence;
  ImapTokenizer in{items.list};
  while (std::optional<std::string> name = in.atom()) {
    std::optional<ImapValue>* slot = nullptr;
    if (equalsIgnoreCase(*name, "UID")) {
      slot = &found.uid;
    } else if (equalsIgnoreCase(*name, "RFC822.SIZE")) {
      slot = &found.size;
    } else if (equalsIgnoreCase(*name, "FLAGS")) {
      slot = &found.flags;
    } else if (equalsIgnoreCase(*name, "INTERNALDATE")) {
      slot = &found.date;
    } else if (equalsIgnoreCase(*name, "BODY[HEADER]")) {
      slot = &found.header;
    } else if (equalsIgnoreCase(*name, "BODYSTRUCTURE")) {
      slot = &found.structure;
    }
    if (slot && !*slot) {
      *slot = in.next();
      if (!*slot) break;
    } else if (!in.skip()) {
      break;
    }
  }
  return found;
}

bool summaryFromItems(SummaryItems& items, ImapMsgSummary& summary, LogBase& log, bool* tooDeep) {
  const auto number = [](const std::optional<ImapValue>& v) {
    return v && v->kind == ImapValue::Kind::Atom ? parseImapNumber(v->text) : std::nullopt;
  };
  summary.sequence = items.sequence;
  if (const std::optional<uint32_t> uid = items.uid && items.uid->kind == ImapValue::Kind::Atom
                                              ? parseImapNzNumber(items.uid->text)
                                              : std::nullopt) {
    summary.uid = *uid;
    summary.isUid = true;
  }
  if (const std::optional<uint32_t> size = number(items.size)) summary.size = *size;
  if (items.flags) {
    const std::optional<std::string> words = flagWords(*items.flags);
    if (!words) return log.fail("The FLAGS item is no list of flags.");
    summary.flags.setFromText(*words);
  }
  if (items.date && !items.date->isList()) summary.internalDate = std::move(items.date->text);
  if (items.header && !items.header->isList()) summary.header = std::move(items.header->text);
  if (items.structure) return parseBodyStructure(*items.structure, summary, log, tooDeep);
  return true;
}

bool summaryFromFetch(const FetchItems& items, ImapMsgSummary& summary, LogBase& log, bool* tooDeep) {
  SummaryItems found = summaryItems(items);
  return summaryFromItems(found, summary, log, tooDeep);
}

}  // namespace quorvan
