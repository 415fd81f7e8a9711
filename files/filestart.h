// Building and releasing the file layer core's structures at engine start
// and stop: the file table with the FCB of file number 0, the node and data
// buffers, their hash chains and LRU rings, and the file LRU anchor.
#pragma once

#include <cstdint>

// Needs the pools sized (kvSizePools); 0 or 10 (no memory). On failure what
// was built is released again.
int16_t kvfilesbuild(int32_t files, uint32_t index_buffers, uint32_t data_buffers,
                     uint32_t node_buffer_bytes, uint32_t page_size);
// Frees what kvfilesbuild took outside the pools (the pools themselves are
// released by engine stop).
void kvfilesrelease();
