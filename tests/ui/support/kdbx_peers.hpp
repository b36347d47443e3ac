#pragma once
// Vault files made and read by a KDBX peer (pykeepass on the system Python),
// for the UI tests that start from a vault another program wrote or check
// one this program wrote.

#include "support/pykeepass.hpp"

#include <glib.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kdbx_peers {

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

inline Run run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run r;
    char* out = nullptr;
    char* err = nullptr;
    int wait_status = 0;
    if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait_status,
                     nullptr)) {
        r.status = g_spawn_check_wait_status(wait_status, nullptr) ? 0 : 1;
        r.out = out ? out : "";
        r.err = err ? err : "";
    }
    g_free(out);
    g_free(err);
    return r;
}

// A KDBX 4 file as pykeepass writes it (Argon2d, here with small
// parameters so the tests do not pay for key derivation), holding one entry.
inline Run make_vault(const std::filesystem::path& file, const std::string& password) {
    static const std::string script = std::string(pykeepass_test::CREATE_SMALL_VAULT) + R"(
g = kp.add_group(kp.root_group, "Servers")
kp.add_entry(g, "web", "alice", "s3cr3t")
kp.save()
)";
    return run({"/usr/bin/python3", "-c", script, file.string(), password});
}

// Every entry password of the file as pykeepass reads it; none when it
// cannot open the file with `password` or the file is not KDBX 4.
inline std::optional<std::vector<std::string>> entry_passwords(const std::filesystem::path& file,
                                                              const std::string& password) {
    static const char* const script = R"(
import sys
from pykeepass import PyKeePass
kp = PyKeePass(sys.argv[1], password=sys.argv[2])
print(kp.kdbx.header.value.major_version)
for e in kp.entries:
    print(e.password or "")
)";
    auto r = run({"/usr/bin/python3", "-c", script, file.string(), password});
    if (r.status != 0) return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);
    if (line != "4") return std::nullopt;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace kdbx_peers
