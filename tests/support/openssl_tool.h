// The system's openssl program as a second, independent implementation of
// the ciphers and digests: tests open the files the engine writes with it.
#pragma once

#include <string>
#include <vector>

// Whether /usr/bin/openssl is there to run.
bool openssl_available();

// Runs openssl with the arguments and standard input; a non-zero exit fails
// the calling test. Returns its standard output.
std::string openssl_run(std::vector<std::string> args, std::string input = {});

// The bytes as lower-case hex, as openssl's -K, -iv and hexkey: take them.
std::string openssl_hex(const std::string& bytes);
