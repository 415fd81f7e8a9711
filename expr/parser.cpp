// The expression parser, by recursive descent over the grammar's levels,
// lowest precedence first: OR, AND, "|", "^", "&", equality, relations,
// "+" "-", "*" "/" "%", prefix casts, unary operators, primaries. Every
// binary level is left-associative and loops, so a long chain costs no
// recursion.
//
// The parse stack of the shift-reduce automaton the grammar describes is
// counted as the descent goes: every shifted token takes one entry until
// its production is reduced, and a shift that would need a 151st entry
// ends the parse with 4. Nesting therefore recurses at most about 150
// levels. A chain of operators or arguments never deepens the stack (its
// left operand is reduced before the next operator is shifted), so a chain
// of any length compiles into a left-deep tree, which release, dump and
// evaluation walk without recursion.
#include "expr/parser.h"

#include "base/alloc.h"
#include "expr/scanner.h"
#include "expr/value_stack.h"

namespace {

struct Sub {
    ExprNode* node;
};

constexpr Sub kFailed{nullptr};

struct Parser {
    ExprScanner* scanner;
    const RecordLayoutDef* layout;
    const void* names;
    int token = 0;
    ExprTokenValue value{};
    int32_t status = 0;

    void advance() { token = ExprScan(scanner, &value); }

    // A shift that leaves `entries` on the stack.
    bool shift(int32_t entries)
    {
        if (entries > kExprParseStack) {
            fail(kExprParseOverflow);
            return false;
        }
        advance();
        return true;
    }

    Sub fail(int32_t code)
    {
        if (status == 0) status = code;
        return kFailed;
    }

    Sub make(uint16_t type, uint16_t value_type, Sub left, Sub right)
    {
        ExprNode* n = ExprNewOperator(type, value_type, left.node, right.node);
        if (n == nullptr) {
            ExprNodeRelease(left.node);
            ExprNodeRelease(right.node);
            return fail(kExprParseSyntax);
        }
        return Sub{n};
    }

    // A syntax error where a token was expected: false.
    bool refuse()
    {
        fail(kExprParseSyntax);
        return false;
    }

    Sub integer(int64_t v)
    {
        ExprNode* n = ExprNewInteger(v);
        return n == nullptr ? fail(kExprParseSyntax) : Sub{n};
    }

    Sub expr(int32_t base) { return level(0, base); }
    Sub level(int k, int32_t base);
    Sub cast(int32_t base);
    Sub unary(int32_t base);
    Sub primary(int32_t base);
    Sub field(int32_t base);
    Sub call(int32_t base);
    Sub named_cast(int32_t base);
};

// The binary operators of level k (0 OR .. 8 "*"): the node type, or 0.
uint16_t binary_op(int k, int token)
{
    switch (k) {
    case 0: return token == T_OR ? PT_LOGOR : 0;
    case 1: return token == T_AND ? PT_LOGAND : 0;
    case 2: return token == '|' ? PT_BINOR : 0;
    case 3: return token == '^' ? PT_BINXOR : 0;
    case 4: return token == '&' ? PT_BINAND : 0;
    case 5: return token == T_EQ ? PT_EQ : token == T_NE ? PT_NE : 0;
    case 6:
        return token == T_LT ? PT_LT : token == T_GT ? PT_GT : token == T_LE ? PT_LE
               : token == T_GE ? PT_GE : 0;
    case 7: return token == '+' ? PT_ADD : token == '-' ? PT_SUB : 0;
    case 8: return token == '*' ? PT_MUL : token == '/' ? PT_DIV : token == '%' ? PT_MOD : 0;
    default: return 0;
    }
}

Sub Parser::level(int k, int32_t base)
{
    Sub left = k == 8 ? cast(base) : level(k + 1, base);
    while (left.node != nullptr) {
        uint16_t op = binary_op(k, token);
        if (op == 0) break;
        // the left operand and the operator are on the stack
        if (!shift(base + 2)) break;
        Sub right = k == 8 ? cast(base + 2) : level(k + 1, base + 2);
        if (right.node == nullptr) break;
        uint16_t vt = k <= 6 ? uint16_t{PT_INTEGER} : ExprArithType(left.node, right.node);
        left = make(op, vt, left, right);
        if (left.node == nullptr) return kFailed;
    }
    if (status != 0) {
        ExprNodeRelease(left.node);
        return kFailed;
    }
    return left;
}

Sub Parser::cast(int32_t base)
{
    if (token != '(') return unary(base);
    if (!shift(base + 1)) return kFailed;
    if (token != T_DOUBLE && token != T_INT && token != T_UNSIGNED) {
        Sub inner = expr(base + 1);
        if (inner.node == nullptr) return kFailed;
        // "(" expr ")": the closing parenthesis is the third entry
        if (token != ')' || !shift(base + 3)) {
            ExprNodeRelease(inner.node);
            return fail(kExprParseSyntax);
        }
        return inner;
    }
    uint16_t target = token == T_DOUBLE ? PT_NUMBER : PT_INTEGER;
    bool is_unsigned = token == T_UNSIGNED;
    int32_t entries = base + 2;
    if (!shift(entries)) return kFailed;
    if (is_unsigned && token == T_INT) {
        if (!shift(++entries)) return kFailed;
    }
    if (token != ')') return fail(kExprParseSyntax);
    if (!shift(++entries)) return kFailed;
    Sub operand = cast(entries);
    if (operand.node == nullptr) return kFailed;
    Sub type = integer(target);
    if (type.node == nullptr) {
        ExprNodeRelease(operand.node);
        return kFailed;
    }
    return make(PT_CAST, target, type, operand);
}

Sub Parser::unary(int32_t base)
{
    uint16_t op = token == T_NOT || token == '!' ? PT_LOGNOT : token == '~' ? PT_BINNOT
                  : token == '+' ? PT_PLUS : token == '-' ? PT_MINUS : 0;
    if (op == 0) return primary(base);
    if (!shift(base + 1)) return kFailed;
    Sub operand = cast(base + 1);
    if (operand.node == nullptr) return kFailed;
    uint16_t vt = op == PT_PLUS || op == PT_MINUS ? operand.node->valueType : uint16_t{PT_INTEGER};
    return make(op, vt, operand, Sub{nullptr});
}

Sub Parser::primary(int32_t base)
{
    switch (token) {
    case T_IDENT: return field(base);
    case T_CONST: {
        ExprNode* n = value.node;
        value.node = nullptr;
        if (!shift(base + 1) || n == nullptr) {
            ExprNodeRelease(n);
            return fail(kExprParseSyntax);
        }
        return Sub{n};
    }
    case T_FUNC: return call(base);
    case T_CAST: return named_cast(base);
    default: return fail(kExprParseSyntax);
    }
}

// T_IDENT, T_IDENT IS NULL, T_IDENT IS NOT NULL.
Sub Parser::field(int32_t base)
{
    char* name = value.name;
    value.node = nullptr;
    int32_t entries = base + 1;
    uint16_t test = 0;
    bool ok = shift(entries);
    if (ok && token == T_IS) {
        ok = shift(++entries);
        test = PT_ISNULL;
        if (ok && token == T_NOT) {
            ok = shift(++entries);
            test = PT_NOTNULL;
        }
        if (ok && token != T_NULL) ok = refuse();
        if (ok) ok = shift(++entries);
    }
    ExprNode* n = ok ? ExprNewFieldByName(layout, names, name) : nullptr;
    kvFree(name);
    if (!ok) return kFailed;
    if (n == nullptr) return fail(kExprParseSyntax);
    if (test != 0) {
        n->nodeType = test;
        n->valueType = PT_INTEGER;
    }
    return Sub{n};
}

Sub Parser::call(int32_t base)
{
    const ExprKeyword* row = value.row;
    if (!shift(base + 1)) return kFailed;
    Sub args{nullptr};
    int32_t count = 0;
    if (token == '(') {
        if (!shift(base + 2)) return kFailed;
        if (token == ')') {
            if (!shift(base + 3)) return kFailed;
        } else {
            for (;;) {
                // the first argument after "(", the next ones after arg_list ","
                Sub e = expr(count == 0 ? base + 2 : base + 4);
                if (e.node == nullptr) break;
                args = make(PT_ARGUMENT, static_cast<uint16_t>(count + 1), args, e);
                if (args.node == nullptr) return kFailed;
                ++count;
                if (token != ',') break;
                if (!shift(base + 4)) break;
            }
            if (status == 0 && (token != ')' || !shift(base + 4))) fail(kExprParseSyntax);
            if (status != 0) {
                ExprNodeRelease(args.node);
                return kFailed;
            }
        }
    }
    if (count < row->minArgs || (count != 0 && count > row->maxArgs)) {
        ExprNodeRelease(args.node);
        return fail(kExprParseSyntax);
    }
    Sub id = integer(row->functionId);
    if (id.node == nullptr) {
        ExprNodeRelease(args.node);
        return kFailed;
    }
    if (row->functionId == kFunctionUser) ExprSetUserFunction(id.node, row->userFunction);
    return make(PT_FUNCTION, static_cast<uint16_t>(row->resultType), args, id);
}

// CAST "(" expr AS type ")" and CAST "(" expr "," type ")".
Sub Parser::named_cast(int32_t base)
{
    if (!shift(base + 1)) return kFailed;
    if (token != '(') return fail(kExprParseSyntax);
    if (!shift(base + 2)) return kFailed;
    Sub e = expr(base + 2);
    if (e.node == nullptr) return kFailed;
    char* name = nullptr;
    bool ok = (token == T_AS || token == ',') ? shift(base + 4) : refuse();
    if (ok && token == T_IDENT) {
        name = value.name;
        value.node = nullptr;
        ok = shift(base + 5);
    } else if (ok) {
        ok = refuse();
    }
    if (ok && token != ')') ok = refuse();
    if (ok) ok = shift(base + 6);
    const ExprKeyword* row = ok ? ExprLookupKeyword(name) : nullptr;
    kvFree(name);
    if (ok && (row == nullptr || row->code != kKeywordType)) ok = refuse();
    if (!ok) {
        ExprNodeRelease(e.node);
        return kFailed;
    }
    Sub type = integer(row->resultType);
    if (type.node == nullptr) {
        ExprNodeRelease(e.node);
        return kFailed;
    }
    return make(PT_CAST, static_cast<uint16_t>(row->resultType), type, e);
}

}  // namespace

int32_t ExprParse(const RecordLayoutDef* layout, const void* field_names, const char* text,
                  uint32_t text_length, ExprNode** tree)
{
    if (tree != nullptr) *tree = nullptr;
    Parser p;
    p.scanner = ExprScannerNew(text, text_length);
    if (p.scanner == nullptr) return kExprParseNoScanner;
    p.layout = layout;
    p.names = field_names;
    p.advance();
    // the start state takes the first entry
    Sub e = p.expr(1);
    ExprNode* root = nullptr;
    if (e.node != nullptr) {
        // only the end of the text may follow; T_TOOLONG is an error here
        if (p.token != 0) {
            p.fail(kExprParseSyntax);
            ExprNodeRelease(e.node);
        } else {
            root = ExprBuildRecordInfo(layout, field_names, e.node);
            if (root == nullptr) {
                ExprNodeRelease(e.node);
                p.fail(kExprParseSyntax);
            }
        }
    }
    if (p.status == 0 && root == nullptr) p.status = kExprParseSyntax;
    ExprTokenValueFree(p.token, &p.value);
    ExprScannerFree(p.scanner);
    if (p.status != 0) {
        ExprNodeRelease(root);
        return p.status;
    }
    if (tree != nullptr) *tree = root;
    else ExprNodeRelease(root);
    return kExprParseOk;
}
