// The file verification of a set a test made, as a finding: empty when the
// verifier answers 0, else its answer and every problem it reported.
#pragma once

#include <cstdint>
#include <string>

// Verifies the set whose data file is named (the set closed) with the
// options given (0x1E: both scans, each with its lookups).
std::string verify_file_findings(const std::string& data_name, uint32_t options = 0x1E);
