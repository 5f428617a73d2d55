#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

class LogBase;

// What an expression asks about: the value of a term, empty when there is none.
class ExpressionTermSource {
public:
  virtual ~ExpressionTermSource() = default;
  virtual std::string getTermValue(std::string_view term) const = 0;
};

// One token of a filter expression.
class ExpressionToken {
public:
  enum Kind : uint32_t {
    False,
    True,
    Nothing,
    Negate,
    And,
    Or,
    Like,
    Equals,
    Gt,
    Lt,
    Lte,
    Gte,
    Ne,
    Literal,
    Term,
    LParen,
    RParen,
    Contains,
  };

  ExpressionToken(Kind kind, std::string text = {}) : m_kind{kind}, m_text{std::move(text)} {}

  void setToken(Kind kind, std::string text) {
    m_kind = kind;
    m_text = std::move(text);
  }
  Kind getType() const { return m_kind; }
  const std::string& getText() const { return m_text; }

  bool isBoolConst() const { return m_kind == False || m_kind == True; }
  bool isOperand() const { return m_kind == Literal || m_kind == Term; }
  bool isComparison() const { return (m_kind >= Like && m_kind <= Ne) || m_kind == Contains; }
  bool isAndOr() const { return m_kind == And || m_kind == Or; }

  std::string getValueText(const ExpressionTermSource& source) const;
  bool getBoolValue(const ExpressionTermSource& source) const;
  void dump(std::string& out) const;

private:
  Kind m_kind;
  std::string m_text;
};

// A filter over the fields of one e-mail, such as: subject like "*invoice*" and from contains "accounts".
// "and" and "or" group from the left without precedence; a comparison is negated inside parentheses.
class _qvExpression {
public:
  explicit _qvExpression(std::string_view text) : m_text{text} {}
  virtual ~_qvExpression() = default;

  bool evaluate(const ExpressionTermSource& source, LogBase& log);

  // The tokens of the text as it stands.
  std::vector<ExpressionToken> tokenize() const;

private:
  void balanceParentheses();

  std::string m_text;
};

}  // namespace quorvan
