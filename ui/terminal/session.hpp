#pragma once
// The parts of starting a session that need no widget: the bytes a message
// becomes in the terminal, the environment handed to ssh, and the command
// build that takes an issued ticket back when it fails. Private to this
// folder: besides its own files only the folder's tests include it, for the
// bytes and the environment that no widget shows.

#include "core/askpass/broker.hpp"
#include "core/error.hpp"
#include "core/model/resolved_connection.hpp"
#include "core/ssh.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// "\r\n{text}\r\n" with every control character but CR and LF made
// visible, so a crafted relay name or error text cannot drive the
// terminal, and a doubled CR reduced to one.
std::string message_bytes(std::string_view text);

// The refusal text for a password login with this OpenSSH version (below
// 8.4 ssh has no SSH_ASKPASS_REQUIRE and would ask on the terminal), or
// none; an unknown version lets the login go ahead.
std::optional<std::string> openssh_refusal(const std::optional<OpenSshVersion>& version);

// The whole environment of the ssh child: the inherited variables (valid
// UTF-8 only, without TRAVENA_*, SSH_ASKPASS* and env_remove), then
// env_set, each name once. `inherited` ends with a null pointer.
std::vector<std::string> child_environment(const char* const* inherited, const SshCommand& command);

// The command for a resolved relay. A ticket issued for it is withdrawn
// from the server at once when the command cannot be built: nobody would
// redeem it, and it would hold the password for its whole lifetime.
CoreResult<SshCommand> build_session_command(const ResolvedConnection& connection,
                                             const std::optional<askpass::AskpassTicket>& ticket,
                                             askpass::AskpassServer* server);

}  // namespace terminal
