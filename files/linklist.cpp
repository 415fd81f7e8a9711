#include "files/linklist.h"

void kvlinkmove(KvLink* node, KvLink* anchor, int after)
{
    if (kvlinked(node)) {
        node->prev->next = node->next;
        node->next->prev = node->prev;
    }
    if (anchor == nullptr) {
        node->next = node;
        node->prev = node;
        return;
    }
    if (after) {
        node->prev = anchor;
        node->next = anchor->next;
    } else {
        node->next = anchor;
        node->prev = anchor->prev;
    }
    node->prev->next = node;
    node->next->prev = node;
}

void kvlinkdetach(KvLink* node)
{
    if (kvlinked(node)) {
        node->prev->next = node->next;
        node->next->prev = node->prev;
    }
    node->next = nullptr;
    node->prev = nullptr;
}
