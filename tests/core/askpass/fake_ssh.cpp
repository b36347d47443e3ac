// A stand-in for the OpenSSH client in the peer-check tests: it starts its
// askpass program the way ssh 9.2 does (as its own child, the prompt as the
// only argument, standard output inherited) and exits with that program's
// status.
//
//   ssh [--nest] [--uid N] PROMPT
//
// The program is $SSH_ASKPASS. --nest first starts a second copy of this
// ssh as a child, which then starts the program: the shape of a ProxyJump.
// --uid switches the program to that user and group id before it starts.
// Under any file name but "ssh" this binary plays an AppImage runtime instead
// and starts $FAKE_APPIMAGE_PAYLOAD (when set) as its child.

#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int wait_status(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return 126;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_child(const std::vector<std::string>& args, long uid) {
    pid_t child = ::fork();
    if (child < 0) return 126;
    if (child == 0) {
        if (uid >= 0) {
            auto id = static_cast<uid_t>(uid);
            if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(125);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return wait_status(child);
}

}  // namespace

int main(int argc, char** argv) {
    std::string self = argv[0];
    std::string name = self.substr(self.rfind('/') + 1);
    const char* payload = std::getenv("FAKE_APPIMAGE_PAYLOAD");
    if (name != "ssh" && payload) return run_child({payload, argc > 1 ? argv[1] : ""}, -1);

    bool nest = false;
    long uid = -1;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--nest") == 0) {
            nest = true;
        } else if (std::strcmp(argv[i], "--uid") == 0 && i + 1 < argc) {
            uid = std::strtol(argv[++i], nullptr, 10);
        } else {
            break;
        }
    }
    std::string prompt = i < argc ? argv[i] : "";
    if (nest) {
        std::vector<std::string> args{self};
        if (uid >= 0) args.insert(args.end(), {"--uid", std::to_string(uid)});
        args.push_back(prompt);
        return run_child(args, -1);
    }
    const char* program = std::getenv("SSH_ASKPASS");
    if (!program) return 124;
    return run_child({program, prompt}, uid);
}
