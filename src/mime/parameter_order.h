// The parameter order of a part tree's content fields, taken from another reading of the same tree.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "mime/mime_header.h"

namespace quorvan {

// Gives `header` the text of `other`'s Content-Type and Content-Disposition where the two say the same
// parameters in another order.
void adoptContentFieldOrder(MimeHeader& header, const MimeHeader& other);

// The same for a part with `parts` and its place in another tree, with `otherParts`, where the two have the
// same shape: each part below takes the order of its place by `adopt`, which walks on below it.
template <class Part>
void adoptParameterOrder(MimeHeader& header, const std::vector<std::unique_ptr<Part>>& parts,
                         const MimeHeader& other, const std::vector<std::unique_ptr<Part>>& otherParts,
                         void (Part::*adopt)(const Part&)) {
  if (parts.size() != otherParts.size()) return;
  adoptContentFieldOrder(header, other);
  for (size_t i = 0; i < parts.size(); ++i) ((*parts[i]).*adopt)(*otherParts[i]);
}

}  // namespace quorvan
