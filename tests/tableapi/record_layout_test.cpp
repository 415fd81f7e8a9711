// Records laid out on created tables: slot counts, offsets, the fixed and
// variable parts, buffer size and record length.
#include "tableapi/record_fixture.h"

namespace {

using recfix::Column;

class RecordLayout : public recfix::RecordTest {};

TEST_F(RecordLayout, Probe)
{
    kvdbTable* t = open_table("v", {{"id", KV_INT4U, 4},    {"i2", KV_INT2, 2},      {"fs", KV_FSTRING, 5}, {"s", KV_STRING, 20},
    {"p", KV_PSTRING, 30},  {"q", KV_2STRING, 30},   {"qc", KV_2STRING, 30, 2},
    {"w", KV_4STRING, 10},  {"df", KV_DFLOAT, 8},    {"j", KV_JSON, 10},    {"s2", KV_STRING, 8}}, KVDB_CREATE_VARIABLE);
    ASSERT_NE(t, nullptr);
    kvdbRecord* r = kvdbRecordAlloc(t);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kvdbRecordLayout(r), 0);
    printf("format %u fixed %u dreclen %u slots %d fixedslots %d hidden %d size %d len %d term %d\n",
           t->recordFormat, t->fixedLength, t->ifil->dreclen, r->slotCount, r->fixedSlotCount,
           r->hiddenSlotCount, r->bufferSize, r->recordLength, kvdbRecordTerminator(r));
    for (int k = 0; k < t->dodaCount; ++k)
        printf("doda %s %llu %u %u\n", t->doda[k].fsymb, (unsigned long long)t->doda[k].fadr,
               t->doda[k].ftype, t->doda[k].flen);
    for (int k = 0; k < r->slotCount; ++k)
        printf("slot %d num %d type %u off %d def %d cur %d\n", k, r->slots[k].fieldNumber,
               r->slots[k].type, r->slots[k].offset, r->slots[k].definedLength,
               r->slots[k].currentLength);
}

} // namespace
