// The simple case mappings of the basic plane, as scripts/generate_text_tables.py writes them.
#pragma once

#include <cstdint>
#include <span>

namespace quorvan::tables {

// Every `step`th character from `first` to `last` lies as far from its other case as `first` does.
struct CaseRun {
  char16_t first;
  char16_t last;
  uint16_t step;
  char16_t firstMapped;
};

// In ascending order.
std::span<const CaseRun> upperCaseRuns();
std::span<const CaseRun> lowerCaseRuns();

}  // namespace quorvan::tables
