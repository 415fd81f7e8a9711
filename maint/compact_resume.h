// A compaction cut short between its two renames, put back by the next
// compaction or open of its data file.
//
// Before its first rename a compaction logs "Compact: renaming original." with
// the data file's name, the old file's temporary name and the copy's, one a
// line. When the data file is missing and the last such entry for it names
// temporaries of the right shape beside it (that no later run of another
// file named), the step is undone (the old file renamed back with its
// segments, the copy deleted) or, with no old file left, finished (the copy
// renamed to the data file's name), and the status log says which. Nothing
// is renamed over an existing file. A run whose renames were settled (the
// data file under its name again, by the run itself or by this recovery)
// logs kCompactSettledLine and the data file's name: its temporaries, when
// any are left, are then never renamed into the data file's place.
#pragma once

#include <cstdint>

// The status log line that starts the names of a compaction's renames.
constexpr const char* kCompactRenamingLine = "Compact: renaming original.";
// The status log line, followed by the data file's name, that closes them.
constexpr const char* kCompactSettledLine = "Compact: renames settled.";

// Logs kCompactSettledLine and data file `name`.
void cmpsettled(const char* name);

// Puts data file `name` back from a compaction interrupted between its
// renames: true when the data file is there again under its name, false
// when nothing was done. The error words come back as on entry.
bool cmpresume(const char* name);

// OPENFILE of data file `name` on filno; when that answers 12 and cmpresume
// brings the file back, OPENFILE again. The open's result.
int16_t cmpopendata(int16_t filno, const char* name, uint16_t mode);
