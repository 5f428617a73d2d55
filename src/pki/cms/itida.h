#pragma once

#include <optional>
#include <string>

#include "core/bytes.h"

namespace quorvan {

class LogBase;

// The text that is signed for a JSON e-invoice of the Egyptian tax authority: names in upper case and values,
// each in quotes, with nothing between them. Of a submission with "documents" it is that of the first.
std::optional<std::string> canonicalizeItida(ByteView json, LogBase& log);

}  // namespace quorvan
