// The table's saved file states: the files an alter replaced inside a
// transaction, kept until the transaction ends. Each entry is a
// kvdbSavedFileState owning its four texts.
#include <initializer_list>

#include "tableapi/alloc.h"
#include "tableapi/codes.h"
#include "tableapi/lists.h"
#include "tableapi/table.h"

int32_t kvdbTableFreeFileStates(kvdbTable* table)
{
    for (int32_t i = 0; i < PtrArrayCount(table->savedFileStates); ++i) {
        auto* state = static_cast<kvdbSavedFileState*>(PtrArrayGet(table->savedFileStates, i));
        if (state == nullptr)
            continue;
        for (char* text : {state->oldName, state->oldPath, state->newName, state->newPath})
            kvdbFree(text);
        kvdbFree(state);
    }
    PtrArrayClear(table->savedFileStates);
    return KVDBRET_OK;
}
