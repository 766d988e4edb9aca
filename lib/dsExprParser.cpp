// The tokenizer and compiler of expression texts (TdsRPNParser) and the
// compile step of TdsRPNExpr.

#include <algorithm>

#include "lib/dsExpr.h"
#include "platform/rtl/RtlDateTime.h"
#include "platform/rtl/RtlFloat.h"

namespace {

// Nesting deeper than this is refused, so that neither the compiler nor the
// evaluation can exhaust the stack.
constexpr int kMaxDepth = 500;

// Identifiers may begin with a dot, an underscore or an ASCII letter, and digits may follow after
// the first character; other letters never form part of one.
bool IsIdentStart(char16_t c) {
  return c == u'.' || c == u'_' || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool IsIdentChar(char16_t c) { return IsIdentStart(c) || (c >= u'0' && c <= u'9'); }
bool IsOperatorChar(char16_t c) {
  return c == u'%' || c == u'*' || c == u'+' || c == u'-' || c == u'/' || c == u'<' || c == u'=' ||
         c == u'>';
}

// Depth of the deepest operand chain of a postfix list.
int ListDepth(const std::vector<std::unique_ptr<TRPNObject>>& list) {
  // Each node's depth is one more than the deepest operand it pops. Operator types from 26 up take
  // one operand. Example: 1+2*3 becomes 1 2 3 * +, so the three operands are at depth 1, * is at 2
  // and + is at 3. An empty stack ends the popping early, so an operand that an empty factor left
  // out does not throw.
  std::vector<int> stack;
  int deepest = 0;
  for (const auto& node : list) {
    size_t operands = 0;
    if (node->ObjectType() == otOperator)
      operands = static_cast<const TRPNOperator*>(node.get())->OperatorType >= 26 ? 1 : 2;
    else if (node->ObjectType() == otFunction)
      operands = static_cast<const TRPNFunction*>(node.get())->Params.size();
    int d = 0;
    for (size_t i = 0; i < operands && !stack.empty(); ++i) {
      d = std::max(d, stack.back());
      stack.pop_back();
    }
    stack.push_back(d + 1);
    deepest = std::max(deepest, d + 1);
  }
  return deepest;
}

}  // namespace

// A chain such as 1+1+...+1 is parsed by a loop, so FDepth stays low. Each + still takes the
// previous + as its operand, so the depth check at the end of this method catches what the
// parser's own guard cannot.
void TdsRPNExpr::Prepare() {
  ClearList();
  TdsRPNParser parser(FExpression);
  // FOwner must be set before the first NextToken, because number scanning reads its decimal
  // separator and every parse step appends nodes to it.
  parser.FOwner = this;
  parser.NextToken();
  parser.ParseExpression();
  // Anything after a complete expression is an error, not ignored.
  if (parser.TokenType() != 1) parser.UnexpectedToken();
  if (ListDepth(FList) > kMaxDepth)
    throw EExprException("Expression nested too deeply in expression >" + FExpression + "<.");
  // Runs only after the list is complete and has passed both checks.
  BuildFastPath();
}

// Text after an embedded NUL is cut off here, so it is neither parsed nor quoted in error
// messages.
TdsRPNParser::TdsRPNParser(std::string_view s) : FTextBuf(rtl::Utf8ToUtf16(s)) {
  size_t nul = FTextBuf.find(u'\0');
  if (nul != std::u16string::npos) FTextBuf.resize(nul);
}

std::string TdsRPNParser::WholeText() const { return rtl::Utf16ToUtf8(FTextBuf); }

// Control characters, the space and every character above U+00FF count as blanks between tokens.
// Quoted texts are scanned without this step, so such characters survive inside them.
void TdsRPNParser::SkipBlanks() {
  while (FText < FTextBuf.size() && (FTextBuf[FText] <= 32 || FTextBuf[FText] > 255)) ++FText;
}

void TdsRPNParser::NotTerminated(const char* what) {
  throw EExprException(std::string(what) + " not terminated in expression >" + WholeText() + "<.");
}

void TdsRPNParser::NextToken() {
  // The previous token type decides whether a sign is unary, in ParseSimpleExpression and in
  // ParseFactor.
  FPrevoiusTokenType = FTokenType;
  SkipBlanks();
  const std::u16string& t = FTextBuf;
  if (FText >= t.size()) {
    FTokenType = 1;
    FToken = "EOF";
    return;
  }
  const size_t start = FText;
  const char16_t c = t[FText];
  auto take = [&](size_t from, size_t to) {
    return rtl::Utf16ToUtf8(std::u16string_view(t).substr(from, to - from));
  };
  if (IsIdentStart(c)) {
    while (FText < t.size() && IsIdentChar(t[FText])) ++FText;
    FToken = take(start, FText);
    std::string upper = rtl::UpperCase(FToken);
    FTokenType = 6;
    // Keywords match in any case. TRUE and FALSE are stored in upper case so that ParseFactor can
    // compare against "TRUE".
    if (upper == "AND")
      FTokenType = 25;
    else if (upper == "OR")
      FTokenType = 24;
    else if (upper == "NOT")
      FTokenType = 26;
    else if (upper == "TRUE" || upper == "FALSE") {
      FTokenType = 10;
      FToken = upper;
    }
    return;
  }
  switch (c) {
    // A doubled quote stands for one quote, so 'it''s' yields it's. The scan stops on the closing
    // quote, take() leaves out both quotes, and the step after it moves past the closing one.
    case u'\'': {
      ++FText;
      bool doubled = false;
      for (;;) {
        if (FText >= t.size()) NotTerminated("String");
        if (t[FText] == u'\'') {
          if (FText + 1 < t.size() && t[FText + 1] == u'\'') {
            doubled = true;
            FText += 2;
            continue;
          }
          break;
        }
        ++FText;
      }
      std::string s = take(start + 1, FText);
      ++FText;
      if (doubled) {
        std::string r;
        // The collapse works on UTF-8 bytes, which is sound because the quote is a single byte
        // there.
        for (size_t i = 0; i < s.size(); ++i) {
          r += s[i];
          if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
        }
        s = std::move(r);
      }
      FTokenType = 7;
      FToken = std::move(s);
      return;
    }
    case u'"':
    case u'[': {
      const char16_t close = c == u'"' ? u'"' : u']';
      // Dates and bracketed fields run to the next closing character and have no escape, so a
      // field name cannot contain ].
      size_t end = t.find(close, FText + 1);
      if (end == std::u16string::npos) NotTerminated(c == u'"' ? "Date" : "Square Bracket");
      FToken = take(start + 1, end);
      FText = end + 1;
      FTokenType = c == u'"' ? 9 : 29;
      return;
    }
    case u'(':
      FTokenType = 4;
      break;
    case u')':
      FTokenType = 5;
      break;
    case u';':
      FTokenType = 11;
      break;
    default:
      break;
  }
  if (c == u'(' || c == u')' || c == u';') {
    ++FText;
    FToken = take(start, FText);
    return;
  }
  // Only the five listed pairs join into one token. Otherwise the first character stands alone, so
  // =< gives = and then <.
  if (IsOperatorChar(c)) {
    ++FText;
    if (FText < t.size() && IsOperatorChar(t[FText])) {
      const char16_t d = t[FText];
      char16_t pair = 0;
      if (c == u'/' && d == u'=')
        pair = 14;
      else if (c == u'%' && d == u'=')
        pair = 15;
      else if (c == u'<' && d == u'=')
        pair = 20;
      else if (c == u'<' && d == u'>')
        pair = 22;
      else if (c == u'>' && d == u'=')
        pair = 21;
      if (pair) {
        ++FText;
        FTokenType = pair;
        FToken = take(start, FText);
        return;
      }
    }
    switch (c) {
      case u'*':
        FTokenType = 12;
        break;
      case u'/':
        FTokenType = 13;
        break;
      case u'+':
        FTokenType = 16;
        break;
      case u'-':
        FTokenType = 17;
        break;
      case u'<':
        FTokenType = 18;
        break;
      case u'>':
        FTokenType = 19;
        break;
      case u'=':
        FTokenType = 23;
        break;
      default:
        // A lone "%" is no operator: it stands as an unknown character.
        FTokenType = 0;
        // The token takes the rest of the text so that the error ParseFactor raises for type 0
        // shows where scanning stopped.
        FToken = take(start, t.size());
        return;
    }
    FToken = take(start, FText);
    return;
  }
  if (c >= u'0' && c <= u'9') {
    // With no owner, the separator is a dot.
    const char16_t sep = FOwner ? FOwner->DecimalSeparator() : u'.';
    const char16_t low = sep & 0xFF;
    while (FText < t.size() && t[FText] <= 255 &&
           ((t[FText] >= u'0' && t[FText] <= u'9') || t[FText] == low))
      ++FText;
    std::u16string num = t.substr(start, FText - start);
    size_t at = num.find(sep);
    std::string text = rtl::Utf16ToUtf8(num);
    if (at != std::u16string::npos) {
      // Digits and the separator are single UTF-8 bytes below U+0080; an
      // 8-bit separator above that takes two.
      std::u16string before = num.substr(0, at), after = num.substr(at + 1);
      // The expression's separator is replaced by the one in rtl::FormatSettings(). With ',' in
      // the expression and '.' in the settings, 3,5 becomes 3.5.
      text = rtl::Utf16ToUtf8(before) + rtl::SeparatorText(rtl::FormatSettings().DecimalSeparator) +
             rtl::Utf16ToUtf8(after);
    }
    FTokenType = 8;
    FToken = std::move(text);
    return;
  }
  // Any other character also becomes type 0, with the rest of the text as its token.
  FTokenType = 0;
  FToken = take(start, t.size());
  ++FText;
}

void TdsRPNParser::Expect(std::string_view Token) {
  // Compares the token's text, and the reported position is the scan index in UTF-16 units just
  // past the current token.
  if (FToken != Token)
    throw EExprException("Token >" + std::string(Token) + "< expected but >" + FToken +
                         "< found in expression >" + WholeText() + "< at position " +
                         std::to_string(FText) + ".");
}

void TdsRPNParser::UnexpectedToken() {
  throw EExprException("Unexpected token >" + FToken + "< in expression >" + WholeText() +
                       "< at position " + std::to_string(FText) + ".");
}

// Whether the current token can begin an operand (a sign counts: it is read
// as unary there).
bool TdsRPNParser::IsOperandStart() const {
  // Checked after each operator, so 1+ and 1*) fail instead of compiling an empty operand.
  switch (FTokenType) {
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 16:
    case 17:
    case 26:
    case 29:
      return true;
    default:
      return false;
  }
}

// Comparisons bind loosest and chain left to right: a<b=c becomes a b < c =. The loop stops at
// end, ) or ;, which close groups and parameters.
void TdsRPNParser::ParseExpression() {
  ParseSimpleExpression();
  for (;;) {
    if (FTokenType == 1 || FTokenType == 5 || FTokenType == 11) return;
    // A token that continues no expression, such as the 2 in 1 2, is refused.
    if (FTokenType < 18 || FTokenType > 23) UnexpectedToken();
    auto op = std::make_unique<TRPNOperator>(FOwner, FTokenType, FToken);
    NextToken();
    if (!IsOperandStart()) UnexpectedToken();
    ParseSimpleExpression();
    FOwner->Append(std::move(op));
  }
}

void TdsRPNParser::ParseSimpleExpression() {
  ParseTerm();
  while (FTokenType == 16 || FTokenType == 17 || FTokenType == 24) {
    char16_t type = FTokenType;
    // A sign that ParseFactor left unread after an unknown token, ( or ; becomes unary and covers
    // the whole following term. (-x*2) becomes x 2 * followed by the unary minus.
    if (type != 24 &&
        (FPrevoiusTokenType == 0 || FPrevoiusTokenType == 4 || FPrevoiusTokenType == 11))
      type = type == 16 ? 27 : 28;
    auto op = std::make_unique<TRPNOperator>(FOwner, type, FToken);
    NextToken();
    if (!IsOperandStart()) UnexpectedToken();
    ParseTerm();
    FOwner->Append(std::move(op));
  }
}

void TdsRPNParser::ParseTerm() {
  // AND sits at the multiplicative level, above OR and the additive operators.
  ParseFactor();
  while (FTokenType == 12 || FTokenType == 13 || FTokenType == 14 || FTokenType == 15 ||
         FTokenType == 25) {
    auto op = std::make_unique<TRPNOperator>(FOwner, FTokenType, FToken);
    NextToken();
    if (!IsOperandStart()) UnexpectedToken();
    ParseFactor();
    FOwner->Append(std::move(op));
  }
}

void TdsRPNParser::ParseFactor() {
  // The guard lowers FDepth on every exit, thrown ones included. Only parentheses and unary
  // recursion deepen it.
  struct DepthGuard {
    int& d;
    ~DepthGuard() { --d; }
  } guard{++FDepth};
  if (FDepth > kMaxDepth)
    throw EExprException("Expression nested too deeply in expression >" + WholeText() + "<.");
  // Types 12 to 26 are the binary operators, OR, AND and NOT.
  const bool afterOperator = FPrevoiusTokenType >= 12 && FPrevoiusTokenType <= 26;
  switch (FTokenType) {
    case 16:
    case 17:
      if (afterOperator) {
        // A sign right after an operator or NOT is unary: 2*-3, a = -1.
        auto op = std::make_unique<TRPNOperator>(FOwner, FTokenType == 16 ? 27 : 28, FToken);
        NextToken();
        if (!IsOperandStart()) UnexpectedToken();
        ParseFactor();
        FOwner->Append(std::move(op));
      }
      // If no operator came before, the sign is left unread for ParseSimpleExpression.
      return;
    case 1:
    case 5:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
      // No node is appended, so () compiles to nothing. An empty list later makes GetValue throw
      // "Expression missing."
      return;  // an empty factor
    case 4:
      NextToken();
      ParseExpression();
      // Also rejects a ; inside a plain group, as in (1;2).
      Expect(")");
      NextToken();
      return;
    case 6:
      ParseIdentifier();
      return;
    case 7:
      FOwner->Append(std::make_unique<TRPNOperand>(FOwner, Variant::UString(FToken)));
      NextToken();
      return;
    case 8:
      FOwner->Append(
          std::make_unique<TRPNOperand>(FOwner, Variant::Double(rtl::StrToFloat(FToken))));
      NextToken();
      return;
    case 9:
      FOwner->Append(std::make_unique<TRPNOperand>(
          FOwner, Variant::Date(rtl::StrToDateTime(FToken, rtl::FormatSettings()))));
      NextToken();
      return;
    case 10:
      // Compares against the upper case form stored by NextToken.
      FOwner->Append(std::make_unique<TRPNOperand>(FOwner, Variant::Boolean(FToken == "TRUE")));
      NextToken();
      return;
    case 26: {
      auto op = std::make_unique<TRPNOperator>(FOwner, 26, FToken);
      NextToken();
      if (!IsOperandStart()) UnexpectedToken();
      // NOT takes only a factor, so NOT a AND b becomes a NOT b AND.
      ParseFactor();
      FOwner->Append(std::move(op));
      return;
    }
    case 29:
      FOwner->Append(std::make_unique<TRPNDataField>(FOwner, FToken));
      NextToken();
      return;
    default:
      UnexpectedToken();
  }
}

void TdsRPNParser::ParseIdentifier() {
  const std::string upper = rtl::UpperCase(FToken);
  // The environment's functions are looked up first, so a function name hides a variable with the
  // same name.
  if (TdsExprEnvironment* env = FOwner->Environment()) {
    if (std::unique_ptr<TRPNFunction> fn = env->FindFunction(FOwner, upper)) {
      fn->FunctionStr = upper;
      NextToken();
      // Calls must give exactly this many parameters, separated by ;, and a function without
      // parameters still needs (). Parameter nodes come before the function node.
      const size_t n = fn->ClassType()->ParamTypes().size();
      if (n == 0) {
        Expect("(");
        NextToken();
        Expect(")");
      } else {
        for (size_t i = 0; i < n; ++i) {
          Expect(i == 0 ? "(" : ";");
          NextToken();
          ParseExpression();
        }
        Expect(")");
      }
      FOwner->Append(std::move(fn));
      NextToken();
      return;
    }
  }
  std::unique_ptr<TRPNVariable> var = FOwner->FindVariable(upper);
  // The callback may supply a value for an unknown name. A value left Null keeps the name unknown,
  // and the item is stored under the name as written.
  if (!var && FOwner->OnAddVariable()) {
    Variant value = Variant::Null();
    FOwner->OnAddVariable()(FOwner, FToken, value);
    if (!value.IsNull()) {
      TRPNVariableItem& item = FOwner->Variables().Add();
      item.Name = FToken;
      item.Value = value;
      var = std::make_unique<TRPNVariable>(FOwner, upper);
    }
  }
  if (!var)
    throw EExprException("Unknown ident >" + FToken + "< in expression >" + FOwner->Expression() +
                         "<.");
  FOwner->Append(std::move(var));
  NextToken();
}
