/*
 * Validates connection fields and builds the argument list and environment for an ssh child
 * process; it also probes the installed client's version. build_ssh_command is the main path. It
 * checks the host, user and port, and resolves the askpass helper only when both a ticket and a
 * password are present. It then assembles the options, key file, login name, "--" and host, and
 * lists the environment variables to set and to remove. The askpass helper is this program's own
 * executable, or the enclosing AppImage when the executable lies inside the directory named by
 * APPDIR.
 */
#include "core/ssh.hpp"
#include "base/files.hpp"

#include "base/text.hpp"

#include <glib.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>

// Declared for removals(), which scans this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The limit counts code points, not bytes.
constexpr std::size_t max_name_chars = 255;

// Covers C0 controls, DEL and the C1 range.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Host names without a colon, and IPv6 zone ids, may use only these ASCII characters.
bool ascii_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// The rules host and user names share: at most 255 characters, no white space
// and no control character. Text that is not UTF-8 cannot be judged by
// characters at all and fails.
bool plain_text_ok(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    std::size_t count = 0;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        auto c = static_cast<char32_t>(g_utf8_get_char(p));
        // The count is incremented before the test, so the 256th character already fails.
        if (++count > max_name_chars || is_unicode_space(c) || is_control(c)) return false;
    }
    return true;
}

bool is_ipv6_address(std::string_view text) {
    std::string copy(text);
    unsigned char buffer[16];
    return ::inet_pton(AF_INET6, copy.c_str(), buffer) == 1;
}

bool is_ipv6_with_zone(std::string_view host) {
    // The zone starts after the first "%", as in "fe80::1%eth0". A second "%" fails the zone
    // character test, and an empty zone fails.
    auto percent = host.find('%');
    if (percent == std::string_view::npos) return is_ipv6_address(host);
    std::string_view zone = host.substr(percent + 1);
    if (zone.empty() || !std::all_of(zone.begin(), zone.end(), ascii_name_char)) return false;
    return is_ipv6_address(host.substr(0, percent));
}

std::string lossy_utf8(std::string_view bytes) {
    // Invalid sequences are replaced rather than rejected, so a path with bad bytes can still be
    // shown. A null result gives empty text.
    std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())),
                                                    g_free);
    return valid ? std::string(valid.get()) : std::string();
}

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::uint32_t> parse_u32(std::string_view digits) {
    // Only digits are allowed, which rules out signs and blanks. A number too large for 32 bits
    // makes from_chars report an error, and the result is nothing.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Whether `inner` is `outer` or lies below it, component by component.
bool path_below(const fs::path& inner, const fs::path& outer) {
    // Comparison is by path component, so "/opt/app/bin/x" lies below "/opt/app" but
    // "/opt/application" does not.
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

const char* const fixed_removals[] = {"TRAVENA_PASSWORD", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE",
                                      "TRAVENA_ASKPASS_SOCKET", "TRAVENA_ASKPASS_TICKET"};

std::vector<std::string> removals() {
    // The fixed names are always removed, whether or not they are set.
    std::vector<std::string> out(std::begin(fixed_removals), std::end(fixed_removals));
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view variable(*entry);
        std::string_view name = variable.substr(0, variable.find('='));
        // Both prefixes are ASCII, so testing the raw bytes gives the same
        // answer as testing the text with invalid bytes replaced.
        if (!name.starts_with("TRAVENA_") && !name.starts_with("SSH_ASKPASS")) continue;
        // Names already listed are not added again.
        if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
    }
    return out;
}

}  // namespace

std::optional<OpenSshVersion> parse_openssh_version(std::string_view text) {
    // The marker may appear anywhere, so text before it is ignored.
    constexpr std::string_view marker = "OpenSSH_";
    auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + marker.size());
    auto dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view major_text = rest.substr(0, dot);
    // A leading "+" on the major number is dropped. The minor number runs up to the first
    // non-digit, so a suffix such as "p1" is ignored. If no digit follows the dot, the result is
    // nothing.
    if (major_text.starts_with('+')) major_text.remove_prefix(1);
    std::string_view after = rest.substr(dot + 1);
    std::size_t digits = 0;
    while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
    auto major = parse_u32(major_text);
    auto minor = parse_u32(after.substr(0, digits));
    if (!major || !minor) return std::nullopt;
    return OpenSshVersion{*major, *minor};
}

namespace ssh {

CoreResult<> check_ssh_host(std::string_view host) {
    auto invalid = [&] { return std::unexpected(CoreError::InvalidHost(std::string(host))); };
    // A leading "-" would make ssh read the host as an option.
    if (host.empty() || host.front() == '-' || !plain_text_ok(host)) return invalid();
    // A colon is allowed only in an IPv6 address, with or without a zone. Every other host,
    // whether a name or dotted IPv4, must use ASCII letters, digits, "-", "." and "_".
    if (host.find(':') != std::string_view::npos) {
        if (!is_ipv6_with_zone(host)) return invalid();
        return {};
    }
    if (!std::all_of(host.begin(), host.end(), ascii_name_char)) return invalid();
    return {};
}

CoreResult<> check_ssh_user(std::string_view user) {
    // An empty user is valid and means that no "-l" is passed.
    if (user.empty()) return {};
    if (user.front() == '-' || !plain_text_ok(user)) return std::unexpected(CoreError::InvalidUser(std::string(user)));
    return {};
}

std::string expand_home(std::string_view path, const std::optional<std::string>& home) {
    if (!home) return std::string(path);
    // Only "~" and "~/…" are expanded; "~name/x" is left as it is. Without a home directory the
    // path is returned unchanged.
    if (path == "~") return *home;
    if (path.starts_with("~/")) return (fs::path(*home) / fs::path(path.substr(2))).string();
    return std::string(path);
}

AskpassProgram choose_askpass_program(std::string executable, const std::optional<std::string>& appimage,
                                      const std::optional<std::string>& appdir) {
    // By default both the path and the executable are the running program, with no AppImage.
    AskpassProgram out{executable, executable, std::nullopt};
    if (!appimage || appimage->empty() || !appdir || appdir->empty()) return out;
    std::error_code ec;
    // Both paths are resolved to canonical form before the containment test, so symlinks cannot
    // fake it. If either resolution fails, the default is kept.
    fs::path mount = fs::canonical(*appdir, ec);
    if (ec) return out;
    fs::path image = fs::canonical(executable, ec);
    if (ec || !path_below(image, mount)) return out;
    out.path = *appimage;
    out.appimage = *appimage;
    return out;
}

CoreResult<AskpassProgram> askpass_program() {
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    // The OS error text of the failed link read becomes the reason password login is unavailable.
    if (ec) return std::unexpected(CoreError::PasswordLoginUnavailable(os_error_text(ec.value())));
    return choose_askpass_program(executable.string(), env_value("APPIMAGE"), env_value("APPDIR"));
}

CoreResult<std::string> askpass_program_path() {
    auto program = askpass_program();
    if (!program) return std::unexpected(program.error());
    return std::move(program->path);
}

CoreResult<SshCommand> build_ssh_command(const ResolvedConnection& c, std::optional<TicketView> ticket) {
    if (auto ok = check_ssh_host(c.host); !ok) return std::unexpected(ok.error());
    if (auto ok = check_ssh_user(c.user); !ok) return std::unexpected(ok.error());
    if (c.port == 0) return std::unexpected(CoreError::InvalidPort());

    // A ticket without a password, or a password without a ticket, builds a plain command with no
    // askpass setup.
    const bool password_mode = ticket && c.password;
    std::optional<AskpassProgram> program;
    if (password_mode) {
        auto chosen = askpass_program();
        // The helper is resolved before any argument is built, so a failure returns only the
        // error.
        if (!chosen) return std::unexpected(chosen.error());
        program = std::move(*chosen);
    }

    SshCommand cmd;
    cmd.argv = {"ssh", "-o", "StrictHostKeyChecking=accept-new", "-o", "ExitOnForwardFailure=yes",
                "-o", "ServerAliveInterval=30", "-o", "ServerAliveCountMax=3", "-o", "ConnectTimeout=20"};
    // The default port 22 is not passed.
    if (c.port != 22) {
        cmd.argv.push_back("-p");
        cmd.argv.push_back(std::to_string(c.port));
    }

    bool key_in_use = false;
    if (!c.key_path.empty()) {
        std::string expanded = expand_home(c.key_path, env_value("HOME"));
        struct stat st;
        // A NUL would cut the path short at the system call and test another file.
        if (c.key_path.find('\0') == std::string::npos && ::stat(expanded.c_str(), &st) == 0) {
            cmd.argv.push_back("-i");
            cmd.argv.push_back(expanded);
            key_in_use = true;
        } else {
            // The path is made valid UTF-8 and isolated for bidirectional text before it goes into
            // the warning. The connection goes ahead without the key.
            cmd.warnings.push_back("SSH-Schlüssel nicht gefunden: " + bidi_isolate(lossy_utf8(expanded)) +
                                   " – Verbindung ohne Schlüssel");
        }
    }

    if (password_mode) {
        // Without a usable key, public-key login is turned off and at most one password prompt is
        // allowed. With a key, the first two options are replaced so that only that key is offered
        // and public-key login is tried first. The prompt limit is kept in both cases.
        const char* options[] = {"PubkeyAuthentication=no", "PreferredAuthentications=password,keyboard-interactive",
                                 "NumberOfPasswordPrompts=1"};
        if (key_in_use) {
            options[0] = "IdentitiesOnly=yes";
            options[1] = "PreferredAuthentications=publickey,password,keyboard-interactive";
        }
        for (const char* option : options) {
            cmd.argv.push_back("-o");
            cmd.argv.push_back(option);
        }
    }
    // "-l" is added only for a non-empty user.
    if (!c.user.empty()) {
        cmd.argv.push_back("-l");
        cmd.argv.push_back(c.user);
    }
    // "--" keeps a host that a later check let through from ever being read
    // as an option.
    cmd.argv.push_back("--");
    cmd.argv.push_back(c.host);

    cmd.env_set = {{"TERM_PROGRAM", "WezTerm"}, {"TERM_PROGRAM_VERSION", "20240203"}};
    // The UTF-8 locale is forced only when the connection asks for it.
    if (c.utf8_support) {
        cmd.env_set.emplace_back("LANG", "C.UTF-8");
        cmd.env_set.emplace_back("LC_ALL", "C.UTF-8");
    }
    if (password_mode) {
        // program is always set when password_mode is true.
        cmd.env_set.emplace_back("SSH_ASKPASS", program->path);
        cmd.env_set.emplace_back("SSH_ASKPASS_REQUIRE", "force");
        cmd.env_set.emplace_back("TRAVENA_ASKPASS_SOCKET", std::string(ticket->socket_path));
        cmd.env_set.emplace_back("TRAVENA_ASKPASS_TICKET", std::string(ticket->ticket));
    }
    // The removal list is taken from this process's environment at the time of the call.
    cmd.env_remove = removals();
    cmd.uses_askpass = password_mode;
    return cmd;
}

std::optional<OpenSshVersion> probe_ssh_version() {
    // g_spawn_sync takes a non-const argv, hence the casts on the literals.
    gchar* argv[] = {const_cast<gchar*>("ssh"), const_cast<gchar*>("-V"), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    // Without G_SPAWN_CHILD_INHERITS_STDIN the child reads from /dev/null.
    gboolean started = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                    &status, nullptr);
    // The owners free both buffers on every path, including a failed start.
    std::unique_ptr<gchar, decltype(&g_free)> out_owner(out, g_free), err_owner(err, g_free);
    // The exit status is not consulted; only the captured text is parsed.
    if (!started) return std::nullopt;
    // Standard error comes first because ssh -V prints its version there. A null buffer counts as
    // empty text.
    return parse_openssh_version(lossy_utf8(err ? err : "") + lossy_utf8(out ? out : ""));
}

}  // namespace ssh
