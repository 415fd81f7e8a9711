#include "base/genlist.h"

#include <cstring>

#include "platform/seam.h"

namespace {

constexpr int16_t kNullArgument = 540;
constexpr int16_t kNoMemory = 82;
constexpr int16_t kBadSize = 634;
constexpr int16_t kNoMatch = 101;

void* node_bytes(GenericListNode* node)
{
    return node != nullptr ? reinterpret_cast<uint8_t*>(node) + sizeof(GenericListNode) : nullptr;
}

} // namespace

int16_t kvListCreate(GenericList** head)
{
    if (head == nullptr)
        return kNullArgument;
    *head = static_cast<GenericList*>(plat().base.mem_calloc(1, sizeof(GenericList)));
    return *head != nullptr ? 0 : kNoMemory;
}

int16_t kvListAppend(GenericList* head, const void* bytes, int32_t size)
{
    if (size < 1)
        return kBadSize;
    if (head == nullptr || bytes == nullptr)
        return kNullArgument;
    auto* node = static_cast<GenericListNode*>(
        plat().base.mem_alloc(sizeof(GenericListNode) + static_cast<size_t>(size)));
    if (node == nullptr)
        return kNoMemory;
    node->next = nullptr;
    std::memcpy(node_bytes(node), bytes, static_cast<size_t>(size));
    if (head->last != nullptr)
        head->last->next = node;
    else
        head->first = node;
    head->last = node;
    ++head->count;
    return 0;
}

int16_t kvListFirst(GenericList* head, void** bytes)
{
    if (head == nullptr || bytes == nullptr)
        return kNullArgument;
    head->cursor = head->first;
    *bytes = node_bytes(head->cursor);
    return 0;
}

int16_t kvListNext(GenericList* head, void** bytes)
{
    if (head == nullptr || bytes == nullptr)
        return kNullArgument;
    if (head->cursor != nullptr)
        head->cursor = head->cursor->next;
    *bytes = node_bytes(head->cursor);
    return 0;
}

int16_t kvListRemove(GenericList* head, const void* key, ListPredicate predicate)
{
    if (head == nullptr || predicate == nullptr)
        return kNullArgument;
    GenericListNode* before = nullptr;
    for (GenericListNode* node = head->first; node != nullptr; before = node, node = node->next) {
        if (predicate(key, node_bytes(node)) == 0)
            continue;
        if (before == nullptr)
            head->first = node->next;
        else
            before->next = node->next;
        if (head->last == node)
            head->last = before;
        if (head->cursor == node)
            head->cursor = nullptr;
        --head->count;
        plat().base.mem_free(node);
        return 0;
    }
    return kNoMatch;
}

int16_t kvListFree(GenericList* head)
{
    if (head == nullptr)
        return kNullArgument;
    GenericListNode* node = head->first;
    while (node != nullptr) {
        GenericListNode* next = node->next;
        plat().base.mem_free(node);
        node = next;
    }
    plat().base.mem_free(head);
    return 0;
}
