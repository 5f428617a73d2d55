/*
 * Decides whether a path is left out; mustNotMatch is tested first and wins over mustMatch.
 */
#include "archive/tar/tar_selection.h"

#include "core/wildcard.h"
#include "files/fs/file_path.h"

namespace quorvan {

bool TarSelection::isExcluded(std::string_view path) const {
  const Case rule = caseRule(caseSensitive);
  if (!mustNotMatch.empty() && wildcardMatch(path, mustNotMatch, rule)) return true;
  if (mustMatch.empty() || wildcardMatch(path, mustMatch, rule)) return false;

  const bool isPlainName = !containsAnyOf(mustMatch, "*/\\");
  return !isPlainName || !equalsText(_qvFilePath::getLocalName(path), mustMatch, rule);
}

}  // namespace quorvan
