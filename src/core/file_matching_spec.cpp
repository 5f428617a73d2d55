#include "core/file_matching_spec.h"

#include "core/split.h"
#include "core/wildcard.h"

namespace quorvan {
namespace {

bool isLeftOut(std::string_view name, const PatternList& mustMatch, const PatternList& mustNotMatch) {
  return (!mustMatch.empty() && !mustMatch.matches(name)) || mustNotMatch.matches(name);
}

}  // namespace

PatternList::PatternList(std::string_view text)
    : m_text{text}, m_patterns{toStrings(splitAndTrim(text, ';', quotesAndEscapes))} {}

bool PatternList::matches(std::string_view name) const {
  return matchesAnyWildcard(name, m_patterns, Case::Ignore);
}

bool FileMatchingSpec::skipFile(std::string_view name) const {
  return isLeftOut(name, filesMustMatch, filesMustNotMatch);
}

bool FileMatchingSpec::skipDirectory(std::string_view path) const {
  return isLeftOut(path, directoriesMustMatch, directoriesMustNotMatch);
}

}  // namespace quorvan
