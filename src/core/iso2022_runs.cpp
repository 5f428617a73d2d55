#include "core/iso2022_runs.h"

#include "core/ascii.h"
#include "core/numbers.h"
#include "core/text_rewriter.h"

namespace quorvan {
namespace {

constexpr size_t npos = std::string_view::npos;

// The number is closed by a mark of its own, so that digits may follow a run and editing may drop any
// marker.
constexpr std::string_view markerStart = "QV_ISO2022_";
constexpr char markerEnd = '_';

}  // namespace

std::vector<std::string> protectIso2022(std::string& text) {
  std::vector<std::string> runs;
  TextRewriter rewriter{text};
  for (size_t start; (start = text.find(iso2022ToDoubleByte, rewriter.done())) != npos;) {
    const size_t closing = indexOfNoCase(text, iso2022ToAscii, start);
    if (closing == npos) break;

    const std::string& run = runs.emplace_back(text, start, closing + iso2022ToAscii.size() - start);
    rewriter.replace(start, run.size(), std::string{markerStart} + std::to_string(runs.size()) + markerEnd);
  }
  rewriter.finish();
  return runs;
}

void restoreIso2022(std::string& text, const std::vector<std::string>& runs) {
  TextRewriter rewriter{text};
  for (size_t at = text.find(markerStart); at != npos; at = text.find(markerStart, at + 1)) {
    const std::string_view rest = std::string_view{text}.substr(at + markerStart.size());
    const std::string_view digits = leadingRun(rest, isDigit);
    const size_t number = parseNumber<size_t>(digits).value_or(0);
    if (number == 0 || number > runs.size() || !rest.substr(digits.size()).starts_with(markerEnd)) continue;
    rewriter.replace(at, markerStart.size() + digits.size() + 1, runs[number - 1]);
  }
  rewriter.finish();
}

}  // namespace quorvan
