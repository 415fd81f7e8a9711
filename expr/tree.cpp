// Expression tree nodes: constructors, field lookup by name, the record
// information root, release and the accessors.
#include "expr/tree.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/alloc.h"

namespace {

ExprNode* new_node(uint16_t node_type, uint16_t value_type)
{
    auto* n = static_cast<ExprNode*>(kvAlloc(sizeof(ExprNode)));
    if (n == nullptr) return nullptr;
    n->nodeType = node_type;
    n->valueType = value_type;
    n->refCount = 1;
    return n;
}

ExprNode* new_constant(uint16_t value_type)
{
    ExprNode* n = new_node(PT_CONSTANT, value_type);
    if (n != nullptr) n->payload.constant.valueType = value_type;
    return n;
}

bool is_operator(uint16_t type)
{
    return type >= PT_VSET && type <= PT_NOTNULL && type != PT_INFO && type != PT_ISNULL &&
           type != PT_NOTNULL && type != PT_CONSTANT;
}

// The fields an evaluation of the tree reads: one past the highest field
// number a field node or null test names, and past the null bitmap when any
// field is read; 0 (every field) when ROWID looks for "$ROWID$" or a number
// lies outside the layout. Walked with a worklist, so any depth is safe.
uint32_t bind_limit(ExprNode* expression, const ExprRecordInfo* info)
{
    constexpr int64_t kRowIdFunction = 84;
    const uint32_t fields = info->slotCount;
    uint32_t limit = 0;
    std::vector<ExprNode*> todo;
    if (expression != nullptr) todo.push_back(expression);
    while (!todo.empty()) {
        ExprNode* n = todo.back();
        todo.pop_back();
        const uint16_t t = n->nodeType;
        if (t == PT_FIELD || t == PT_ISNULL || t == PT_NOTNULL) {
            const int64_t number = n->payload.constant.value.integer;
            if (number < 0 || number >= fields) return 0;
            limit = std::max(limit, static_cast<uint32_t>(number) + 1);
            continue;
        }
        if (t == PT_CONSTANT && n->payload.constant.valueType == PT_INTEGER &&
            n->payload.constant.value.integer == kRowIdFunction)
            return 0;   // a function id; taken for ROWID's whatever it is
        if (!is_operator(t)) continue;
        if (n->payload.op.left != nullptr) todo.push_back(n->payload.op.left);
        if (n->payload.op.right != nullptr) todo.push_back(n->payload.op.right);
    }
    if (limit != 0 && info->nullFieldSlot != nullptr)
        limit = std::max(limit, static_cast<uint32_t>(info->nullFieldSlot - info->slots) + 1);
    return limit == 0 ? 1 : limit;
}

bool same_name(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        auto x = static_cast<uint8_t>(*a), y = static_cast<uint8_t>(*b);
        if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 32);
        if (x != y) return false;
        if (x == 0) return true;
    }
}

void free_info(ExprRecordInfo* info)
{
    if (info == nullptr) return;
    kvFree(info->slots);
    kvFree(info->visibleOrdinal);
    kvFree(info);
}

// Frees a node whose count reached 0 and that has no children left to
// visit: a constant's bytes, a PT_INFO's record information.
void destroy_leaf(ExprNode* n)
{
    if (n->nodeType == PT_INFO) {
        free_info(static_cast<ExprRecordInfo*>(n->payload.constant.value.pointer));
    } else if (n->nodeType == PT_CONSTANT) {
        ExprValue& v = n->payload.constant;
        if (v.valueType == PT_TEXT && !v.borrowed) {
            kvFree(const_cast<uint8_t*>(v.value.text));
        } else if (v.valueType == PT_VSET && v.value.set != nullptr) {
            for (uint32_t i = v.elementCount; i >= 1; --i) {
                ExprValue& e = v.value.set[i];
                if (e.valueType == PT_TEXT && !e.borrowed) kvFree(const_cast<uint8_t*>(e.value.text));
            }
            kvFree(v.value.set);
        }
    }
    kvFree(n);
}

}  // namespace

const char* ExprNodeTypeName(uint32_t code)
{
    static constexpr const char* kNames[] = {
        "PT_NONE", "PT_NULL", "PT_BOOL", "PT_UNSIGN", "PT_MONEY", "PT_BIGINT", "PT_CURRENCY",
        "PT_FLOAT", "PT_FIELD", "PT_INTEGER", "PT_DATE", "PT_TIME", "PT_TIMEMS", "PT_STAMP",
        "PT_NUMBER", "PT_TEXT", "PT_VSET", "PT_INFO", "PT_RECINFO", "PT_CONSTANT", "PT_LOGOR",
        "PT_LOGAND", "PT_BINOR", "PT_BINXOR", "PT_BINAND", "PT_EQ", "PT_NE", "PT_LT", "PT_LE",
        "PT_GT", "PT_GE", "PT_ADD", "PT_SUB", "PT_MUL", "PT_DIV", "PT_MOD", "PT_MINUS",
        "PT_PLUS", "PT_BINNOT", "PT_LOGNOT", "PT_CAST", "PT_FUNCTION", "PT_ARGUMENT",
        "PT_ISNULL", "PT_NOTNULL"};
    return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "UNKNOWN";
}

ExprNode* ExprNewInteger(int64_t value)
{
    ExprNode* n = new_constant(PT_INTEGER);
    if (n != nullptr) n->payload.constant.value.integer = value;
    return n;
}

static ExprNode* new_u32(uint16_t type, uint32_t value)
{
    ExprNode* n = new_constant(type);
    if (n != nullptr) n->payload.constant.value.u32 = value;
    return n;
}

ExprNode* ExprNewDate(uint32_t day) { return new_u32(PT_DATE, day); }
ExprNode* ExprNewTime(uint32_t seconds) { return new_u32(PT_TIME, seconds); }
ExprNode* ExprNewTimeMs(uint32_t milliseconds) { return new_u32(PT_TIMEMS, milliseconds); }

ExprNode* ExprNewTimestamp(double value)
{
    ExprNode* n = new_constant(PT_STAMP);
    if (n != nullptr) n->payload.constant.value.stamp = value;
    return n;
}

ExprNode* ExprNewNumber(const NumberValue* value)
{
    if (value == nullptr) return nullptr;
    ExprNode* n = new_constant(PT_NUMBER);
    if (n != nullptr) n->payload.constant.value.number = *value;
    return n;
}

ExprNode* ExprNewText(const uint8_t* bytes, int32_t length, int borrowed)
{
    ExprNode* n = new_constant(PT_TEXT);
    if (n == nullptr) return nullptr;
    ExprValue& v = n->payload.constant;
    if (bytes == nullptr || length < 0) {
        // a constant with no bytes; nothing to free
        v.borrowed = 1;
        return n;
    }
    v.textLength = static_cast<uint32_t>(length);
    if (borrowed) {
        v.borrowed = 1;
        v.value.text = bytes;
        return n;
    }
    auto* copy = static_cast<uint8_t*>(kvAlloc(length == 0 ? 1 : length));
    if (copy == nullptr) {
        kvFree(n);
        return nullptr;
    }
    if (length != 0) std::memcpy(copy, bytes, static_cast<size_t>(length));
    v.value.text = copy;
    return n;
}

ExprNode* ExprNewNull()
{
    return new_constant(PT_NULL);
}

ExprNode* ExprNewValueSet(int32_t capacity)
{
    if (capacity < 0) return nullptr;
    ExprNode* n = new_constant(PT_VSET);
    if (n == nullptr) return nullptr;
    auto* set = static_cast<ExprValue*>(
        kvAlloc(static_cast<int32_t>(sizeof(ExprValue)) * (capacity + 1)));
    if (set == nullptr) {
        kvFree(n);
        return nullptr;
    }
    set[0].valueType = PT_VSET;
    set[0].value.integer = 1;
    n->payload.constant.value.set = set;
    n->payload.constant.textLength = static_cast<uint32_t>(capacity);
    return n;
}

ExprNode* ExprValueSetAdd(ExprNode* set, const ExprValue* value)
{
    if (set == nullptr || value == nullptr || set->nodeType != PT_CONSTANT ||
        set->payload.constant.valueType != PT_VSET)
        return nullptr;
    ExprValue& v = set->payload.constant;
    if (v.elementCount >= v.textLength) return nullptr;
    v.value.set[++v.elementCount] = *value;
    return set;
}

ExprNode* ExprNewField(uint16_t node_type, uint16_t value_type, int32_t field_number)
{
    ExprNode* n = new_node(node_type, value_type);
    if (n != nullptr) n->payload.constant.value.integer = field_number;
    return n;
}

ExprNode* ExprNewOperator(uint16_t node_type, uint16_t value_type, ExprNode* left,
                          ExprNode* right)
{
    ExprNode* n = new_node(node_type, value_type);
    if (n == nullptr) return nullptr;
    n->payload.op.left = left;
    n->payload.op.right = right;
    return n;
}

ExprNode* ExprNewArgument(ExprNode* previous, ExprNode* argument)
{
    int32_t count = previous == nullptr ? 1 : previous->valueType + 1;
    return ExprNewOperator(PT_ARGUMENT, static_cast<uint16_t>(count), previous, argument);
}

void ExprSetUserFunction(ExprNode* constant, void* entry)
{
    if (constant != nullptr) constant->payload.constant.userFunction = entry;
}

uint16_t ExprFieldStaticType(uint32_t t)
{
    switch (t) {
    case KV_BOOL: case KV_CHAR: case KV_CHARU: case KV_INT2: case KV_INT2U: case KV_INT4:
    case KV_INT4U: case KV_DATE: case KV_TIME: case KV_TIME_MS:
        return PT_INTEGER;
    case KV_MONEY: case KV_SFLOAT: case KV_DFLOAT: case KV_NUMBER: case KV_CURRENCY:
    case KV_INT8: case KV_INT8U:
        return PT_NUMBER;
    case KV_TIMES: case KV_TIMES_MS:
        return PT_STAMP;
    case KV_ARRAY: case KV_FSTRING: case KV_STRING: case KV_FPSTRING: case KV_PSTRING:
    case KV_F2STRING: case KV_2STRING: case KV_F4STRING: case KV_4STRING:
        return PT_TEXT;
    default:
        return 0;
    }
}

ExprNode* ExprNewFieldByName(const RecordLayoutDef* layout, const void* field_names,
                             const char* name)
{
    if (layout == nullptr || field_names == nullptr || name == nullptr ||
        layout->field_count == 0)
        return nullptr;
    // one name per field, repeats expanded
    uint32_t length = kvfldnamelistlen(field_names, layout->field_count);
    FieldNameWalker w = kvfldnames(field_names, length);
    for (uint32_t field = 0; field < layout->field_count; ++field) {
        const char* entry_name = nullptr;
        if (!kvfldnamenext(&w, &entry_name)) return nullptr;
        if (entry_name == nullptr || !same_name(name, entry_name)) continue;
        const RecordLayoutEntry* e = kvlayoutfield(layout, field);
        if (e == nullptr) return nullptr;
        uint16_t type = e->type < KV_BOOL || e->type > KV_TIME_MS ? 0 : ExprFieldStaticType(e->type);
        if (type == 0) return nullptr;
        return ExprNewField(PT_FIELD, type, static_cast<int32_t>(field));
    }
    return nullptr;
}

ExprNode* ExprBuildRecordInfo(const RecordLayoutDef* layout, const void* field_names,
                              ExprNode* expression)
{
    auto* info = static_cast<ExprRecordInfo*>(kvAlloc(sizeof(ExprRecordInfo)));
    ExprNode* holder = new_node(PT_INFO, 0);
    ExprNode* root = new_node(PT_RECINFO, 0);
    uint32_t fields = layout == nullptr ? 0 : layout->field_count;
    uint32_t names_length = kvfldnamelistlen(field_names, fields);
    size_t slot_bytes = sizeof(ExprFieldSlot) * (size_t{fields} + 1);
    void* block = nullptr;
    if (info != nullptr && holder != nullptr && root != nullptr && slot_bytes + names_length < 0x7FFFFFFF)
        block = kvAlloc(static_cast<int32_t>(slot_bytes + names_length));
    if (block == nullptr) {
        kvFree(info);
        kvFree(holder);
        kvFree(root);
        return nullptr;
    }
    info->slots = static_cast<ExprFieldSlot*>(block);
    info->layout = layout;
    info->slotCount = fields;
    uint8_t* names = static_cast<uint8_t*>(block) + slot_bytes;
    if (names_length != 0) std::memcpy(names, field_names, names_length);
    FieldNameWalker w = kvfldnames(names_length == 0 ? nullptr : names, names_length);

    // slots by entries and their repeats, never past the field count
    uint32_t slot = 0;
    for (uint32_t i = 0; slot < fields; ++i) {
        const RecordLayoutEntry* e = kvlayoutentry(layout, i);
        if (e == nullptr) break;
        for (uint32_t r = 0; r <= e->repeats && slot < fields; ++r, ++slot) {
            ExprFieldSlot& s = info->slots[slot];
            s.fieldType = e->type;
            s.length = e->length;
            kvfldnamenext(&w, &s.name);
        }
    }

    info->visibleOrdinal = static_cast<int32_t*>(
        kvAlloc(static_cast<int32_t>(sizeof(int32_t) * (fields == 0 ? 1 : fields))));
    int32_t ordinal = 0;
    for (uint32_t i = 0; i < fields; ++i) {
        const ExprFieldSlot& s = info->slots[i];
        bool hidden = false;
        if (s.name != nullptr) {
            if (s.fieldType == KV_ARRAY && same_name(s.name, "$NULFLD$")) {
                hidden = true;
                if (info->visibleOrdinal != nullptr) info->nullFieldSlot = &info->slots[i];
            } else if (s.fieldType == KV_ARRAY && same_name(s.name, "$DELFLD$")) {
                hidden = true;
            } else if (s.fieldType == KV_INT8 && same_name(s.name, "$ROWID$")) {
                hidden = true;
            }
        }
        if (info->visibleOrdinal != nullptr) info->visibleOrdinal[i] = hidden ? -1 : ordinal;
        if (!hidden) ++ordinal;
    }

    info->bindLimit = bind_limit(expression, info);
    holder->payload.constant.value.pointer = info;
    root->payload.op.left = holder;
    root->payload.op.right = expression;
    return root;
}

uint16_t ExprNodeValueType(const ExprNode* node)
{
    return node == nullptr ? 0 : node->valueType;
}

ExprNode* ExprNodeLeft(const ExprNode* node)
{
    if (node == nullptr || node->nodeType < PT_VSET || node->nodeType > PT_NOTNULL ||
        !is_operator(node->nodeType))
        return nullptr;
    return node->payload.op.left;
}

ExprNode* ExprNodeRight(const ExprNode* node)
{
    if (node == nullptr || !is_operator(node->nodeType)) return nullptr;
    return node->payload.op.right;
}

int32_t ExprArgumentCount(const ExprNode* node)
{
    return (node != nullptr && node->nodeType == PT_ARGUMENT) ? node->valueType : 0;
}

int64_t ExprConstantInteger(const ExprNode* node)
{
    return (node != nullptr && node->nodeType == PT_CONSTANT) ? node->payload.constant.value.integer
                                                              : 0;
}

uint32_t ExprConstantDate(const ExprNode* node)
{
    return (node != nullptr && node->nodeType == PT_CONSTANT) ? node->payload.constant.value.u32
                                                              : 0;
}

double ExprConstantDouble(const ExprNode* node)
{
    return (node != nullptr && node->nodeType == PT_CONSTANT &&
            node->payload.constant.valueType == PT_STAMP)
               ? node->payload.constant.value.stamp
               : 0.0;
}

const NumberValue* ExprConstantNumber(const ExprNode* node)
{
    return (node != nullptr && node->nodeType == PT_CONSTANT &&
            node->payload.constant.valueType == PT_NUMBER)
               ? &node->payload.constant.value.number
               : nullptr;
}

int32_t ExprConstantTextLength(const ExprNode* node)
{
    return (node != nullptr && node->nodeType == PT_CONSTANT &&
            node->payload.constant.valueType == PT_TEXT)
               ? static_cast<int32_t>(node->payload.constant.textLength)
               : 0;
}

ExprRecordInfo* ExprTreeRecordInfo(const ExprNode* tree)
{
    if (tree == nullptr || tree->nodeType != PT_RECINFO || tree->payload.op.left == nullptr ||
        tree->payload.op.left->nodeType != PT_INFO)
        return nullptr;
    return static_cast<ExprRecordInfo*>(tree->payload.op.left->payload.constant.value.pointer);
}

ExprNode* ExprNodeAddRef(ExprNode* node)
{
    if (node != nullptr) ++node->refCount;
    return node;
}

// Without recursion: an operator node whose count reaches 0 joins a list
// of dying nodes (linked through its spare payload word) and keeps its
// children in left and right until they are visited.
void ExprNodeRelease(ExprNode* node)
{
    ExprNode* dying = nullptr;
    ExprNode* next = node;
    for (;;) {
        if (next != nullptr && --next->refCount <= 0) {
            if (is_operator(next->nodeType)) {
                next->payload.op.link = dying;
                dying = next;
            } else {
                destroy_leaf(next);
            }
        }
        next = nullptr;
        if (dying == nullptr) return;
        if (dying->payload.op.left != nullptr) {
            next = dying->payload.op.left;
            dying->payload.op.left = nullptr;
        } else if (dying->payload.op.right != nullptr) {
            next = dying->payload.op.right;
            dying->payload.op.right = nullptr;
        } else {
            ExprNode* done = dying;
            dying = done->payload.op.link;
            kvFree(done);
        }
    }
}

int32_t ExprSetRecordInfoFlag(ExprNode* tree)
{
    if (tree == nullptr) return 16;
    if (ExprRecordInfo* info = ExprTreeRecordInfo(tree)) info->flags |= 1;
    return 0;
}
