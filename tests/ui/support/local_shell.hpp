#pragma once
// Panes that run a local shell instead of ssh: while a LocalShell lives, a
// stand-in named "ssh" comes first on PATH; it ignores ssh's arguments and
// starts an interactive /bin/sh with the prompt "sh> ". Tests of what panes
// do with their input and their widgets then need no server.

#include "support/temp_dir.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <cstdlib>

namespace shell_test {

class LocalShell {
public:
    static constexpr const char* PROMPT = "sh> ";

    LocalShell() {
        const auto ssh = dir_.path() / "ssh";
        spit(ssh, "#!/bin/sh\nPS1='sh> ' exec /bin/sh -i\n");
        std::filesystem::permissions(ssh, std::filesystem::perms::owner_all);
        if (const char* path = std::getenv("PATH")) old_path_ = path;
        const std::string path = dir_.path().string() + (old_path_ ? ":" + *old_path_ : std::string());
        ::setenv("PATH", path.c_str(), 1);
    }
    ~LocalShell() {
        if (old_path_) ::setenv("PATH", old_path_->c_str(), 1);
        else ::unsetenv("PATH");
    }
    LocalShell(const LocalShell&) = delete;
    LocalShell& operator=(const LocalShell&) = delete;

private:
    TempDir dir_;
    std::optional<std::string> old_path_;
};

}  // namespace shell_test
