// Platform calls: console output, process exit, environment, time, process
// facts and memory. These stand in for the kernel32 and C runtime calls the
// engine's base layer makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct BaseCalls {
    // Writes len bytes to a C stream; returns the bytes written.
    size_t (*write_stream)(FILE* stream, const void* data, size_t len);
    int (*flush_stream)(FILE* stream);

    // Ends the process with a status of 0 to 255. A replacement that returns
    // (a test's) makes kvExitProcess end the process with _Exit anyway.
    void (*exit_process)(int status);

    // Environment look-up with the bounded result the engine expects:
    //   -1            the variable is not set;
    //   0..size-1     the value's length; the value and a terminator are in buf;
    //   >= size       the value is too long for buf: the length it needs, not
    //                 counting the terminator. Nothing is copied (buf[0] = 0).
    long (*get_env)(const char* name, char* buf, size_t size);

    // Seconds since 1970 (the C library's time()).
    time_t (*now)();
    // Local broken-down time of t; false when it cannot be formed.
    bool (*local_time)(time_t t, struct tm* out);
    // System time in 100-ns units since 1601-01-01 UTC, at the best precision
    // the system has; false when it cannot be read.
    bool (*precise_time)(uint64_t* out);
    // Processor time used, in CLOCKS_PER_SEC units (the C library's clock()).
    long (*cpu_clock)();

    void (*sleep_ms)(uint32_t ms);
    uint32_t (*process_id)();
    bool (*debugger_present)();

    // The heap. mem_alloc and mem_calloc return null when memory runs out.
    void* (*mem_alloc)(size_t size);
    void* (*mem_calloc)(size_t count, size_t size);
    void* (*mem_realloc)(void* block, size_t size);
    void (*mem_free)(void* block);

    // Buffered C streams for the engine's own text files (the status log):
    // the C library's fopen and fclose. open_stream returns null on failure.
    FILE* (*open_stream)(const char* path, const char* mode);
    int (*close_stream)(FILE* stream);

    // The system's message text for a Windows error number (the numbers the
    // file calls report; 20000 + errno for errors without a Windows number),
    // terminated and cut to size. False when the system has no text for it.
    bool (*error_text)(uint32_t code, char* buf, size_t size);

    // Changes the working directory: 0, or the errno of the refusal.
    int (*change_dir)(const char* path);
    // Whether the process has a console of its own (in place of reading
    // the console title): on Linux, whether a controlling terminal opens.
    bool (*has_console)();
    // The device a drive letter (A..Z) stands for (in place of
    // QueryDosDeviceA), terminated and cut to size; false when the letter
    // names no device. Linux has no drive letters: always false.
    bool (*dos_device)(char letter, char* buf, size_t size);
    // The size of the file behind a C file descriptor: 0, or the Windows
    // error number of the failure (as the file calls report them).
    uint32_t (*fd_size)(int fd, uint64_t* size);

    // Memory the system hands out as zero pages and backs only where it is
    // first touched (an anonymous private mapping, not reserved): null when
    // none can be had. mem_unmap gives back such a block with its size.
    void* (*mem_map)(size_t size);
    void (*mem_unmap)(void* block, size_t size);
};

BaseCalls default_base_calls();

// Ends the process through the seam; never returns.
[[noreturn]] void kvExitProcess(int status);
