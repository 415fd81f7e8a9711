// What the batch files share: the request and buffer layouts and the
// steps of begin, next, add and end.
#pragma once

#include <cstdint>
#include <vector>

struct kvdbRecord;

// Bytes of key prefix a plain request holds.
constexpr int32_t kBatchPrefixLimit = 1024;
// The header of an add or update buffer: five u32 words, the entry count
// in the third.
constexpr int32_t kBatchHeaderBytes = 20;

// Where a request's counter words (total, size, records) begin.
inline uint32_t kvdbBatchCounterBase(bool extended)
{
    return extended ? 8 : 0;
}
// The partial field list's field numbers in ascending order.
std::vector<int32_t> kvdbBatchPartialList(const kvdbRecord* record);
// The session has no transaction and the table's files take part in them.
bool kvdbBatchNeedsTransaction(const kvdbRecord* record);
// Runs a request into the batch buffer; on 429 with a growable buffer the
// buffer is made the needed size + 20 and the request repeated as a next
// chunk: 0, 4001, the engine's code.
int32_t kvdbRecordBatchRequest(int16_t file, uint8_t* request, kvdbRecord* record, uint32_t engineMode,
                               bool extended);
// The request's counters into the batch state, the cursor at the buffer.
void kvdbBatchKeepCounters(kvdbRecord* record, const uint8_t* request, bool extended);
// Frees the key block and buffer and clears the counters, number and mode.
void kvdbBatchClearState(kvdbRecord* record);
// Releases the engine batch and the number without passing entries on,
// then clears the state.
void kvdbBatchDrop(kvdbRecord* record);
