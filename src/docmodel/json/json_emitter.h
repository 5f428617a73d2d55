#pragma once

#include <functional>

#include "docmodel/json/json_container.h"

namespace quorvan {

struct JsonEmitParams {
  bool compact = true;
  bool crlf = true;

  // When set, each {$name} in a string value is replaced by what this gives for the name. A value that is one
  // {$i.name} or {$b.name} loses its quotes, provided that it can stand without them.
  std::function<std::string(std::string_view name)> variable{};

  // Leaves out members whose value comes out as an empty string, object or array.
  bool omitEmpty = false;

  // A guess at the size of the text, which saves growing it step by step.
  size_t expectedSize = 0;
};

// Names, strings and numbers are written exactly as they are stored.
std::string emitJson(const JsonContainer& container, const JsonEmitParams& params = {});

}  // namespace quorvan
