/*
 * Tests the core SSH helpers: host and user checks, home expansion of key paths, the argument list
 * and environment that build_ssh_command assembles for a connection, the choice of askpass
 * program, and reading the OpenSSH client version. Inputs come from small helpers (target, secret,
 * repeat). Where the process environment matters, EnvGuard scopes each change so HOME, PATH,
 * APPIMAGE and askpass variables get their earlier values back afterwards. Table tests pair each
 * input with its expected outcome and, on rejection, check that the error carries the input
 * unchanged. The version probe expects a real ssh client on PATH.
 */
#include "core/ssh.hpp"

#include "support/temp_dir.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// Sets or removes an environment variable for one scope.
class EnvGuard {
public:
    // The current value is copied into old_ before any change, because the pointer getenv returns
    // may not survive the setenv or unsetenv that follows. The last setenv argument, 1, overwrites
    // an existing value.
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // Restores the state seen at construction: the earlier value if there was one, otherwise the
    // variable is removed, even when the test set it.
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Kept as a raw pointer, so the name passed in must outlive the guard; every use in this file
    // passes a string literal.
    const char* name_;
    // Empty when the variable was unset at construction, which tells the destructor to unset it
    // rather than restore it.
    std::optional<std::string> old_;
};

// Concatenates n copies of unit. It builds strings whose byte length differs from their character
// count: 255 copies of the two-byte 'é' give 510 bytes.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// Only id, name and host are set. Every other field keeps the type's default until a test
// overrides it.
ResolvedConnection target(std::string host = "db.example.org") {
    ResolvedConnection c;
    c.id = "r1";
    c.name = "DB";
    c.host = std::move(host);
    return c;
}

SecretString secret(std::string_view text) { return SecretString(text); }

// Reads the Linux /proc link of the running test binary. This is the askpass path expected when no
// APPIMAGE value is honoured.
std::string own_executable() { return fs::read_symlink("/proc/self/exe").string(); }

// Catches hosts that could pass as options, IPv6 forms with bad zones, and byte-counted lengths.
TEST(CheckSshHost, Table) {
    // Rejected forms include a leading '-', any whitespace including non-ASCII spaces, control
    // bytes, non-ASCII letters, invalid UTF-8, an embedded NUL, brackets, a prefix length, and a
    // '%' zone that is empty, holds a space, a slash or a second '%', or follows a name that is
    // not IPv6. The last two rows put the length limit at 255 bytes.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"-oProxyCommand=id", false},
        {"fe80::1%eth0", true},
        {"fe80::1%en_0.1-a", true},
        {"fe80::1%", false},
        {"fe80::1%eth 0", false},
        {"fe80::1%eth0%1", false},
        {"fe80::1%eth/0", false},
        {"[::1]", false},
        {"::1", true},
        {"::ffff:192.0.2.1", true},
        {"1::2::3", false},
        {"::1/64", false},
        {"192.168.0.1", true},
        {"web-01.example_org", true},
        {"..a..", true},
        {"host%eth0", false},
        {"a b", false},
        {"a\tb", false},
        {"a\u00a0b", false},
        {"a\u3000b", false},
        {"a\x01", false},
        {"a\x7f", false},
        {"a\u0085", false},
        {"h\u00f6st", false},
        {"a\xff", false},
        {std::string("a\0b", 3), false},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
    };
    for (const auto& [host, ok] : cases) {
        auto result = ssh::check_ssh_host(host);
        EXPECT_EQ(result.has_value(), ok) << host;
        // The error must carry the host exactly as passed, so the message shows what was rejected.
        if (!result) {
            EXPECT_EQ(result.error(), CoreError::InvalidHost(host));
        }
    }
}

// Catches user names that could pass as options or carry white space, and lengths counted in bytes.
TEST(CheckSshUser, Table) {
    // Unlike a host, an empty user and non-ASCII letters pass, while a leading '-', any
    // whitespace, C0 or C1 controls and invalid UTF-8 fail. 255 copies of 'é' (510 bytes) pass but
    // 256 (512 bytes) fail, so the byte limit lies between those lengths.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"root", true},
        {"j\u00f6rg", true},
        {"-l", false},
        {"a-b", true},
        {"a b", false},
        {"a\u2003b", false},
        {" root", false},
        {"a\x01", false},
        {"a\u009f", false},
        {"a\xff", false},
        {repeat("\u00e9", 255), true},
        {repeat("\u00e9", 256), false},
    };
    for (const auto& [user, ok] : cases) {
        auto result = ssh::check_ssh_user(user);
        EXPECT_EQ(result.has_value(), ok) << user;
        if (!result) {
            EXPECT_EQ(result.error(), CoreError::InvalidUser(user));
        }
    }
}

// Catches "~user" expanded as the own home, or a missing separator when joining.
TEST(ExpandHome, Table) {
    // Each tuple holds path, HOME and expected result. Only a lone '~' or a leading '~/' expands.
    // A trailing slash on HOME is not doubled, '~//etc/key' becomes the absolute '/etc/key',
    // '~bob' and a '~' inside the path stay untouched, and without HOME the path comes back as
    // given.
    const std::tuple<const char*, std::optional<std::string>, const char*> cases[] = {
        {"~", "/home/a", "/home/a"},
        {"~/.ssh/id", "/home/a", "/home/a/.ssh/id"},
        {"~/.ssh/id", "/home/a/", "/home/a/.ssh/id"},
        {"~//etc/key", "/home/a", "/etc/key"},
        {"~bob/.ssh/id", "/home/a", "~bob/.ssh/id"},
        {"/abs/~/id", "/home/a", "/abs/~/id"},
        {"~/.ssh/id", std::nullopt, "~/.ssh/id"},
    };
    for (const auto& [path, home, expected] : cases) EXPECT_EQ(ssh::expand_home(path, home), expected) << path;
}

// Catches any change of the fixed argument list, the option order, or the host not last after "--".
TEST(BuildSshCommand, ExampleArgv) {
    auto c = target();
    c.port = 2222;
    c.user = "admin";
    c.password = secret("pw");
    // The ticket is a socket path plus a 64-character token. Both reach the child through the
    // environment, not through argv.
    auto cmd = ssh::build_ssh_command(c, ssh::TicketView{"/run/x/askpass.sock", std::string(64, 'a')});
    ASSERT_TRUE(cmd);
    // After 'ssh' come five fixed -o pairs. '-p' appears only because the port is not 22, then
    // password-only authentication options since no key is set, '-l' for the user, and '--' so the
    // host can never be read as an option.
    const Args expected = {"ssh", "-o", "StrictHostKeyChecking=accept-new", "-o", "ExitOnForwardFailure=yes",
                           "-o", "ServerAliveInterval=30", "-o", "ServerAliveCountMax=3", "-o", "ConnectTimeout=20",
                           "-p", "2222", "-o", "PubkeyAuthentication=no",
                           "-o", "PreferredAuthentications=password,keyboard-interactive",
                           "-o", "NumberOfPasswordPrompts=1", "-l", "admin", "--", "db.example.org"};
    EXPECT_EQ(cmd->argv, expected);
    EXPECT_TRUE(cmd->uses_askpass);
    EXPECT_TRUE(cmd->warnings.empty());
    // env_set is an ordered list, compared whole. SSH_ASKPASS points at askpass_program_path(),
    // and SSH_ASKPASS_REQUIRE=force makes ssh use that helper even when a terminal is present.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"TERM_PROGRAM", "WezTerm"}, {"TERM_PROGRAM_VERSION", "20240203"}, {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"}, {"SSH_ASKPASS", *ssh::askpass_program_path()}, {"SSH_ASKPASS_REQUIRE", "force"},
        {"TRAVENA_ASKPASS_SOCKET", "/run/x/askpass.sock"}, {"TRAVENA_ASKPASS_TICKET", std::string(64, 'a')},
    };
    EXPECT_EQ(cmd->env_set, env);
    // The password must not appear in any argument, where other processes could read it from the
    // process list.
    for (const auto& arg : cmd->argv) EXPECT_EQ(arg.find("pw"), std::string::npos);
}

// Catches password options without a ticket, or askpass variables set without a password.
TEST(BuildSshCommand, PasswordModeNeedsTicketAndPassword) {
    auto c = target();
    c.utf8_support = false;
    c.password = secret("");
    // With no ticket, askpass is not used even though a password is set. 13 arguments remain:
    // 'ssh', five -o pairs, '--' and the host. With utf8_support off, env_set holds only two
    // entries.
    auto no_ticket = ssh::build_ssh_command(c, std::nullopt);
    ASSERT_TRUE(no_ticket);
    EXPECT_FALSE(no_ticket->uses_askpass);
    EXPECT_EQ(no_ticket->argv.size(), 13u);
    EXPECT_EQ(no_ticket->env_set.size(), 2u);

    // An empty password still counts as a password, so with a ticket askpass is used.
    auto empty_password = ssh::build_ssh_command(c, ssh::TicketView{"s", "t"});
    ASSERT_TRUE(empty_password);
    EXPECT_TRUE(empty_password->uses_askpass);

    // With no password the ticket is ignored, and argv equals the no-ticket case. Password options
    // are added only when both are present.
    c.password.reset();
    auto no_password = ssh::build_ssh_command(c, ssh::TicketView{"s", "t"});
    ASSERT_TRUE(no_password);
    EXPECT_FALSE(no_password->uses_askpass);
    EXPECT_EQ(no_password->argv, no_ticket->argv);
}

// Catches a port check that runs before the host and user checks, or a "-p" for port 22.
TEST(BuildSshCommand, CheckOrder) {
    // All three fields are invalid at once. The expected errors show the order: host first, then
    // user, then port.
    auto c = target("-bad");
    c.port = 0;
    c.user = "-x";
    EXPECT_EQ(ssh::build_ssh_command(c, std::nullopt), std::unexpected(CoreError::InvalidHost("-bad")));
    c.host = "ok";
    EXPECT_EQ(ssh::build_ssh_command(c, std::nullopt), std::unexpected(CoreError::InvalidUser("-x")));
    // An empty user is valid and only leaves out '-l'.
    c.user = "";
    EXPECT_EQ(ssh::build_ssh_command(c, std::nullopt), std::unexpected(CoreError::InvalidPort()));
    // 22 is the ssh default port, so no '-p' is emitted.
    c.port = 22;
    auto cmd = ssh::build_ssh_command(c, std::nullopt);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(std::count(cmd->argv.begin(), cmd->argv.end(), "-p"), 0);
    EXPECT_EQ(std::count(cmd->argv.begin(), cmd->argv.end(), "-l"), 0);
}

// Catches key paths not expanded below HOME, missing keys passed to ssh, and the wrong option set with a key.
TEST(BuildSshCommand, KeyFile) {
    // A temporary HOME holding a real key file. The key path is given with '~', so it must be
    // expanded against HOME.
    TempDir home;
    fs::create_directories(home / ".ssh");
    spit(home / ".ssh/id", "key");
    EnvGuard env("HOME", home.path().string());
    auto c = target();
    c.key_path = "~/.ssh/id";
    c.password = secret("pw");
    auto cmd = ssh::build_ssh_command(c, ssh::TicketView{"s", "t"});
    ASSERT_TRUE(cmd);
    // The first 11 arguments are 'ssh' and the five fixed -o pairs. With the key present, the tail
    // has '-i' with the absolute expanded path, IdentitiesOnly=yes, and publickey tried before the
    // password methods.
    const Args tail(cmd->argv.begin() + 11, cmd->argv.end());
    const Args expected = {"-i", (home / ".ssh/id").string(), "-o", "IdentitiesOnly=yes",
                           "-o", "PreferredAuthentications=publickey,password,keyboard-interactive",
                           "-o", "NumberOfPasswordPrompts=1", "--", "db.example.org"};
    EXPECT_EQ(tail, expected);
    EXPECT_TRUE(cmd->warnings.empty());

    // A key path that does not exist is left out of argv. The options fall back to password-only
    // (PubkeyAuthentication=no at index 12), and one warning names the expanded path wrapped by
    // bidi_isolate.
    c.key_path = "~/.ssh/missing";
    cmd = ssh::build_ssh_command(c, ssh::TicketView{"s", "t"});
    ASSERT_TRUE(cmd);
    EXPECT_EQ(std::count(cmd->argv.begin(), cmd->argv.end(), "-i"), 0);
    EXPECT_EQ(cmd->argv[12], "PubkeyAuthentication=no");
    ASSERT_EQ(cmd->warnings.size(), 1u);
    EXPECT_EQ(cmd->warnings[0],
              "SSH-Schlüssel nicht gefunden: " + bidi_isolate((home / ".ssh/missing").string()) +
                  " – Verbindung ohne Schlüssel");

    // 11 bytes with a NUL after a valid key path. It must not be taken for the existing
    // '~/.ssh/id', so no '-i' is emitted and one warning results.
    c.key_path = std::string("~/.ssh/id\0x", 11);
    cmd = ssh::build_ssh_command(c, std::nullopt);
    EXPECT_EQ(std::count(cmd->argv.begin(), cmd->argv.end(), "-i"), 0);
    EXPECT_EQ(cmd->warnings.size(), 1u);
}

// Catches "~" expanded against something other than HOME when HOME is unset.
TEST(BuildSshCommand, KeyWithoutHome) {
    // With HOME unset, '~' stays unexpanded, and the warning shows the path as written.
    EnvGuard env("HOME", std::nullopt);
    auto c = target();
    c.key_path = "~/.ssh/id";
    auto cmd = ssh::build_ssh_command(c, std::nullopt);
    ASSERT_TRUE(cmd);
    ASSERT_EQ(cmd->warnings.size(), 1u);
    EXPECT_EQ(cmd->warnings[0],
              "SSH-Schlüssel nicht gefunden: " + bidi_isolate("~/.ssh/id") + " – Verbindung ohne Schlüssel");
}

// Catches inherited askpass or TRAVENA_ variables that reach the child, or duplicates in the list.
TEST(BuildSshCommand, EnvRemove) {
    // Plants inherited variables the child must not see, plus one name that holds the prefix only
    // after its first character.
    EnvGuard a("TRAVENA_EXTRA", "1");
    EnvGuard b("SSH_ASKPASS", "/usr/bin/other");
    EnvGuard d("SSH_ASKPASS_FOO", "x");
    EnvGuard e("XTRAVENA_NOT", "x");
    auto cmd = ssh::build_ssh_command(target(), std::nullopt);
    ASSERT_TRUE(cmd);
    // env_remove starts with these five names in this order, followed by the matching names found
    // in this process's environment.
    const Args fixed = {"TRAVENA_PASSWORD", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "TRAVENA_ASKPASS_SOCKET",
                        "TRAVENA_ASKPASS_TICKET"};
    // At least the five fixed names plus the two inherited ones. SSH_ASKPASS is both fixed and
    // inherited but must appear once. XTRAVENA_NOT stays because the prefix has to start the name.
    ASSERT_GE(cmd->env_remove.size(), 7u);
    EXPECT_EQ(Args(cmd->env_remove.begin(), cmd->env_remove.begin() + 5), fixed);
    const Args rest(cmd->env_remove.begin() + 5, cmd->env_remove.end());
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "TRAVENA_EXTRA"), 1);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "SSH_ASKPASS_FOO"), 1);
    EXPECT_EQ(std::count(cmd->env_remove.begin(), cmd->env_remove.end(), "SSH_ASKPASS"), 1);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), "XTRAVENA_NOT"), 0);
}

// Catches an APPIMAGE value honoured outside its own mount, an empty one honoured, or a prefix look-alike mount.
TEST(AskpassProgram, AppImageOnlyInsideItsMount) {
    // Layout: the executable under mnt/usr/bin, 'mn' as a string prefix of 'mnt', and 'link' as a
    // directory symlink to mnt.
    TempDir tmp;
    fs::create_directories(tmp / "mnt/usr/bin");
    fs::create_directories(tmp / "mn");
    spit(tmp / "mnt/usr/bin/travena", "");
    fs::create_directory_symlink(tmp / "mnt", tmp / "link");
    const std::string exe = (tmp / "mnt/usr/bin/travena").string();
    const std::string image = "/opt/Travena.AppImage";
    struct Case {
        std::optional<std::string> appimage;
        std::optional<std::string> appdir;
        bool honoured;
    };
    // The image is honoured only when APPIMAGE and APPDIR are both non-empty and the executable
    // lies inside APPDIR, compared by components after resolving links. 'mn' is a text prefix of
    // the real mount yet fails, while 'link' resolves to mnt and passes.
    const Case cases[] = {
        {std::nullopt, (tmp / "mnt").string(), false},
        {"", (tmp / "mnt").string(), false},
        {image, std::nullopt, false},
        {image, "", false},
        {image, (tmp / "mn").string(), false},
        {image, (tmp / "other").string(), false},
        {image, "/usr", false},
        {image, (tmp / "mnt").string(), true},
        {image, (tmp / "link").string(), true},
    };
    // executable always stays the real binary. Only path and appimage switch to the image when it
    // is honoured.
    for (const auto& c : cases) {
        auto program = ssh::choose_askpass_program(exe, c.appimage, c.appdir);
        SCOPED_TRACE(c.appdir.value_or("(unset)"));
        EXPECT_EQ(program.executable, exe);
        EXPECT_EQ(program.path, c.honoured ? image : exe);
        EXPECT_EQ(program.appimage, c.honoured ? std::optional<std::string>(image) : std::nullopt);
    }
}

// Catches an inherited APPIMAGE that picks the askpass program for a process outside the AppImage.
TEST(AskpassProgram, InheritedAppImageIgnored) {
    // Inherited values that point elsewhere. The test binary does not lie under that APPDIR, so
    // askpass_program must fall back to its own executable.
    EnvGuard a("APPIMAGE", "/tmp/Other.AppImage");
    EnvGuard b("APPDIR", "/tmp/.mount_other");
    auto program = ssh::askpass_program();
    ASSERT_TRUE(program);
    EXPECT_EQ(program->path, own_executable());
    EXPECT_FALSE(program->appimage);
}

// Catches version parts read past the digits, a sign accepted on the minor, or overflow wrapped.
TEST(ParseOpenSshVersion, Table) {
    using V = std::optional<OpenSshVersion>;
    // The first 'OpenSSH_' found is read as major.minor in unsigned 32-bit range, and whatever
    // follows the minor digits is ignored. One leading '+' is tolerated on the major but not on
    // the minor. A '-' or a doubled sign fails, both parts need digits, and 4294967296 fails
    // instead of wrapping.
    const std::pair<const char*, V> cases[] = {
        {"OpenSSH_8.4p1, OpenSSL 1.1.1k", OpenSshVersion{8, 4}},
        {"OpenSSH_8.3p1", OpenSshVersion{8, 3}},
        {"OpenSSH_10.0p2", OpenSshVersion{10, 0}},
        {"OpenSSH_9.6p1 Ubuntu-3ubuntu13, OpenSSL 3.0.13 30 Jan 2024", OpenSshVersion{9, 6}},
        {"noise OpenSSH_9.2p1 OpenSSH_1.0", OpenSshVersion{9, 2}},
        {"OpenSSH_+9.2", OpenSshVersion{9, 2}},
        {"OpenSSH_9.", std::nullopt},
        {"OpenSSH_9", std::nullopt},
        {"OpenSSH_9.+2", std::nullopt},
        {"OpenSSH_-9.2", std::nullopt},
        {"OpenSSH_++9.2", std::nullopt},
        {"OpenSSH_.2", std::nullopt},
        {"OpenSSH_for_Windows_8.1p1", std::nullopt},
        {"OpenSSH_4294967296.1", std::nullopt},
        {"OpenSSH_4294967295.4294967295", OpenSshVersion{4294967295u, 4294967295u}},
        {"OpenSSH_1.99999999999", std::nullopt},
        {"Dropbear v2022.83", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_openssh_version(text), expected) << text;
}

// Catches a probe that fails against the installed client or reports a version when ssh cannot run.
TEST(ProbeSshVersion, RealClientAndMissingClient) {
    // Needs an ssh client of major version 8 or later on PATH. PATH is then pointed at an empty
    // directory, so no client can be found and the probe must return nothing.
    auto found = ssh::probe_ssh_version();
    ASSERT_TRUE(found);
    EXPECT_GE(found->first, 8u);
    TempDir empty;
    EnvGuard path("PATH", empty.path().string());
    EXPECT_EQ(ssh::probe_ssh_version(), std::nullopt);
}

}  // namespace
