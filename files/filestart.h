// Building and releasing the file layer core's structures at engine start
// and stop: the file table with the FCB of file number 0, the node and data
// buffers, their hash chains and LRU rings, and the file LRU anchor.
#pragma once

#include <cstdint>

// Widens the node-image pool's item to a whole node image: the node buffer
// figure (page size + 1032) plus the image's slack, rounded up to 8. Called
// right after kvSizePools, which sizes that pool by the node buffer figure
// alone (and keeps that figure for the pools' memory factor).
void kvsizenodepool(uint32_t node_buffer_bytes);

// Needs the pools sized (kvSizePools, kvsizenodepool); 0 or 10 (no
// memory). On failure what was built is released again.
int16_t kvfilesbuild(int32_t files, uint32_t index_buffers, uint32_t data_buffers,
                     uint32_t node_buffer_bytes, uint32_t page_size);
// Frees what kvfilesbuild took outside the pools (the pools themselves are
// released by engine stop).
void kvfilesrelease();
