#pragma once
// A problem met while the configuration was loaded, shown in the main
// window's banner.

#include <filesystem>
#include <string>

struct LoadWarning {
    enum class Kind { BackupCreated, Message, ThemeSkipped };
    Kind kind;
    std::filesystem::path path;    // damaged file, or skipped theme file
    std::filesystem::path backup;  // BackupCreated only
    std::string text;              // Message text, or the theme error

    static LoadWarning backup_created(std::filesystem::path damaged, std::filesystem::path backup_path) {
        return {Kind::BackupCreated, std::move(damaged), std::move(backup_path), {}};
    }
    static LoadWarning message(std::string text) { return {Kind::Message, {}, {}, std::move(text)}; }
    static LoadWarning theme_skipped(std::filesystem::path file, std::string error) {
        return {Kind::ThemeSkipped, std::move(file), {}, std::move(error)};
    }
    bool operator==(const LoadWarning&) const = default;
};

std::string load_warning_display(const LoadWarning& warning);
