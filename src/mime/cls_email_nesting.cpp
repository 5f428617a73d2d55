// Repairs of a loaded message whose multipart/related encloses what should enclose it. Some mail programs
// put the alternative or the mixed part inside the related one; readers then miss the plain text or the
// attachments.
#include "core/ascii.h"
#include "core/log_base.h"
#include "mime/cls_email.h"
#include "mime/email2.h"

namespace quorvan {
namespace {

struct Located {
  Email2* part = nullptr;
  Email2* parent = nullptr;
  size_t index = 0;
  int depth = 0;
};

// The shallowest part of the type, the message itself first, at most four levels down.
Located findMultipart(Email2& root, std::string_view type) {
  std::vector<Located> level{{.part = &root}};
  for (int depth = 0; depth <= 4 && !level.empty(); ++depth) {
    std::vector<Located> next;
    for (const Located& at : level) {
      if (equalsIgnoreCase(at.part->contentType(), type)) return at;
      for (size_t i = 0; i < at.part->getNumParts(); ++i)
        next.push_back({.part = at.part->getPart(i), .parent = at.part, .index = i, .depth = depth + 1});
    }
    level = std::move(next);
  }
  return {};
}

// related [ inner [ text/html, rest ], items ] becomes inner [ related [ text/html, items ], rest ]; the
// related part goes first in a mixed part and last in an alternative one.
// Whether it moved anything.
bool lift(Email2& root, std::string_view innerType, bool relatedFirst, LogBase& log) {
  const Located inner = findMultipart(root, innerType);
  const Located related = findMultipart(root, "multipart/related");
  if (!inner.part || !related.part) return false;
  log.logDataLong("innerDepth", inner.depth);
  log.logDataLong("relDepth", related.depth);
  if (inner.depth != related.depth + 1 || inner.parent != related.part ||
      related.part->getPart(inner.index) != inner.part)
    return false;
  // An inner part's own body becomes its first part before the move, so that it goes with the inner part
  // (the message's own body stays with the related part that the swap below makes of the message's
  // contents) and is read and written as the text of that part.
  if (!inner.part->bodyBecomesFirstPart(log) && inner.part->getNumParts() == 0) return false;

  std::unique_ptr<Email2> moved = related.part->detachPart(inner.index);
  for (size_t i = 0; i < moved->getNumParts(); ++i) {
    if (equalsIgnoreCase(moved->getPart(i)->contentType(), "text/html")) {
      related.part->insertPart(0, moved->detachPart(i), log);
      break;
    }
  }
  Email2* innerPart = moved.get();
  std::unique_ptr<Email2> relatedOwned;
  if (related.part == &root) {
    // The message keeps its header and becomes the inner part; its related content moves into `moved`.
    Email2::swapParts(root, *moved);
    Email2::swapContentTypes(root, *moved);
    innerPart = &root;
    relatedOwned = std::move(moved);
  } else {
    relatedOwned = related.parent->replacePart(related.index, std::move(moved));
  }
  relatedOwned->refreshContentTypeHeader(log);
  innerPart->refreshContentTypeHeader(log);
  if (relatedFirst)
    innerPart->insertPart(0, std::move(relatedOwned), log);
  else
    innerPart->addPart(std::move(relatedOwned), log);
  return true;
}

}  // namespace

bool repairRelatedNesting(Email2& root, LogBase& log) {
  bool moved = false;
  {
    LogContextExitor context{log, "checkFixAltRelatedNesting", log.isVerbose()};
    moved = lift(root, "multipart/alternative", false, log);
  }
  LogContextExitor context{log, "checkFixRelMixNesting", log.isVerbose()};
  return lift(root, "multipart/mixed", true, log) || moved;
}

bool repairNestingAsLoaded(Email2& root, LogBase& log) {
  // A body kept under the signature in the header still goes as it came, the tree repaired as the load's
  // other repairs leave it.
  if (!repairRelatedNesting(root, log)) return false;
  root.keepHeaderSignedTree(log);
  return true;
}

void ClsEmail::fixNesting(LogBase& log) {
  if (m_email) repairNestingAsLoaded(*m_email, log);
}

}  // namespace quorvan
