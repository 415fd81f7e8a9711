// The debugging dump of a tree, "ptree.txt": one line per node, indented by
// its depth. Walks with an explicit stack, so any depth prints.
#include <cinttypes>
#include <cstdio>
#include <new>
#include <vector>

#include "expr/date.h"
#include "expr/expr.h"
#include "expr/functions_table.h"
#include "expr/time.h"
#include "expr/timestamp.h"
#include "expr/tree.h"

namespace {

void prefix(std::FILE* out, int depth)
{
    std::fprintf(out, "%-*s", depth, " ");
}

void constant_line(std::FILE* out, const ExprNode* n, int depth)
{
    const ExprValue& v = n->payload.constant;
    prefix(out, depth);
    std::fprintf(out, "%s %s ", ExprNodeTypeName(PT_CONSTANT), ExprNodeTypeName(v.valueType));
    switch (v.valueType) {
    case PT_INTEGER: std::fprintf(out, "%" PRId64, v.value.integer); break;
    case PT_DATE: {
        int32_t y = 0, m = 0, d = 0;
        kvdbDateUnpack(v.value.u32, &y, &m, &d);
        std::fprintf(out, "%04d-%02d-%02d", y, m, d);
        break;
    }
    case PT_TIME: {
        uint32_t h = 0, mi = 0, s = 0;
        kvdbTimeUnpack(v.value.u32, &h, &mi, &s);
        std::fprintf(out, "%02u:%02u:%02u", h, mi, s);
        break;
    }
    case PT_TIMEMS: {
        uint32_t h = 0, mi = 0, s = 0, f = 0;
        kvdbTimeUnpackMsec(v.value.u32, &h, &mi, &s, &f);
        std::fprintf(out, "%02u:%02u:%02u:%03u", h, mi, s, f);
        break;
    }
    case PT_STAMP: {
        int32_t y = 0, m = 0, d = 0;
        uint32_t h = 0, mi = 0, s = 0;
        kvdbDateTimeUnpack(v.value.stamp, &y, &m, &d, &h, &mi, &s);
        std::fprintf(out, "%04d-%02d-%02d %02u:%02u:%02u", y, m, d, h, mi, s);
        break;
    }
    case PT_NUMBER: {
        char text[128] = "";
        if (kvdbNumberToString(&v.value.number, text, sizeof text) != 0) text[0] = 0;
        std::fputs(text, out);
        break;
    }
    case PT_TEXT:
        for (uint32_t i = 0; v.value.text != nullptr && i < v.textLength; ++i) {
            uint8_t c = v.value.text[i];
            if (c >= 32 && c <= 126) std::fprintf(out, "%c", c);
            else std::fprintf(out, "\\%02x", c);
        }
        break;
    case PT_VSET: std::fprintf(out, "with %d elements", static_cast<int>(v.elementCount)); break;
    default: std::fputs("UNKNOWN TYPE", out); break;
    }
    std::fputs("\n", out);
}

void name_line(std::FILE* out, const ExprNode* n, int depth)
{
    prefix(out, depth);
    std::fprintf(out, "%s\n", ExprNodeTypeName(n->nodeType));
}

// A step of the walk: visit a node, or print a node's own line.
struct Step {
    const ExprNode* node;
    int depth;
    bool line_only;
};

}  // namespace

void ExprDumpTreeTo(const ExprNode* tree, std::FILE* out)
{
    if (tree == nullptr || out == nullptr) return;
    try {
        std::vector<Step> todo{{tree, 1, false}};
        while (!todo.empty()) {
            Step s = todo.back();
            todo.pop_back();
            const ExprNode* n = s.node;
            if (n == nullptr) continue;
            uint16_t t = n->nodeType;
            if (s.line_only) {
                name_line(out, n, s.depth);
                continue;
            }
            switch (t) {
            case PT_RECINFO:
                name_line(out, n, s.depth);
                todo.push_back({n->payload.op.right, s.depth + 1, false});
                break;
            case PT_FIELD:
                prefix(out, s.depth);
                std::fprintf(out, "%s %u\n", ExprNodeTypeName(t),
                             static_cast<uint32_t>(n->payload.constant.value.integer));
                break;
            case PT_CONSTANT:
                constant_line(out, n, s.depth);
                break;
            case PT_FUNCTION: {
                const ExprNode* id = n->payload.op.right;
                int64_t fid = id == nullptr ? FN_LAST : id->payload.constant.value.integer;
                const char* name = ExprFunctionName(int32_t(fid));
                if (fid == kFunctionUser) {
                    // a user-defined call shows the name it was registered under
                    const auto* row = static_cast<const ExprKeyword*>(
                        id->payload.constant.userFunction == nullptr
                            ? nullptr
                            : &static_cast<const ExprUserFunction*>(id->payload.constant.userFunction)->keyword);
                    name = row != nullptr ? row->name : "USER";
                }
                prefix(out, s.depth);
                std::fprintf(out, "%s %s(%d args)\n", ExprNodeTypeName(t),
                             name == nullptr ? "UNKNOWN" : name,
                             ExprArgumentCount(n->payload.op.left));
                todo.push_back({n->payload.op.left, s.depth + 1, false});
                break;
            }
            case PT_ARGUMENT:
                // the previous link at the same depth, this line, the argument
                todo.push_back({n->payload.op.right, s.depth + 1, false});
                todo.push_back({n, s.depth, true});
                todo.push_back({n->payload.op.left, s.depth, false});
                break;
            default:
                if (t >= PT_VSET && t <= PT_NOTNULL && t != PT_INFO && t != PT_ISNULL &&
                    t != PT_NOTNULL) {
                    todo.push_back({n->payload.op.right, s.depth + 1, false});
                    todo.push_back({n, s.depth, true});
                    todo.push_back({n->payload.op.left, s.depth + 1, false});
                } else {
                    name_line(out, n, s.depth);
                }
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        // the dump is for debugging: what was written stays
    }
}

void ExprDumpTree(const ExprNode* tree)
{
    if (tree == nullptr) return;
    std::FILE* out = std::fopen("ptree.txt", "w");
    if (out == nullptr) return;
    ExprDumpTreeTo(tree, out);
    std::fclose(out);
}
