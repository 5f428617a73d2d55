// The parameter order of a part's content fields, taken from another reading of the same part.
#include "mime/parameter_order.h"

#include "mime/field_syntax.h"

namespace quorvan {

void adoptContentFieldOrder(MimeHeader& header, const MimeHeader& other) {
  for (const std::string_view name : {"Content-Type", "Content-Disposition"}) {
    const MimeField* mine = header.findMimeField(name);
    const MimeField* theirs = other.findMimeField(name);
    if (mine && theirs && mine->value() != theirs->value() &&
        sameParameterSet(mine->value(), theirs->value()))
      header.replaceWithFieldCopy(*theirs);
  }
}

}  // namespace quorvan
