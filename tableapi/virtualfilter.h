// The view filter of a virtual table (virtual kind 0x10000), the block its
// table's virtualFilter points at once a view is loaded. The layout image
// and field name list are the physical file's, as the engine gave them when
// the view was loaded; the filter text is compiled against them on first
// use and the compiled filter kept here.
#pragma once

#include <cstdint>

struct kvdbVirtualFilter {
    char* name;                       // the virtual table's name
    uint8_t* layoutImage;             // the physical file's record layout image
    uint8_t* fieldNames;              // and its field name list
    char* filterText;                 // null or empty: no filter
    void* compiled;                   // the compiled filter text, null until first use
    int32_t compiledKind;             // 0 a tree, 1 a callback filter (its text)
    int32_t firstValue;               // -1
    uint8_t* firstBlock;
    uint32_t firstBlockLength;
    uint8_t* secondBlock;
    uint32_t secondBlockLength;
    int32_t secondValue;              // -1
};
