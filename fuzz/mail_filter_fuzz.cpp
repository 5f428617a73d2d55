// A filter expression from a setting must evaluate, whatever it holds.
#include "core/log_base.h"
#include "mime/expression.h"

using namespace quorvan;

namespace {

class Echo : public ExpressionTermSource {
public:
  std::string getTermValue(std::string_view term) const override { return std::string{term}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  _qvExpression expression{asText({data, size})};
  expression.evaluate(Echo{}, log);
  return 0;
}
