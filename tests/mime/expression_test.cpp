#include "mime/expression.h"

#include <map>

#include "support/test_support.h"

namespace quorvan {
namespace {

class Fields : public ExpressionTermSource {
public:
  explicit Fields(std::map<std::string, std::string> values) : m_values{std::move(values)} {}

  std::string getTermValue(std::string_view term) const override {
    const auto found = m_values.find(std::string{term});
    return found == m_values.end() ? "" : found->second;
  }

private:
  std::map<std::string, std::string> m_values;
};

TEST(Expression, EvaluatesFromTheLeftWithoutPrecedence) {
  const Fields message{{{"subject", "Your INVOICE"},
                        {"from", "accounts@x.org"},
                        {"x-priority", "10"},
                        {"notes", "1"},
                        {"organization", "0"},
                        {"body", ""}}};
  const std::pair<std::string_view, bool> cases[] = {
      {R"(subject like "*invoice*" and from contains "accounts")", true},
      {R"(subject like "*receipt*")", false},
      {R"(subject like "your invoice")", true},
      {R"(subject like "Your INV?ICE")", false},
      {R"(from contains "")", false},
      {R"(x-priority > "2")", false},
      {R"(not (subject like "*spam*"))", true},
      {R"(subject like "*spam*" or subject like "*invoice*" and from contains "nobody")", false},
      {R"((subject like "*invoice*")", true},
      {R"(body like "*")", true},
      // Keywords are whole words, and parentheses inside quotes are text.
      {"notes", true},
      {"organization", false},
      {R"x(subject contains "(" and from contains "x.org")x", false},
      {R"x(subject contains ")" or from contains "x.org")x", true},
      {"", false},
  };
  test::TestLog log;
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(_qvExpression{text}.evaluate(message, log), expected) << text;
  }
}

}  // namespace
}  // namespace quorvan
