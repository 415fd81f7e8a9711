// The instance registry, the error-word readers and the two engine
// initialisation entries.
//
// Instances form a ring through EngineInstanceState::next and carry names of
// at most 31 characters; the process-wide current-instance pointer
// (base/instance.h) names the one every engine routine works on. The first
// instance that kvInitEngine / kvInitEngineEx creates is "kvREG_DEF_ID".
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/instance.h"

constexpr const char* kDefaultInstanceName = "kvREG_DEF_ID";
constexpr int32_t kMaxSectorFactor = 512;   // page size 65536
constexpr uint16_t kDefaultUserProfile = 33;

// The start-up record kvInitEngineEx builds on its stack (zero-filled) and
// hands to kvStartEngine. Page size = sector factor x 128.
struct StartupParams {
    uint16_t version;            // 1
    uint16_t word2;              // 2
    char* local_directory;
    char* second_directory;
    void* third_directory;
    uint32_t index_buffers;
    uint32_t data_buffers;
    uint16_t files;
    uint16_t sector_factor;
    uint16_t second_dir_mode;
    uint16_t local_dir_mode;
    uint8_t reserved[200 - 48];
};
static_assert(sizeof(StartupParams) == 200, "the start-up record is 200 bytes");

// Engine start-up (base/startup.cpp): 0 or an error code.
uint16_t kvStartEngine(StartupParams* params);

// kvInitEngineEx with data buffers = index buffers and user profile 33.
uint16_t kvInitEngine(uint16_t index_buffers, uint16_t files, uint16_t sector_factor);
// Starts the engine in the current instance, creating and registering
// "kvREG_DEF_ID" when none is current: 0, 82 (no memory for the instance or
// its ISAM-context hash table), or start-up's error, also left in uerr_cod.
uint16_t kvInitEngineEx(uint16_t index_buffers, uint16_t files, uint16_t sector_factor,
                        uint16_t data_buffers, uint16_t user_profile, void* unused1 = nullptr,
                        void* unused2 = nullptr, void* unused3 = nullptr);

// 0: a new blank instance is registered and current; 518 the name is taken
// (the current instance is unchanged); 82 no memory.
int16_t kvRegisterInstance(const char* name);
// 0: the named instance is current; 516 no instance at all; 517 unknown.
int16_t kvSwitchInstance(const char* name);
// The named instance or null; the current instance is unchanged.
EngineInstanceState* kvFindInstance(const char* name);
// 0, 516, 517: removes the instance from the ring and frees its block (the
// caller stops its engine first).
int16_t kvUnregisterInstance(const char* name);
// The current instance's name, or null.
const char* kvCurrentInstanceName();
// Makes the next instance of the ring current and returns its name; null
// when there is no instance.
const char* kvNextInstance();

// The current instance's error words, zero-extended; 0 when no instance is
// current.
uint32_t kvGetUserError();
uint32_t kvGetIsamError();
uint32_t kvGetSystemError();
uint32_t kvGetIsamErrorFile();

// Counts every change of the instances that exist: an instance made,
// registered, unregistered or freed. While it stays the same, an instance
// found by name is still that instance under that name, so a caller may
// keep its pointer instead of looking the name up again.
extern uint64_t g_kvInstanceChanges;
inline uint64_t kvInstanceChanges()
{
    return g_kvInstanceChanges;
}

// A zero-filled instance block outside the registry, made current; and its
// release. Nothing in the engine uses this pair.
EngineInstanceState* kvAllocInstanceBlock();
void kvFreeInstanceBlock(EngineInstanceState* block);
