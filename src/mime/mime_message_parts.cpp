// The part tree of a MIME part: adding, removing, finding and counting its parts.
#include <algorithm>

#include "core/log_base.h"
#include "mime/mime_message.h"

namespace quorvan {

// Each part owns its sub-parts through m_parts, so adding takes ownership, detaching gives it
// back, and removing destroys the whole subtree. The adders and replacePartAt drop null parts,
// because the searches and depth counts dereference each entry unchecked. Pointers that the
// finders return stay owned by the tree. An index past the end changes nothing.
MimeMessage2* MimeMessage2::getPart(size_t index) const {
  return index < m_parts.size() ? m_parts[index].get() : nullptr;
}

void MimeMessage2::addPart(std::unique_ptr<MimeMessage2> part) {
  const Edit edit;
  if (part) m_parts.push_back(std::move(part));
}

void MimeMessage2::insertPartFirst(std::unique_ptr<MimeMessage2> part) {
  const Edit edit;
  if (part) m_parts.insert(m_parts.begin(), std::move(part));
}

std::unique_ptr<MimeMessage2> MimeMessage2::detachPartAt(size_t index) {
  const Edit edit;
  if (index >= m_parts.size()) return nullptr;
  auto part = std::move(m_parts[index]);
  // The move leaves a null entry, which must go before anything walks the list.
  m_parts.erase(m_parts.begin() + static_cast<ptrdiff_t>(index));
  return part;
}

void MimeMessage2::removePart(size_t index) {
  const Edit edit;
  detachPartAt(index);
}

// Returns the displaced part on success, but hands back the given one when the index is out of
// range, so a non-null result does not prove a replacement.
std::unique_ptr<MimeMessage2> MimeMessage2::replacePartAt(size_t index, std::unique_ptr<MimeMessage2> part) {
  const Edit edit;
  if (index >= m_parts.size() || !part) return part;
  std::swap(m_parts[index], part);
  return part;
}

// Depth-first, this part included. Only the part found has its m_level stored, which nestsWithin
// later counts from.
MimeMessage2* MimeMessage2::findPartById(uint32_t id, size_t level) {
  if (m_id == id) {
    m_level = level;
    return this;
  }
  for (const auto& part : m_parts) {
    if (MimeMessage2* found = part->findPartById(id, level + 1)) return found;
  }
  return nullptr;
}

// Exact up to `limit`; anything deeper gives limit + 1, without walking further. With limit 2, a
// chain of five levels below gives 3.
size_t MimeMessage2::levelsBelow(size_t limit) const {
  size_t most = 0;
  for (const auto& part : m_parts) {
    if (limit == 0) return 1;
    most = std::max(most, 1 + part->levelsBelow(limit - 1));
    if (most > limit) break;
  }
  return most;
}

bool MimeMessage2::nestsWithin(const MimeMessage2& tree, size_t below, LogBase& log) const {
  const size_t level = m_level + below;
  // The level is compared first, since the unsigned subtraction would wrap.
  if (level <= kMaxNesting && tree.levelsBelow(kMaxNesting - level) <= kMaxNesting - level) return true;
  log.logDataLong("maxDepth", static_cast<int64_t>(kMaxNesting));
  return log.fail("The MIME parts are nested too deep.");
}

// True means refuse, the reverse of nestsWithin.
bool MimeMessage2::nestedTooDeepToWrite(LogBase& log) const {
  if (levelsBelow(kMaxNesting) <= kMaxNesting) return false;
  log.logDataLong("maxDepth", static_cast<int64_t>(kMaxNesting));
  log.logError("The MIME parts are nested too deep.");
  return true;
}

// Tests the parts below, never this one. `parent` is written only on a match.
MimeMessage2* MimeMessage2::findPartByContentType(std::string_view type, MimeMessage2** parent) {
  for (const auto& part : m_parts) {
    if (equalsIgnoreCase(part->getContentType(), type)) {
      if (parent) *parent = this;
      return part.get();
    }
    if (part->isMultipart()) {
      if (MimeMessage2* found = part->findPartByContentType(type, parent)) return found;
    }
  }
  return nullptr;
}

MimeMessage2* MimeMessage2::findMultipartRelated() {
  MimeMessage2* parent = nullptr;
  return findPartByContentType("multipart/related", &parent);
}

// Goes down through the first multipart of each level without turning back, stopping at a
// multipart/alternative, of which only direct children count.
MimeMessage2* MimeMessage2::findHtmlPart() {
  MimeMessage2* current = this;
  while (!current->isMultipartAlternative() && !current->m_parts.empty()) {
    MimeMessage2* next = nullptr;
    for (const auto& part : current->m_parts) {
      if (part->isMultipartAlternative()) {
        next = part.get();
        break;
      }
      if (containsSubstringNoCase(part->getContentType(), "text/html")) return part.get();
    }
    if (next) {
      current = next;
      break;
    }
    const auto multipart =
        std::ranges::find_if(current->m_parts, [](const auto& p) { return p->isMultipart(); });
    if (multipart == current->m_parts.end()) break;
    current = multipart->get();
  }

  if (current->isMultipartAlternative()) {
    for (const auto& part : current->m_parts) {
      if (!part->isMultipart() && !part->isAttachment() &&
          equalsIgnoreCase(part->getContentType(), "text/html"))
        return part.get();
    }
    return nullptr;
  }
  // Reached by a leaf, or by a container with nothing further to enter, whose own type then
  // decides.
  return equalsIgnoreCase(current->getContentType(), "text/html") ? current : nullptr;
}

// Follows first parts only, so for a multipart/mixed of plain text then HTML it returns false
// where findHtmlPart finds the HTML. Appends to `out` without clearing it.
bool MimeMessage2::getHtmlBodyDb(DataBuffer& out) const {
  const MimeMessage2* current = this;
  while (!current->isMultipartAlternative() && !current->m_parts.empty()) current = current->m_parts[0].get();

  if (current->isMultipartAlternative()) {
    for (const auto& part : current->m_parts) {
      if (!part->isMultipart() && !part->isAttachment() &&
          equalsIgnoreCase(part->getContentType(), "text/html")) {
        out.append(part->m_body.view());
        return true;
      }
    }
    return false;
  }
  if (!equalsIgnoreCase(current->getContentType(), "text/html")) return false;
  out.append(current->m_body.view());
  return true;
}

std::unique_ptr<MimeMessage2> MimeMessage2::detachAppleDoubleData() {
  const Edit edit;
  if (!equalsIgnoreCase(getContentType(), "multipart/appledouble")) return nullptr;
  // Index 1 is the data fork, after the AppleDouble header; with fewer than two parts this gives
  // null.
  return detachPartAt(1);
}

}  // namespace quorvan
