// The table's debug dump: its state, its record layout and its file
// definition appended to the debug file. Every text goes through text_or_null,
// so a null name prints "(null)" here rather than being handed to "%s"; the
// DODA address column is "%8p" as the C library prints a pointer.
#include <cstring>

#include "tableapi/codes.h"
#include "tableapi/database.h"
#include "tableapi/table.h"
#include "tableapi/session.h"
#include "tableapi/support.h"
#include "tableapi/tablesup.h"

#include "isam/isam.h"

namespace {

const char* text_or_null(const char* text)
{
    return text != nullptr ? text : "(null)";
}

// A rule line of 64 characters: the indent (4, 8 or 12 blanks), then dashes.
void rule(FILE* file, int indent)
{
    static const char dashes[] = "------------------------------------------------------------";
    std::fprintf(file, "%*s%.*s\n", indent, "", 64 - indent, dashes);
}

void dump_segment(FILE* file, const ISEG& segment, int32_t n)
{
    rule(file, 12);
    std::fprintf(file, "            ISEG[%d]\n", n);
    rule(file, 12);
    std::fprintf(file, "            soffset: %d\n", segment.soffset);
    std::fprintf(file, "            slength: %d\n", segment.slength);
    std::fprintf(file, "            segmode: %d\n", segment.segmode);
}

void dump_index(FILE* file, const IIDX& index, int32_t n)
{
    rule(file, 8);
    std::fprintf(file, "        IIDX[%d]\n", n);
    rule(file, 8);
    std::fprintf(file, "        ikeylen: %d\n", index.ikeylen);
    std::fprintf(file, "        ikeytyp: %d\n", index.ikeytyp);
    std::fprintf(file, "        ikeydup: %d\n", index.ikeydup);
    std::fprintf(file, "        inulkey: %d\n", index.inulkey);
    std::fprintf(file, "        iempchr: %d\n", index.iempchr);
    std::fprintf(file, "        ridxnam: %s\n", text_or_null(index.ridxnam));
    std::fprintf(file, "        aidxnam: %s\n", text_or_null(index.aidxnam));
    std::fprintf(file, "        inumseg: %d\n", index.inumseg);
    for (int32_t s = 0; index.isegarr != nullptr && s < index.inumseg; ++s)
        dump_segment(file, index.isegarr[s], s);
}

} // namespace

void kvdbDumpTableDoda(FILE* file, const kvdbTable* table)
{
    if (file == nullptr || table == nullptr)
        return;
    std::fprintf(file, "    Table DODA:\n");
    rule(file, 4);
    std::fprintf(file, "    %-32s fadr     %-12s flen\n", "fsymb", "ftype");
    rule(file, 4);
    for (int32_t i = 0; table->doda != nullptr && i < table->dodaCount; ++i) {
        const DODA& entry = table->doda[i];
        std::fprintf(file, "    %-32s %8p %-12s %d\n", text_or_null(entry.fsymb),
                     reinterpret_cast<void*>(uintptr_t(entry.fadr)),
                     text_or_null(kvdbFieldTypeName(entry.ftype)), entry.flen);
    }
    rule(file, 4);
}

void kvdbDumpTableIfil(FILE* file, const kvdbTable* table)
{
    if (file == nullptr || table == nullptr || table->ifil == nullptr)
        return;
    const IFIL& ifil = *table->ifil;
    std::fprintf(file, "    Table IFIL\n");
    rule(file, 4);
    std::fprintf(file, "    pfilnam: %s\n", text_or_null(ifil.pfilnam));
    std::fprintf(file, "    dfilno : %d\n", ifil.dfilno);
    std::fprintf(file, "    dreclen: %d\n", ifil.dreclen);
    std::fprintf(file, "    dxtdsiz: %d\n", ifil.dxtdsiz);
    std::fprintf(file, "    dfilmod: %d\n", ifil.dfilmod);
    std::fprintf(file, "    ixtdsiz: %d\n", ifil.ixtdsiz);
    std::fprintf(file, "    ifilmod: %d\n", ifil.ifilmod);
    std::fprintf(file, "    rfstfld: %s\n", text_or_null(ifil.rfstfld));
    std::fprintf(file, "    tlstfld: %s\n", text_or_null(ifil.tlstfld));
    std::fprintf(file, "    tfilno:  %d\n", ifil.tfilno);
    std::fprintf(file, "    dnumidx: %d\n", ifil.dnumidx);
    for (int32_t i = 0; ifil.iidxarr != nullptr && i < ifil.dnumidx; ++i)
        dump_index(file, ifil.iidxarr[i], i);
    rule(file, 4);
}

int32_t kvdbDumpTable(const char* functionName, void* handle, int32_t code, const char* fileName)
{
    const kvdbTable* table = handle == nullptr ? nullptr : kvdbGetTable(handle);
    if (table == nullptr || (table->name != nullptr && std::strcmp(table->name, "kvdbdict") == 0))
        return KVDBRET_OK;
    FILE* file = nullptr;
    const int32_t opened = kvdbDebugOpen(&file, fileName);
    if (opened != KVDBRET_OK)
        return kvdbSessionFail(handle, opened);
    if (code != 0)
        std::fprintf(file, "\n%s returned %d <<< ERROR >>>\n", text_or_null(functionName), code);
    std::fprintf(file, "   Table status => name: %s, active: %s, uid: %u, datno: %d,",
                 text_or_null(table->name), table->isOpen != 0 ? "YES" : "NO", table->uid,
                 table->dataFile);
    const char* database = table->database != nullptr ? kvdbDatabaseName(table->database) : nullptr;
    std::fprintf(file, " database: %s\n", database != nullptr ? database : "NULL");
    kvdbDumpTableDoda(file, table);
    kvdbDumpTableIfil(file, table);
    kvdbDebugClose(file);
    return KVDBRET_OK;
}
