#include "mime/expression.h"

#include <charconv>

#include "core/string_ops.h"
#include "core/wildcard.h"

namespace quorvan {
namespace {

using Kind = ExpressionToken::Kind;

constexpr std::string_view kKindNames[] = {
    "TOK_FALSE", "TOK_TRUE",    "nothing",  "TOK_NEGATE", "TOK_AND",    "TOK_OR",
    "TOK_LIKE",  "TOK_EQUALS",  "TOK_GT",   "TOK_LT",     "TOK_LTE",    "TOK_GTE",
    "TOK_NE",    "TOK_LITERAL", "TOK_TERM", "TOK_LPAREN", "TOK_RPAREN", "TOK_CONTAINS",
};

bool endsTerm(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == ')';
}

// Keywords are whole words, so that a term such as "notes" or "organization" keeps its name.
struct Keyword {
  std::string_view text;
  Kind kind;
  bool isWord;
};

constexpr Keyword kKeywords[] = {
    {"like", Kind::Like, true},  {"contains", Kind::Contains, true},
    {"not", Kind::Negate, true}, {"or", Kind::Or, true},
    {"||", Kind::Or, false},     {"and", Kind::And, true},
    {"&&", Kind::And, false},    {"<=", Kind::Lte, false},
    {">=", Kind::Gte, false},    {"!=", Kind::Ne, false},
    {"<>", Kind::Ne, false},     {"!", Kind::Negate, false},
    {"=", Kind::Equals, false},  {">", Kind::Gt, false},
    {"<", Kind::Lt, false},
};

bool matchesAt(std::string_view rest, const Keyword& keyword) {
  if (!beginsWithIgnoreCase(rest, keyword.text)) return false;
  if (!keyword.isWord || rest.size() == keyword.text.size()) return true;
  const char next = rest[keyword.text.size()];
  return endsTerm(next) || next == '"';
}

// Letters compared as capitals, Latin-1 ones too.
char foldCase(char c) {
  const auto byte = static_cast<uint8_t>(c);
  if (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7) return static_cast<char>(byte - 0x20);
  return toUpperAscii(c);
}

bool containsFolded(std::string_view text, std::string_view part) {
  if (part.empty() || part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < part.size() && foldCase(text[i + j]) == foldCase(part[j])) ++j;
    if (j == part.size()) return true;
  }
  return false;
}

bool compare(Kind kind, const ExpressionToken& right, std::string_view left, std::string_view value) {
  const int order = compareIgnoreCase(left, value);
  switch (kind) {
    case Kind::Contains: return containsFolded(left, value);
    case Kind::Equals: return order == 0;
    case Kind::Ne: return order != 0;
    case Kind::Gt: return order > 0;
    case Kind::Lt: return order < 0;
    case Kind::Lte: return order <= 0;
    case Kind::Gte: return order >= 0;
    case Kind::Like:
      if (containsAnyOf(value, "*?") && right.getType() != Kind::Term)
        return wildcardMatch(left, value, Case::Ignore);
      return order == 0;
    default: return false;
  }
}

// Applies one rule to the top of the stack; false when none applies, or when a ") (" pair was dropped.
bool reduce(std::vector<ExpressionToken>& stack, const ExpressionTermSource& source) {
  const size_t size = stack.size();
  if (size < 2) return false;
  ExpressionToken& top = stack[size - 1];
  ExpressionToken& middle = stack[size - 2];
  if (size >= 3) {
    ExpressionToken& left = stack[size - 3];
    if (left.getType() == Kind::LParen && top.getType() == Kind::RParen &&
        (middle.isOperand() || middle.isBoolConst())) {
      left.setToken(middle.getType(), middle.getText());
      stack.erase(stack.end() - 2, stack.end());
      return true;
    }
    if (top.isBoolConst() && left.isBoolConst() && middle.isAndOr()) {
      const bool a = left.getType() == Kind::True;
      const bool b = top.getType() == Kind::True;
      const bool result = middle.getType() == Kind::And ? a && b : a || b;
      left.setToken(result ? Kind::True : Kind::False, {});
      stack.erase(stack.end() - 2, stack.end());
      return true;
    }
    if (top.isOperand() && left.isOperand() && middle.isComparison()) {
      const bool result = compare(middle.getType(), top, left.getValueText(source), top.getValueText(source));
      left.setToken(result ? Kind::True : Kind::False, {});
      stack.erase(stack.end() - 2, stack.end());
      return true;
    }
  }
  if (middle.getType() == Kind::Negate && (top.isOperand() || top.isBoolConst())) {
    middle.setToken(top.getBoolValue(source) ? Kind::False : Kind::True, {});
    stack.pop_back();
    return true;
  }
  if (top.getType() == Kind::LParen && middle.getType() == Kind::RParen)
    stack.erase(stack.end() - 2, stack.end());
  return false;
}

}  // namespace

std::string ExpressionToken::getValueText(const ExpressionTermSource& source) const {
  if (m_kind == Literal) return m_text;
  if (m_kind == Term) return source.getTermValue(m_text);
  if (isBoolConst()) return m_kind == True ? "1" : "0";
  return {};
}

bool ExpressionToken::getBoolValue(const ExpressionTermSource& source) const {
  if (m_kind == True) return true;
  if (m_kind != Term) return false;
  const std::string value = source.getTermValue(m_text);
  if (value.empty()) return false;
  const std::string_view text = trimmedLeft(value);
  int number = 0;
  const auto [end, error] =
      std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), text.data() + text.size(), number);
  return error != std::errc{} || number != 0;
}

void ExpressionToken::dump(std::string& out) const {
  out.append(kKindNames[m_kind]).append(": ").append(m_text).append("\n");
}

// Parentheses inside quoted literals are text, and are not counted.
void _qvExpression::balanceParentheses() {
  int open = 0;
  int close = 0;
  bool quoted = false;
  for (size_t i = 0; i < m_text.size(); ++i) {
    const char c = m_text[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++open;
    } else if (!quoted && c == ')') {
      ++close;
    }
  }
  if (open > close) m_text.append(static_cast<size_t>(open - close), ')');
  if (close > open) m_text.insert(0, static_cast<size_t>(close - open), '(');
}

std::vector<ExpressionToken> _qvExpression::tokenize() const {
  std::vector<ExpressionToken> tokens;
  const std::string_view text = m_text;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
      continue;
    }
    if (c == '(' || c == ')') {
      tokens.emplace_back(c == '(' ? Kind::LParen : Kind::RParen);
      ++at;
      continue;
    }
    const std::string_view rest = text.substr(at);
    const auto keyword =
        std::ranges::find_if(kKeywords, [&](const Keyword& k) { return matchesAt(rest, k); });
    if (keyword != std::end(kKeywords)) {
      tokens.emplace_back(keyword->kind);
      at += keyword->text.size();
      continue;
    }

    std::string word;
    if (c == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        word += text[at];
      }
      ++at;
      tokens.emplace_back(Kind::Literal, std::move(word));
      continue;
    }
    for (bool first = true; at < text.size() && (first || !endsTerm(text[at])); first = false, ++at) {
      if (text[at] == '\\' && at + 1 < text.size() && !endsTerm(text[at + 1])) ++at;
      word += text[at];
    }
    tokens.emplace_back(Kind::Term, std::move(word));
  }
  return tokens;
}

bool _qvExpression::evaluate(const ExpressionTermSource& source, LogBase& log) {
  (void)log;
  balanceParentheses();
  std::vector<ExpressionToken> stack;
  for (ExpressionToken& token : tokenize()) {
    stack.push_back(std::move(token));
    while (reduce(stack, source)) {
    }
  }
  return !stack.empty() && stack.front().getBoolValue(source);
}

}  // namespace quorvan
