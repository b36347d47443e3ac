#pragma once
// Cryptographic randomness for ids and file names.

#include <cstddef>
#include <string>

// Fills the buffer from the system's cryptographic random source; aborts the
// process when that source fails, since nothing can go on safely without it.
void random_fill(void* data, std::size_t size);
// A version-4 UUID as 32 lowercase hexadecimal digits without hyphens.
std::string random_uuid_hex();
// `count` characters drawn uniformly from A-Z, a-z and 0-9.
std::string random_alnum(std::size_t count);
