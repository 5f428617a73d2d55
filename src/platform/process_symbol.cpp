#include "platform/process_symbol.h"

#include <dlfcn.h>

namespace quorvan::platform {

void* processSymbol(const char* name) {
  return dlsym(RTLD_DEFAULT, name);
}

}  // namespace quorvan::platform
