// Runs a test in a fresh working directory and reads back the status log
// "KVSTATUS.QZS" written there, parsed into entries.
//
// The status log is one stream per process and stays open between calls;
// LogCapture closes it when it starts and when it ends, so the entries of a
// test land in its own directory.
#pragma once

#include <string>
#include <vector>

#include "support/tempdir.h"

struct StatusLogEntry {
    std::string time_line;   // asctime text without its line feed; empty for a raw entry
    std::string message;     // the text after the tab, without the code suffix
    bool has_code = false;   // the line ended in ": <code>"
    int code = 0;
    std::string line;        // the whole second line (or the raw line)
};

// Splits log text into entries. A line that looks like an asctime time
// ("Mon Dec 14 09:05:02 2026") followed by a " - User# nnnnn\t" line makes
// one entry; any other line is a raw entry (kvLogStatus with 30987). The
// code is taken from a trailing ": <integer>".
std::vector<StatusLogEntry> parse_status_log(const std::string& text);

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const TempDir& dir() const { return dir_; }
    std::string log_path() const;
    bool log_exists() const;
    // The raw bytes of the log (empty when there is none).
    std::string text() const;
    std::vector<StatusLogEntry> entries() const;

private:
    TempDir dir_;
    ScopedCwd cwd_;
};
