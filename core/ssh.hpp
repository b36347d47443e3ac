#pragma once
// The OpenSSH client command line for one relay: argument list, environment
// changes and warnings; the host and user name checks that every stored relay
// passes; the askpass program choice; and the installed OpenSSH version.

#include "core/error.hpp"
#include "core/model/resolved_connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct SshCommand {
    std::vector<std::string> argv;                            // "ssh" first, the host last after "--"
    std::vector<std::pair<std::string, std::string>> env_set;  // applied after env_remove
    std::vector<std::string> env_remove;                      // no duplicates
    std::vector<std::string> warnings;                        // shown to the user; the command still works
    bool uses_askpass = false;
};

// Byte strings are kept as std::string: names, values and paths from the
// environment and the file system pass through unchanged.
using OpenSshVersion = std::pair<std::uint32_t, std::uint32_t>;

// The pure parsing step of the version probe: major and minor after the
// first "OpenSSH_", or none.
std::optional<OpenSshVersion> parse_openssh_version(std::string_view text);

namespace ssh {

// The two fields of an issued askpass ticket that the command carries.
struct TicketView {
    std::string_view socket_path;
    std::string_view ticket;  // 64 lowercase hexadecimal digits
};

// What ssh runs as its askpass program, and what the broker's peer check must
// treat as this program's own image.
struct AskpassProgram {
    std::string path;                     // the value of SSH_ASKPASS
    std::string executable;               // the running executable as the system reports it
    std::optional<std::string> appimage;  // set only when APPIMAGE is honoured; then equal to `path`
};

// InvalidHost carrying the host unchanged.
CoreResult<> check_ssh_host(std::string_view host);
// InvalidUser carrying the user unchanged; an empty user passes.
CoreResult<> check_ssh_user(std::string_view user);

// Expands "~" and "~/..." with `home`; any other path is returned unchanged.
std::string expand_home(std::string_view path, const std::optional<std::string>& home);

// APPIMAGE is honoured only when the running executable lies inside the
// AppImage's mount (below APPDIR): the variable is inherited by every child
// of an AppImage launcher, and an unrelated value would pick the program that
// receives the password. PasswordLoginUnavailable when the running
// executable's path cannot be read, since no fallback names this program
// inside ssh ("/proc/self/exe" there is ssh itself).
CoreResult<AskpassProgram> askpass_program();
// The decision of askpass_program on given facts; `appimage` and `appdir` are
// the environment values (absent when unset).
AskpassProgram choose_askpass_program(std::string executable, const std::optional<std::string>& appimage,
                                      const std::optional<std::string>& appdir);
// askpass_program().path.
CoreResult<std::string> askpass_program_path();

// Checks host, user and port, then builds the command. A ticket together with
// a password turns on password mode (askpass options and variables).
CoreResult<SshCommand> build_ssh_command(const ResolvedConnection& connection, std::optional<TicketView> ticket);

// Runs "ssh -V"; none when it cannot be run or prints no version.
std::optional<OpenSshVersion> probe_ssh_version();

}  // namespace ssh
