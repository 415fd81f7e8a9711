#include "platform/file_handles.h"

#include <new>

namespace {

std::vector<FileSlot>& slots()
{
    static std::vector<FileSlot> table;
    return table;
}

std::vector<uint32_t>& free_slots()
{
    static std::vector<uint32_t> list;
    return list;
}

OsHandle make_handle(uint32_t index, uint32_t generation)
{
    return static_cast<OsHandle>((static_cast<uint64_t>(generation & 0x7FFFFFFFu) << 32) |
                                 (static_cast<uint64_t>(index) + 1));
}

} // namespace

OsHandle kvOsHandleAdd(int fd, uint32_t* slot_index)
{
    try {
        std::vector<FileSlot>& table = slots();
        std::vector<uint32_t>& spare = free_slots();
        if (spare.capacity() < table.size() + 1)
            spare.reserve(table.size() + 16);  // so that release never allocates
        uint32_t index;
        if (!spare.empty()) {
            index = spare.back();
            spare.pop_back();
        } else {
            if (table.size() >= 0xFFFFFFF0u)
                return kInvalidOsHandle;
            table.emplace_back();
            index = static_cast<uint32_t>(table.size() - 1);
        }
        FileSlot& slot = table[index];
        uint32_t generation = slot.generation + 1;
        if ((generation & 0x7FFFFFFFu) == 0)
            generation = 1;
        slot = FileSlot{};
        slot.generation = generation;
        slot.fd = fd;
        slot.in_use = true;
        *slot_index = index;
        return make_handle(index, generation);
    } catch (const std::bad_alloc&) {
        return kInvalidOsHandle;
    }
}

FileSlot* kvOsHandleSlot(uint32_t slot_index)
{
    std::vector<FileSlot>& table = slots();
    if (slot_index >= table.size() || !table[slot_index].in_use)
        return nullptr;
    return &table[slot_index];
}

FileSlot* kvOsHandleFind(OsHandle handle)
{
    if (handle <= 0)
        return nullptr;
    uint64_t value = static_cast<uint64_t>(handle);
    uint64_t low = value & 0xFFFFFFFFu;
    if (low == 0)
        return nullptr;
    FileSlot* slot = kvOsHandleSlot(static_cast<uint32_t>(low - 1));
    if (slot == nullptr || (slot->generation & 0x7FFFFFFFu) != (value >> 32))
        return nullptr;
    return slot;
}

void kvOsHandleRelease(OsHandle handle)
{
    FileSlot* slot = kvOsHandleFind(handle);
    if (slot == nullptr)
        return;
    uint32_t index = static_cast<uint32_t>((static_cast<uint64_t>(handle) & 0xFFFFFFFFu) - 1);
    slot->in_use = false;
    slot->fd = -1;
    std::vector<FileLockRange>().swap(slot->locks);
    free_slots().push_back(index);  // capacity was reserved at add
}
