#pragma once
// A vault in a private directory, with key derivation parameters small
// enough that tests do not pay for Argon2 where it is not what they test.

#include "core/vault/vault.hpp"
#include "kdbx/database.hpp"

#include "support/temp_dir.hpp"

#include <cstdio>
#include <string>

inline kdbx::Settings fast_settings() {
    kdbx::Settings s = vault::new_vault_settings();
    s.kdf.iterations = 1;
    s.kdf.memory = 64 * 1024;
    return s;
}

inline SecretString secret(std::string_view text) { return SecretString(text); }

inline std::string password_of(const Vault& v, std::string_view reference) {
    auto got = vault::get_password(v, reference);
    if (!got || !got->has_value()) return "<none>";
    return std::string((*got)->view());
}

// Runs a shell command and returns its standard output.
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int rc = ::pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}
