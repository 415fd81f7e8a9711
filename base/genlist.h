// A singly linked list of copied byte blocks with a cursor.
//
// The head and the nodes come from the heap; a list is freed only with
// kvListFree. Each node holds a copy of the bytes appended.
#pragma once

#include <cstdint>

struct GenericListNode {
    GenericListNode* next;
    // the caller's bytes follow
};

struct GenericList {
    GenericListNode* first;
    GenericListNode* last;
    GenericListNode* cursor;
    uint32_t count;
};

// A predicate of kvListRemove: non-zero when the node's bytes match key.
using ListPredicate = int (*)(const void* key, const void* node_bytes);

int16_t kvListCreate(GenericList** head);
int16_t kvListAppend(GenericList* head, const void* bytes, int32_t size);
int16_t kvListFirst(GenericList* head, void** bytes);
int16_t kvListNext(GenericList* head, void** bytes);
int16_t kvListRemove(GenericList* head, const void* key, ListPredicate predicate);
int16_t kvListFree(GenericList* head);
