/*
 * Turns text into bytes the terminal can show without obeying them, decides whether an old OpenSSH
 * must refuse a password login, assembles the ssh child's environment, and builds the session
 * command. message_bytes frames its text and passes it through append_escaped. child_environment
 * filters the inherited variables before overlaying the command's own. build_session_command gives
 * a failed build's ticket back to the askpass server.
 */
#include "ui/terminal/session.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

bool valid_utf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string hex_escape(const char* pattern, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

void append_escaped(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            if (byte < 0x20 && byte != '\r' && byte != '\n')
                out += hex_escape("\\x%02x", byte);
            else
                out += static_cast<char>(byte);
            ++p;
            continue;
        }
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        // GLib returns -1 for an invalid sequence and -2 for an incomplete one. Advancing a single
        // byte emits one replacement character per bad byte and resynchronises on the next byte.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            // A stray byte of a broken sequence: VTE would show the
            // replacement character for it anyway.
            out += "\xef\xbf\xbd";
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        if (c >= 0x80 && c <= 0x9f)
            out += hex_escape("\\u%04x", c);
        else
            out.append(p, next);
        p = next;
    }
}

}  // namespace

std::string terminal::message_bytes(std::string_view text) {
    std::string framed = "\r\n";
    append_escaped(framed, text);
    framed += "\r\n";
    std::string out;
    out.reserve(framed.size());
    for (std::size_t i = 0; i < framed.size(); ++i) {
        out += framed[i];
        // Skipping the second CR collapses a doubled CR. Text ending in CR plus the closing CR LF
        // gives CR CR LF, which leaves as CR LF.
        if (framed[i] == '\r' && i + 1 < framed.size() && framed[i + 1] == '\r') ++i;
    }
    return out;
}

std::optional<std::string> terminal::openssh_refusal(const std::optional<OpenSshVersion>& version) {
    // The pair is major then minor: 7.9 and 8.3 yield the refusal, while 8.4, 8.10 and 9.0 yield
    // none.
    if (!version || version->first > 8 || (version->first == 8 && version->second >= 4)) return std::nullopt;
    return "OpenSSH " + std::to_string(version->first) + "." + std::to_string(version->second) +
           " ist älter als 8.4: Passwortanmeldung ist deaktiviert – bitte Schlüssel verwenden";
}

std::vector<std::string> terminal::child_environment(const char* const* inherited, const SshCommand& command) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const char* const* e = inherited; e && *e; ++e) {
        std::string_view entry = *e;
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = entry.substr(0, equals);
        std::string_view value = entry.substr(equals + 1);
        if (!valid_utf8(name) || !valid_utf8(value)) continue;
        if (name.starts_with("TRAVENA_") || name.starts_with("SSH_ASKPASS")) continue;
        if (std::ranges::find(command.env_remove, name) != command.env_remove.end()) continue;
        entries.emplace_back(name, value);
    }
    for (const auto& [name, value] : command.env_set) {
        // An env_set name first removes every earlier entry with that name, inherited or set, then
        // goes to the end. So the last env_set value for a name wins.
        std::erase_if(entries, [&](const auto& entry) { return entry.first == name; });
        entries.emplace_back(name, value);
    }
    std::vector<std::string> result;
    result.reserve(entries.size());
    for (const auto& [name, value] : entries) result.push_back(name + "=" + value);
    return result;
}

CoreResult<SshCommand> terminal::build_session_command(const ResolvedConnection& connection,
                                                       const std::optional<askpass::AskpassTicket>& ticket,
                                                       askpass::AskpassServer* server) {
    std::optional<ssh::TicketView> view;
    if (ticket) view = ssh::TicketView{ticket->socket_path, ticket->ticket};
    auto command = ssh::build_ssh_command(connection, view);
    // The withdrawal's result is discarded, and the build error is returned unchanged.
    if (!command && ticket && server) (void)askpass::ticket_expired_unused(*server, ticket->ticket);
    return command;
}
