// Share modes: which opens of one file may coexist.
//
// Inside the process a registry keyed by device and inode lists the open
// handles of each file. Against other processes every open holds shared
// open-file-description locks on sentinel bytes at kFileSentinelBase:
//   +0  the file is open
//   +1  an open has read access     +2  an open has write access
//   +3  an open denies reading      +4  an open denies writing
// An open first tests the sentinels that would refuse it, then takes its
// own. OFD locks belong to the open file description, so closing some other
// descriptor of the file (as classic record locks would) drops nothing.
#pragma once

#include <cstdint>

// 0, or 32 when an open of this file inside the process conflicts.
uint32_t kvOsShareCheck(uint64_t device, uint64_t inode, uint32_t access, uint32_t share);
// Whether the process holds an open handle of the file.
bool kvOsShareIsOpen(uint64_t device, uint64_t inode);
// Lists and unlists a slot under its file; register returns false without
// memory.
bool kvOsShareRegister(uint64_t device, uint64_t inode, uint32_t slot_index);
void kvOsShareUnregister(uint64_t device, uint64_t inode, uint32_t slot_index);

// Cross-process check and claim on descriptor fd: 0, or 32 when an open in
// another process conflicts. File systems without lock support pass.
uint32_t kvOsShareClaim(int fd, bool readable, uint32_t access, uint32_t share);
// 32 when another open file description (any process) holds the file open,
// 0 when none does, or the error (4) when no descriptor is left to ask with.
uint32_t kvOsShareOpenElsewhere(const char* os_path);
