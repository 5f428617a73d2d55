#pragma once

#include <utility>

#include "docmodel/json/json_parser.h"
#include "docmodel/path_indexes.h"

namespace quorvan {

class LogBase;

// What a walk does about a missing step: fail, or create it, with a last member of the given kind. A missing
// element is appended, whatever its index.
enum class JsonCreate { Nothing, String, Array, Object };

struct JsonPathOptions {
  char delimiter = '.';
  PathIndexes indexes{};
  JsonCreate create = JsonCreate::Nothing;
};

// A member of an object or an element of an array.
struct JsonPlace {
  JsonContainer* container;
  size_t index;

  // For a writer: the container counts as changed.
  JsonValue& value() const { return *container->valueAt(index); }

  // For a reader, and for a step on the way: the container stays as it was read.
  const JsonValue& look() const { return *std::as_const(*container).valueAt(index); }
};

// Follows a path such as items[i].tags[2] or "a.b".c. What was created on the way stays when a later step
// fails. With `aside`, which a reader gives that creates nothing and changes nothing at the place found, the
// small unread containers on the way are read into it and stay unread in the document.
std::optional<JsonPlace> navigatePath(JsonObject& from, std::string_view path, const JsonPathOptions& options,
                                      LogBase& log, JsonReadAside* aside = nullptr);

}  // namespace quorvan
