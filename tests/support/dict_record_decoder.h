// An independent reading of a dictionary record image, written from the
// dictionary table's field list: the 5-byte delete marker, then TYPE,
// STATUS (KV_INT4), NAME, LINK (128), LINKNBR, PATH (255), SUPEXT, DATEXT,
// IDXEXT (16), VERSION, COUNTER, UID, OWNER (128), PHY_NAME (128) and
// RESERVED (3257); KV_INT4 values little-endian on 4-byte boundaries,
// texts unaligned and ended by the first zero byte inside their length.
// An older dictionary has RESERVED where PHY_NAME is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dictdec {

struct Entry {
    uint32_t type = 0, status = 0;
    std::string name, link;
    uint32_t linkNumber = 0;
    std::string path, superExtension, dataExtension, indexExtension;
    uint32_t version = 0, counter = 0, uid = 0;
    std::string owner, physicalName;
};

// The record length the field list gives (4105 with PHY_NAME).
size_t record_length(bool withPhysical = true);
// The entry, or nothing when the image is shorter than the record.
std::optional<Entry> decode(const uint8_t* image, size_t size, bool withPhysical = true);

} // namespace dictdec
