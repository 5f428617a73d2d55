#include "core/ref_counted_object.h"

namespace quorvan {

void RefCountedObject::destroy() const {
  delete this;
}

}  // namespace quorvan
