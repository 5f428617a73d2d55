/*
 * Flattens a JSON document into one string of quoted names and values for signing. The bytes
 * become text, the text is parsed, the invoice is picked out of a submission if there is one, and
 * a recursive walk appends to a single output string.
 */
#include "pki/cms/itida.h"

#include "core/ascii.h"
#include "core/log_base.h"
#include "core/string_ops.h"
#include "docmodel/json/json_parser.h"
#include "text/convert/encoding_convert.h"
#include "text/strings/charset_detection.h"

namespace quorvan {
namespace {

// Bounds the recursion of `appendValue`: containers may nest 100 levels deep, and one more fails
// the whole call.
constexpr unsigned maxDepth = 100;

void appendQuoted(std::string text, std::string& out) {
  replaceAllOccurrences(text, "\"", "\\\"");
  out += '"' + text + '"';
}

// An array repeats its `name` before each element.
bool appendValue(const JsonValue& value, const std::string& name, unsigned depth, std::string& out) {
  const JsonContainer* container = value.asContainer();
  if (!container) {
    appendQuoted(value.text(), out);
    return true;
  }
  if (depth == maxDepth) return false;

  const JsonObject* object = value.asObject();
  for (size_t index = 0; index < container->size(); ++index) {
    // {"a":{"b":"x"},"c":["1","2"]} gives "A""B""x""C""C""1""C""2". Elements of an array are
    // passed an empty name, so an array directly inside another repeats none.
    const std::string memberName = object ? toUpperAscii(object->nameAt(index).text()) : "";
    if (object || !name.empty()) out += '"' + (object ? memberName : name) + '"';
    if (!appendValue(*container->valueAt(index), memberName, depth + 1, out)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> canonicalizeItida(ByteView json, LogBase& log) {
  log.logInfo("Canonicalizing ITIDA input...");
  // Without an obvious code page the bytes are taken as they stand.
  const std::optional<int> codePage = detectObviousCodePage(json);
  const std::string text = codePage ? bytesToText(json, *codePage) : std::string{asText(json)};

  // The parser would take a text without any object for an empty one.
  const auto root = text.find('{') != std::string::npos ? parseJsonObject(text, log) : std::nullopt;
  if (!root) return log.fail("Failed to load ITIDA JSON (1)");

  const JsonValue* document = &*root;
  if (const JsonValue* documents = root->asObject()->find("documents")) {
    // Once "documents" is present there is no falling back to the root: its first element must be
    // an object.
    document = documents->asArray() ? documents->asArray()->valueAt(0) : nullptr;
    if (!document || !document->asObject()) return log.fail("Failed to load ITIDA JSON (2)");
  }

  std::string canonical;
  if (!appendValue(*document, "", 0, canonical)) return log.fail("The ITIDA JSON is nested too deeply.");
  return canonical;
}

}  // namespace quorvan
