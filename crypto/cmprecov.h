// Recovery of an interrupted master-key change.
#pragma once

#include <cstdint>

constexpr const char* kCmpRecovLogName = "CMPRECOV.QZS";

// Replays an interrupted master-key change recorded in "CMPRECOV.QZS": 0
// when there is nothing to replay or the replay succeeded; otherwise an
// error code with the reason in message (size bytes, terminated).
int kvcmprecovRecover(char* message, int32_t size);
