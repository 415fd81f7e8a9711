// Index key geometry: key parameters and node capacity of a new index, and
// the header's node size code.
#pragma once

#include <cstdint>

#include "files/fcb.h"

// Stores the key parameters in the header image and works out the node
// capacity: 0, 20, 45, 52, 115 or 582 (also left in uerr_cod).
int16_t kvkeyparms(FCB* fcb, int32_t key_length, int32_t key_kind, uint32_t key_flags,
                   int node_space_flag);

// The header node size code of the FCB's node size; 0 with uerr_cod 668 when
// a large size cannot be coded.
uint16_t kvnodsizfld(FCB* fcb);
