// Synthetic lock-list entries for tests of the lock lists: each entry from
// pool 13 is tagged by its first data byte and carries a flag byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/alloc.h"
#include "base/instance.h"
#include "base/teardown.h"
#include "files/txmarkers.h"

namespace lockent {

// Appends an entry to the bucket, keeping its tail.
inline void add(EngineInstanceState& s, uint32_t bucket, uint8_t tag, uint8_t flags)
{
    auto* e = static_cast<LockEntry*>(kvPoolGet(kPoolLockEntry));
    ASSERT_NE(e, nullptr);
    e->next = nullptr;
    e->data[0] = tag;
    reinterpret_cast<uint8_t*>(e)[kLockFlagOffset] = flags;
    if (s.lock_tails[bucket] != nullptr) s.lock_tails[bucket]->next = e; else s.lock_lists[bucket] = e;
    s.lock_tails[bucket] = e;
}

// The tags of the bucket's entries in list order; the bucket's tail must be
// its last entry.
inline std::string tags(EngineInstanceState& s, uint32_t bucket)
{
    std::string out;
    const LockEntry* last = nullptr;
    for (const LockEntry* e = s.lock_lists[bucket]; e != nullptr; e = e->next) {
        out += static_cast<char>(e->data[0]);
        last = e;
    }
    EXPECT_EQ(s.lock_tails[bucket], last) << "bucket " << bucket;
    return out;
}

// The flag byte of the bucket's entry at index i (list order).
inline uint8_t flags_at(EngineInstanceState& s, uint32_t bucket, int i)
{
    const LockEntry* e = s.lock_lists[bucket];
    while (e != nullptr && i-- > 0) e = e->next;
    return e == nullptr ? uint8_t{0xEE} : reinterpret_cast<const uint8_t*>(e)[kLockFlagOffset];
}

}  // namespace lockent
