/*
 * Turns KeyValues text into a tree of Nodes in two layers. The Lexer cuts the text into tokens and
 * counts lines; the Parser pulls them one at a time, with one token of lookahead, and recurses
 * once per nested block. Conditionals are evaluated during parsing, so a dropped pair never
 * reaches the tree, though its syntax is still checked. The first error ends the parse and comes
 * back with its line; no partial tree is returned.
 */
#include "steam_local/vdf.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"

namespace qm::steam_local::vdf {

namespace {

// Quoted and unquoted tokens are both Text, so a quoted "{" is a value and never opens a block.
enum class Tok { End, Text, Open, Close, Cond };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // Text: the value; Cond: the expression between the brackets
  std::size_t line = 1;
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // At the end of the input this returns an End token, and does so again on further calls. The
  // token's line is taken after the blanks are skipped, so it is the line where the token starts.
  std::expected<Token, ParseError> next() {
    skip_blank();
    Token t;
    t.line = line_;
    if (pos_ >= s_.size()) return t;
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      t.kind = Tok::Open;
      return t;
    }
    if (c == '}') {
      ++pos_;
      t.kind = Tok::Close;
      return t;
    }
    if (c == '"') return quoted(t);
    if (c == '[') return condition(t);
    t.kind = Tok::Text;
    // The first character is known not to be a stop character, so the token is never empty and the
    // lexer always advances. Comments are not looked for here: `a//b` is a single token.
    while (pos_ < s_.size()) {
      char d = s_[pos_];
      if (is_space(d) || d == '"' || d == '{' || d == '}' || d == '[') break;
      t.text.push_back(d);
      ++pos_;
    }
    return t;
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

  void skip_blank() {
    // Loops because a comment may be followed by more blanks or another comment. The comment skip
    // stops on the newline, which leaves it for the blank loop to count.
    for (;;) {
      while (pos_ < s_.size() && is_space(s_[pos_])) {
        if (s_[pos_] == '\n') ++line_;
        ++pos_;
      }
      if (pos_ + 1 < s_.size() && s_[pos_] == '/' && s_[pos_ + 1] == '/') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
        continue;
      }
      return;
    }
  }

  std::expected<Token, ParseError> quoted(Token t) {
    t.kind = Tok::Text;
    ++pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return t;
      // Quoted text may span lines. The counter moves on, but t.line stays at the opening quote,
      // which is the line an unterminated text is reported with.
      if (c == '\n') ++line_;
      // A known escape consumes both characters; otherwise the backslash is stored and the next
      // character is read normally. So `C:\\Games` and `C:\Games` both give C:\Games, whereas
      // `C:\new` gets a line feed in place of `\n`.
      if (c == '\\' && pos_ < s_.size()) {
        char e = s_[pos_];
        switch (e) {
          case 'n': t.text.push_back('\n'); ++pos_; continue;
          case 't': t.text.push_back('\t'); ++pos_; continue;
          case '\\': t.text.push_back('\\'); ++pos_; continue;
          case '"': t.text.push_back('"'); ++pos_; continue;
          default: break;  // kept as written
        }
      }
      t.text.push_back(c);
    }
    return std::unexpected(ParseError{t.line, "unterminated quoted text"});
  }

  std::expected<Token, ParseError> condition(Token t) {
    t.kind = Tok::Cond;
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != ']' && s_[pos_] != '\n') t.text.push_back(s_[pos_++]);
    // The closing bracket has to be on the same line, so a forgotten one cannot swallow the pairs
    // that follow.
    if (pos_ >= s_.size() || s_[pos_] != ']') return std::unexpected(ParseError{t.line, "unterminated conditional"});
    ++pos_;
    return t;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

// Evaluates "$A || !$B && $C"; none when malformed.
std::optional<bool> eval_condition(std::string_view expr, const Options& o) {
  auto defined = [&](std::string_view name) {
    for (const auto& d : o.defined)
      if (ascii::iequals(d, name)) return true;
    return false;
  };
  std::size_t i = 0;
  auto skip = [&] {
    while (i < expr.size() && (expr[i] == ' ' || expr[i] == '\t')) ++i;
  };
  auto term = [&]() -> std::optional<bool> {
    skip();
    bool neg = false;
    if (i < expr.size() && expr[i] == '!') {
      neg = true;
      ++i;
    }
    if (i >= expr.size() || expr[i] != '$') return std::nullopt;
    ++i;
    std::size_t start = i;
    while (i < expr.size() && (ascii::is_alnum(expr[i]) || expr[i] == '_')) ++i;
    if (i == start) return std::nullopt;
    // The comparison applies the negation: `!$OSX` with OSX undefined is false != true, hence
    // true.
    return defined(expr.substr(start, i - start)) != neg;
  };
  bool any = false;  // value of the || chain so far
  // Each round reads one && chain and ORs it into `any`. With LINUX defined, "$WIN32 || !$OSX &&
  // $LINUX" gives false for the first chain and true for the second, so true overall.
  for (;;) {
    auto first = term();
    if (!first) return std::nullopt;
    bool all = *first;  // value of the current && chain
    for (;;) {
      skip();
      if (expr.substr(i, 2) != "&&") break;
      i += 2;
      auto t = term();
      if (!t) return std::nullopt;
      // The term is parsed before it is combined, so a malformed tail is refused even when the
      // outcome is already settled.
      all = all && *t;
    }
    any = any || all;
    skip();
    if (i >= expr.size()) return any;
    if (expr.substr(i, 2) != "||") return std::nullopt;
    i += 2;
  }
}

class Parser {
 public:
  Parser(std::string_view s, const Options& o) : lex_(s), o_(o) {}

  std::expected<std::vector<Node>, ParseError> document() {
    std::vector<Node> out;
    auto r = pairs(out, 0);
    if (!r) return std::unexpected(r.error());
    return out;
  }

 private:
  // Tokens must be fetched through take() or peek(); calling the lexer directly would skip over a
  // token held in `peeked_`.
  std::expected<Token, ParseError> take() {
    if (peeked_) {
      Token t = std::move(*peeked_);
      peeked_.reset();
      return t;
    }
    return lex_.next();
  }
  // The pointer refers to `peeked_` and is valid only until the next take().
  std::expected<const Token*, ParseError> peek() {
    if (!peeked_) {
      auto t = lex_.next();
      if (!t) return std::unexpected(t.error());
      peeked_ = std::move(*t);
    }
    return &*peeked_;
  }

  std::expected<bool, ParseError> cond_value(const Token& t) {
    auto v = eval_condition(t.text, o_);
    if (!v) return std::unexpected(ParseError{t.line, fmt::format("malformed conditional [{}]", t.text)});
    return *v;
  }

  // Reads pairs until End (top level) or Close (inside a block, consumed).
  std::expected<void, ParseError> pairs(std::vector<Node>& out, std::size_t depth) {
    for (;;) {
      auto key = take();
      if (!key) return std::unexpected(key.error());
      // End is legal only at the top level and a closing brace only inside a block; `depth` is the
      // number of blocks currently open.
      if (key->kind == Tok::End) {
        if (depth > 0) return std::unexpected(ParseError{key->line, "missing closing brace"});
        return {};
      }
      if (key->kind == Tok::Close) {
        if (depth == 0) return std::unexpected(ParseError{key->line, "unexpected closing brace"});
        return {};
      }
      if (key->kind != Tok::Text) return std::unexpected(ParseError{key->line, "expected a key"});

      Node node;
      node.key = std::move(key->text);
      // Both conditionals of a pair must hold for it to be kept. The flag is used only at the end,
      // so the value or block of a rejected pair is still consumed and checked.
      bool keep = true;
      auto value = take();
      if (!value) return std::unexpected(value.error());
      if (value->kind == Tok::Cond) {
        auto c = cond_value(*value);
        if (!c) return std::unexpected(c.error());
        keep = keep && *c;
        value = take();
        if (!value) return std::unexpected(value.error());
      }
      if (value->kind == Tok::Open) {
        // Applies to kept and skipped blocks alike, which bounds the recursion. At the default of
        // 128, the 129th nested block is refused.
        if (depth + 1 > o_.max_depth) return std::unexpected(ParseError{value->line, "nesting too deep"});
        node.block = true;
        // Children past the kept depth are parsed into a scratch list that
        // is emptied as it goes, so they never pile up.
        auto r = !discard_ && depth + 1 < o_.max_kept_depth ? pairs(node.children, depth + 1) : skip_pairs(depth + 1);
        if (!r) return std::unexpected(r.error());
      } else if (value->kind == Tok::Text) {
        node.text = std::move(value->text);
      } else {
        return std::unexpected(ParseError{value->line, fmt::format("missing value for key \"{}\"", node.key)});
      }
      // Whether a conditional follows the value shows only in the next token, which may just as
      // well be the next key. It is therefore peeked at and taken only if it is a conditional.
      auto after = peek();
      if (!after) return std::unexpected(after.error());
      if ((*after)->kind == Tok::Cond) {
        auto t = take();
        auto c = cond_value(*t);
        if (!c) return std::unexpected(c.error());
        keep = keep && *c;
      }
      if (keep) {
        if (discard_) continue;
        out.push_back(std::move(node));
      }
    }
  }

  // Reads a block's pairs like `pairs` and keeps none of them.
  std::expected<void, ParseError> skip_pairs(std::size_t depth) {
    // The old value is restored, not set to false: a block nested inside a skipped one comes
    // through here as well, and its end must not switch keeping back on for the rest of the outer
    // block.
    const bool outer = discard_;
    discard_ = true;
    std::vector<Node> none;
    auto r = pairs(none, depth);
    discard_ = outer;
    return r;
  }

  Lexer lex_;
  // Held by reference, so the options must outlive the parser; parse() uses it only within its own
  // call.
  const Options& o_;
  std::optional<Token> peeked_;
  bool discard_ = false;  // inside a block whose pairs are not kept
};

}  // namespace

// With repeated keys the earliest in the file wins. The pointer refers into `nodes` and is valid
// only while that vector lives unchanged.
const Node* find(const std::vector<Node>& nodes, std::string_view key) {
  for (const auto& n : nodes)
    if (ascii::iequals(n.key, key)) return &n;
  return nullptr;
}

const Node* Node::find(std::string_view k) const {
  if (!block) return nullptr;
  return vdf::find(children, k);
}

std::optional<std::string_view> Node::find_text(std::string_view k) const {
  if (!block) return std::nullopt;
  // A block with the same key is passed over and the search goes on to a later text value. The
  // view returned points into that child's own string.
  for (const auto& n : children)
    if (!n.block && ascii::iequals(n.key, k)) return std::string_view(n.text);
  return std::nullopt;
}

std::expected<std::vector<Node>, ParseError> parse(std::string_view text, const Options& options) {
  // Some tools write a UTF-8 byte-order mark first; it is not part of a key.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return Parser(text, options).document();
}

}  // namespace qm::steam_local::vdf
