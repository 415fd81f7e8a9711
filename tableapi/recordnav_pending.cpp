// Record navigation calls whose bodies are still to come: each answers 454
// (not supported), stored.
#include "base/errors.h"
#include "tableapi/recordnav.h"

namespace {

constexpr int32_t kPending = 454;

int32_t pending()
{
    kvSetUserError(kPending);
    return kPending;
}

} // namespace

int32_t kvdbRecordFirst(void*) { return pending(); }
int32_t kvdbRecordLast(void*) { return pending(); }
int32_t kvdbRecordNext(void*) { return pending(); }
int32_t kvdbRecordMove(void*, int32_t, int32_t) { return pending(); }
int32_t kvdbRecordSkip(void*, int32_t) { return pending(); }
int32_t kvdbRecordFind(void*, int32_t) { return pending(); }
int32_t kvdbRecordFindByTarget(void*, const void*, int32_t) { return pending(); }
int32_t kvdbRecordFindRowid(void*, uint64_t, int32_t) { return pending(); }
int32_t kvdbRecordFindOffset(void*, uint64_t*, int32_t) { return pending(); }
int32_t kvdbRecordFindKeyOffset(void*, const void*, uint64_t*, int32_t) { return pending(); }
int32_t kvdbRecordBuildKey(void*, int32_t, void*, uint32_t*) { return pending(); }
int32_t kvdbRecordSeek(void*, uint64_t) { return pending(); }
int32_t kvdbRecordReread(void*) { return pending(); }
int32_t kvdbRecordSetCurrentOffset(void*, uint64_t) { return pending(); }
int32_t kvdbRecordSeekPercent(void*, uint16_t) { return pending(); }
int32_t kvdbRecordSetIndex(void*, int32_t) { return pending(); }
int32_t kvdbRecordSetIndexByName(void*, const char*) { return pending(); }
int32_t kvdbRecordGetIndexNbr(void*) { return -1; }
const char* kvdbRecordGetIndexName(void*) { return nullptr; }
int32_t kvdbRecordIndexFileNumber(void*) { pending(); return -1; }
int32_t kvdbRecordIndexCount(void*) { return -1; }
int32_t kvdbRecordGetKeyLength(void*) { return -1; }
int32_t kvdbRecordMoveKey(void*, uint64_t*, int32_t) { return pending(); }
int32_t kvdbRecordGetIndexPosition(void*, uint64_t*) { return pending(); }
int32_t kvdbRecordGetOrdinalOffset(void*, uint64_t*) { return pending(); }
uint64_t kvdbRecordEstimateKeys(void*, const void*, const void*) { pending(); return 0; }
int32_t kvdbRecordCount(void*, uint64_t*) { return pending(); }
uint32_t kvdbTableGetIndexKeyCount(void*, int32_t) { pending(); return 0xFFFFFFFFu; }
kvdbIndex* kvdbTableCountIndex(void*) { return nullptr; }
int32_t kvdbRecordReadByIndex(kvdbRecord*, int32_t) { return pending(); }
int32_t kvdbRecordReadInSet(kvdbRecord*, int32_t, const uint8_t*) { return pending(); }
int32_t kvdbRecordReadInRange(kvdbRecord*, int32_t) { return pending(); }
int32_t kvdbRecordReadByKey(kvdbRecord*, void*, int32_t) { return pending(); }
int32_t kvdbRecordReadAt(kvdbRecord*, uint64_t) { return pending(); }
int32_t kvdbRecordSkipByOrdinal(kvdbRecord*, int32_t) { return pending(); }
int32_t kvdbRecordGetKeyBuffer(kvdbRecord*, int32_t) { return pending(); }
