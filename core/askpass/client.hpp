#pragma once
// The askpass client mode: ssh starts this executable with its prompt as the
// only argument and TRAVENA_ASKPASS_SOCKET and TRAVENA_ASKPASS_TICKET in the
// environment; it trades the ticket for the password at the broker and
// prints it. It never writes anything else, and never to standard error.

#include "base/secret.hpp"

#include <optional>
#include <string_view>

namespace askpass {

// The whole client run: 0 when the password and a line feed were written to
// standard output, 1 on every failure.
int askpass_client_main(std::string_view prompt);

// Answers one prompt on the given file descriptor; 0 or 1 as above.
int answer_prompt(std::string_view prompt, std::string_view socket_path, std::string_view ticket, int out_fd);

// Whether ssh asks for a password (and not for a key passphrase, a host key
// decision or anything else).
bool is_password_prompt(std::string_view prompt);

// One request to the broker; none on any failure.
std::optional<SecretString> request_password(std::string_view socket_path, std::string_view ticket);

}  // namespace askpass
