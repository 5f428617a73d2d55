#include "mail/imap/imap_summary.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "text/codecs/content_coding.h"

namespace quorvan {

void ImapFlags::addFlag(std::string_view word) {
  if (!hasFlag(word)) m_words.emplace_back(word);
}

void ImapFlags::removeFlag(std::string_view word) {
  const auto it = std::find_if(m_words.begin(), m_words.end(),
                               [&](const std::string& w) { return equalsIgnoreCase(w, word); });
  if (it != m_words.end()) m_words.erase(it);
}

bool ImapFlags::hasFlag(std::string_view word) const {
  return std::any_of(m_words.begin(), m_words.end(),
                     [&](const std::string& w) { return equalsIgnoreCase(w, word); });
}

void ImapFlags::setFromText(std::string_view text) {
  m_words.clear();
  if (text.empty()) return;
  size_t start = 0;
  for (;;) {
    const size_t space = text.find(' ', start);
    m_words.emplace_back(text.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
}

std::string ImapFlags::joined() const {
  std::string out;
  for (const std::string& word : m_words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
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

constexpr uint32_t kMaxBodyDepth = 40;
constexpr size_t kMaxChildren = 500;

const ImapValue* at(const ImapValue& list, size_t index) {
  return index < list.items.size() ? &list.items[index] : nullptr;
}

// A string field: NIL and a missing field read as empty; a list is malformed.
bool stringField(const ImapValue* value, std::string& out) {
  out.clear();
  if (!value || value->isNil()) return true;
  if (value->isList()) return false;
  out = value->text;
  return true;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// A parameter list: ("name" "value" ...) or NIL. Starred values (RFC 2231) are decoded, continuations with
// the charset that the first of them declared.
bool paramList(const ImapValue* value, Params& out, LogBase& log) {
  out.clear();
  if (!value || value->isNil()) return true;
  if (!value->isList() || value->items.size() % 2 != 0) return false;
  std::string charset;
  for (size_t i = 0; i < value->items.size(); i += 2) {
    const ImapValue& key = value->items[i];
    const ImapValue& text = value->items[i + 1];
    if (key.isList() || text.isList()) return false;
    std::string decoded = text.text;
    if (key.text.ends_with('*')) {
      ContentCoding::StarDecoded star = ContentCoding::decodeStarEncoded(text.text, charset, log);
      if (charset.empty() && !star.charset.empty()) charset = star.charset;
      decoded = std::move(star.text);
    }
    out.emplace_back(key.text, std::move(decoded));
  }
  return true;
}

// Adjacent encoded words of a "name" parameter become one run; they are not decoded here.
void joinEncodedWords(std::string& name) {
  const bool encoded = (name.find("?Q?") != std::string::npos || name.find("?B?") != std::string::npos) &&
                       name.find("=?") != std::string::npos && name.find("?=") != std::string::npos;
  if (!encoded) return;
  replaceAllOccurrences(name, "?=  =?", "?==?");
  replaceAllOccurrences(name, "?= =?", "?==?");
}

void extractFilename(const Params& disposition, const Params& body, ImapMsgPart& part) {
  for (const auto& [key, value] : disposition) {
    if (equalsIgnoreCase(key, "filename") || beginsWithIgnoreCase(key, "filename*")) {
      part.filename += value;
      part.filenameExact += value;
    }
  }
  if (!part.filename.empty()) return;
  for (const auto& [key, value] : body) {
    if (equalsIgnoreCase(key, "name")) part.filename += value;
  }
  joinEncodedWords(part.filename);
}

bool endsWithAnyIgnoreCase(std::string_view text, std::initializer_list<std::string_view> endings) {
  for (const std::string_view ending : endings) {
    if (text.size() >= ending.size() && equalsIgnoreCase(text.substr(text.size() - ending.size()), ending))
      return true;
  }
  return false;
}

// Whether a direct child of a multipart is an attachment: the first rule that applies decides.
bool checkSetAttachment(ImapMsgPart& part, bool passedAlternative, bool passedRelated, size_t childIndex,
                        std::string_view parentSubtype, LogBase& log) {
  const bool verbose = log.isVerbose();
  const auto decide = [&](bool attachment, std::string_view why) {
    if (verbose && !why.empty()) log.logInfo(why);
    part.isAttachment = attachment;
    return attachment;
  };
  const bool mixed = equalsIgnoreCase(parentSubtype, "mixed");
  const bool related = equalsIgnoreCase(parentSubtype, "related");
  if (equalsIgnoreCase(part.type, "multipart") || equalsIgnoreCase(part.type, "message"))
    return decide(false, {});
  if (mixed && childIndex > 0 && (passedAlternative || passedRelated))
    return decide(true,
                  "Considered attachment because child of multipart/mixed following multipart/alternative or "
                  "multipart/related.");
  if (mixed && !equalsIgnoreCase(part.type, "text"))
    return decide(true, "Considered attachment because it is non-text under multipart/mixed.");
  if (equalsIgnoreCase(part.disposition, "attachment"))
    return decide(true, "Considered attachment because the disposition is explicitly indicated as such.");
  if (related && endsWithAnyIgnoreCase(part.filename, {".jpg", ".js", ".png", ".gif"}))
    return decide(false,
                  "Not considered an attachment because it is an image/js file within multipart/related.");
  if (!related) {
    for (const std::string_view type : {"application", "audio", "video", "fax"}) {
      if (equalsIgnoreCase(part.type, type))
        return decide(true, "Considered attachment because the type can only be that of an attachment.");
    }
  }
  if (equalsIgnoreCase(part.disposition, "inline") && !part.filenameExact.empty())
    return decide(true, "Considered attachment because it is inline with a specified filename.");
  return decide(false, "Not considered an attachment.");
}

class BodyParser {
public:
  BodyParser(ImapMsgSummary& summary, LogBase& log) : m_summary{summary}, m_log{log} {}

  // Parses one body at `path`; `children` receives the index of its entry among the summary's parts.
  bool body(const ImapValue& value, std::vector<size_t>& path, uint32_t depth,
            std::vector<size_t>* children) {
    if (depth > kMaxBodyDepth) return error(5);
    if (!value.isList() || value.items.empty()) return error(1);
    return value.items[0].isList() ? multipart(value, path, depth, children)
                                   : single(value, path, depth, children);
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
    ImapMsgPart part;
    std::string ignored;
    Params bodyParams;
    if (!stringField(at(value, 0), part.type) || !stringField(at(value, 1), part.subtype) ||
        !paramList(at(value, 2), bodyParams, m_log) || !stringField(at(value, 3), ignored) ||
        !stringField(at(value, 4), ignored) || !stringField(at(value, 5), part.encoding) || !at(value, 6) ||
        at(value, 6)->isList()) {
      return error(6);
    }
    part.size = parseImapNumber(at(value, 6)->text).value_or(0);
    size_t next = 7;
    if (equalsIgnoreCase(part.type, "text")) {
      next = 8;
    } else if (equalsIgnoreCase(part.type, "message") && equalsIgnoreCase(part.subtype, "rfc822")) {
      // The envelope, the embedded message's body and its line count. The embedded parts are not the
      // outer message's: they are checked for shape and depth only.
      const ImapValue* embedded = at(value, 8);
      if (embedded && embedded->isList()) {
        ImapMsgSummary scratch;
        BodyParser inner{scratch, m_log};
        std::vector<size_t> none;
        if (!inner.body(*embedded, none, depth + 1, nullptr)) return error(14);
      }
      next = 10;
    }
    Params dispositionParams;
    if (const ImapValue* disposition = at(value, next + 1); disposition && disposition->isList()) {
      if (!stringField(at(*disposition, 0), part.disposition) ||
          !paramList(at(*disposition, 1), dispositionParams, m_log))
        return error(8);
    }
    part.partNumber = numberOf(path);
    extractFilename(dispositionParams, bodyParams, part);
    if (m_log.isVerbose()) {
      m_log.logData("part", part.partNumber);
      m_log.logData("filename", part.filename);
    }
    if (children) children->push_back(m_summary.parts.size());
    m_summary.parts.push_back(std::move(part));
    return true;
  }

  bool multipart(const ImapValue& value, std::vector<size_t>& path, uint32_t depth,
                 std::vector<size_t>* children) {
    const size_t position = m_summary.parts.size();
    std::vector<size_t> direct;
    size_t i = 0;
    path.push_back(1);
    for (; i < value.items.size() && value.items[i].isList(); ++i) {
      if (i >= kMaxChildren) continue;
      if (!body(value.items[i], path, depth + 1, &direct)) return error(3);
      ++path.back();
    }
    path.pop_back();
    ImapMsgPart part;
    part.type = "multipart";
    if (!stringField(at(value, i), part.subtype)) return error(2);
    part.partNumber = numberOf(path);

    // The children's entries move one place on when the multipart's own goes in front of them.
    bool passedAlternative = false;
    bool passedRelated = false;
    for (size_t n = 0; n < direct.size(); ++n) {
      ImapMsgPart& child = m_summary.parts[direct[n]];
      if (equalsIgnoreCase(child.subtype, "alternative")) {
        passedAlternative = true;
      } else if (equalsIgnoreCase(child.subtype, "related")) {
        passedRelated = true;
      } else if (checkSetAttachment(child, passedAlternative, passedRelated, n, part.subtype, m_log)) {
        m_summary.attachments.push_back({child.encoding, child.partNumber, child.filename, child.size});
      }
    }
    m_summary.parts.insert(m_summary.parts.begin() + static_cast<std::ptrdiff_t>(position), std::move(part));
    if (children) children->push_back(position);
    return true;
  }

  ImapMsgSummary& m_summary;
  LogBase& m_log;
};

}  // namespace

bool parseBodyStructure(const ImapValue& body, ImapMsgSummary& summary, LogBase& log) {
  LogContextExitor context{log, "parseBodyStructure", log.isVerbose()};
  summary.parts.clear();
  summary.attachments.clear();
  std::vector<size_t> path;
  BodyParser parser{summary, log};
  if (parser.body(body, path, 0, nullptr)) return true;
  summary.parts.clear();
  summary.attachments.clear();
  return log.fail("Error parsing BODYSTRUCTURE.");
}

bool summaryFromFetch(const FetchItems& items, ImapMsgSummary& summary, LogBase& log) {
  summary.sequence = items.sequence;
  if (const std::optional<uint32_t> uid = items.uid()) {
    summary.uid = *uid;
    summary.isUid = true;
  }
  if (const std::optional<uint32_t> size = items.number("RFC822.SIZE")) summary.size = *size;
  if (const ImapValue* flags = items.find("FLAGS"); flags && flags->isList())
    summary.flags.setFromWords(flagWords(*flags));
  if (const ImapValue* date = items.find("INTERNALDATE"); date && !date->isList())
    summary.internalDate = date->text;
  if (const ImapValue* header = items.find("BODY[HEADER]"); header && !header->isList())
    summary.header = header->text;
  if (const ImapValue* structure = items.find("BODYSTRUCTURE"))
    return parseBodyStructure(*structure, summary, log);
  return true;
}

}  // namespace quorvan
