// An independent decoder of the keyed byte substitution that kvsrvr.set and
// mode-1 encrypted files use, written from the rule alone:
//   stored = S[(plain + (p mod 256) + key[p mod keylen]) mod 256],
//   S[i] = (A - B*i) mod 256 with B odd,
// inverted here by solving for i with the inverse of B modulo 256 (no table).
#pragma once

#include <cstdint>
#include <string>

std::string subst_decode(const std::string& stored, uint32_t first_position, const std::string& key,
                         uint8_t a, uint8_t b);
std::string subst_encode(const std::string& plain, uint32_t first_position, const std::string& key,
                         uint8_t a, uint8_t b);
