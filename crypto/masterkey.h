// The master key at start-up. With advanced encryption on (the environment
// variable KAVEL_ADVANCED_ENCRYPTION equal to "YES" in any letter case) the
// key comes from, in this order: the AWS secret manager (when an AWS key id
// is configured); the encrypted password store named by
// KAVEL_MASTER_KEY_FILE; up to three console prompts. A password from the
// store or the console must verify against "kvsrvr.pvf"; the key is always
// derived from the password with kvPasswordToKey. When no source delivers
// it the server stops (kvcatend, exit code 100).
//
// The AWS credentials are kept between calls, encrypted in memory under a
// random per-process key.
#pragma once

#include <cstdint>

#include "base/instance.h"

constexpr int kMasterKeyBytes = 32;
constexpr uint16_t AWS_NO_CREDENTIALS = 129;
constexpr uint16_t AWS_WRONG_SECRET_ERR = 601;
constexpr const char* kMasterVerifyFile = "kvsrvr.pvf";
constexpr const char* kMasterShutdownMessage =
    "The master encryption key must be entered in order to start this server.  The server will "
    "now shut down.";
constexpr const char* kMasterPrompt =
    "This utility requires a master encryption key in order to start.\nPlease enter master "
    "encryption key: ";

// 0 when no key is needed or the key is in place; otherwise it does not
// return.
int kvGetMasterKey();
// The same three sources without stopping the process: 0, 1 when no source
// delivered the key, or the AWS road's error code. Prompted passwords are
// checked against verify_file, the store's against "kvsrvr.pvf".
int kvGetCurrentMasterKey(const char* verify_file);
// 0 with the master key in place, or an error code (logged).
int kvGetMasterKeyFromAWS(const char* stage, const char* verify_file, int put_back);

int kvSaveAWSCredentials(const AwsCredentialPair* pair);
// A fresh decrypted copy: both texts live in one heap block that
// out->access_key points at (free that one block).
int kvLoadAWSCredentials(AwsCredentialPair* out);
void kvClearAWSCredentials();
// Draws a new 32-byte credential key: 0, or 82 when the generator cannot be
// set up or its entropy fails (the key in use then stays as it was).
int kvNewAWSCredentialKey();

// Process-wide state.
bool kvAdvancedEncryption();
const uint8_t* kvMasterKey();
int kvMasterKeyLength();
bool kvMasterKeyPresent();
// Installs key (length bytes, at most kMasterKeyBytes, the rest zero) as the
// master key: the master-key change, once every file is re-wrapped.
void kvSetMasterKey(const uint8_t* key, int length);
// Turns advanced encryption on or off for the rest of the process, as the
// environment setting does (for programs and tests that set it directly).
void kvSetAdvancedEncryption(bool on);
