#pragma once
// The one error type of the toolkit-free library. Errors are values: every
// fallible operation returns std::expected<T, CoreError>, and the user sees
// core_error_display() of it.

#include <cstdint>
#include <expected>
#include <string>

struct CoreError {
    // The order is fixed: other code and stored test expectations use it.
    enum class Kind : std::uint8_t {
        EmptyFolderName,
        FolderExists,
        FolderNotFound,
        FolderIntoItself,
        FolderTooDeep,
        SlashInFolderName,
        ConnectionNotFound,
        InvalidHost,
        InvalidUser,
        InvalidPort,
        VaultLocked,
        NoVault,
        WrongMasterPassword,
        PasswordMismatch,
        VaultWrite,
        SaveFailed,
        VaultCorrupt,
        VaultPathExists,
        EmptyPassword,
        PasswordLoginUnavailable,
        ThemeNotFound,
        ThemeUnreadable,
        ThemeNameReserved,
        InvalidShortcut,
        ShortcutTaken,
    };

    Kind kind;
    std::string text;   // the payload, where the variant has one
    std::string text2;  // second payload, ShortcutTaken only

    bool operator==(const CoreError&) const = default;

#define TRAVENA_ERROR_NONE(Name) \
    static CoreError Name() { return {Kind::Name, {}, {}}; }
#define TRAVENA_ERROR_TEXT(Name) \
    static CoreError Name(std::string payload) { return {Kind::Name, std::move(payload), {}}; }
    TRAVENA_ERROR_NONE(EmptyFolderName)
    TRAVENA_ERROR_TEXT(FolderExists)
    TRAVENA_ERROR_TEXT(FolderNotFound)
    TRAVENA_ERROR_NONE(FolderIntoItself)
    TRAVENA_ERROR_NONE(FolderTooDeep)
    TRAVENA_ERROR_TEXT(SlashInFolderName)
    TRAVENA_ERROR_TEXT(ConnectionNotFound)
    TRAVENA_ERROR_TEXT(InvalidHost)
    TRAVENA_ERROR_TEXT(InvalidUser)
    TRAVENA_ERROR_NONE(InvalidPort)
    TRAVENA_ERROR_NONE(VaultLocked)
    TRAVENA_ERROR_NONE(NoVault)
    TRAVENA_ERROR_NONE(WrongMasterPassword)
    TRAVENA_ERROR_NONE(PasswordMismatch)
    TRAVENA_ERROR_TEXT(VaultWrite)
    TRAVENA_ERROR_TEXT(SaveFailed)
    TRAVENA_ERROR_TEXT(VaultCorrupt)
    TRAVENA_ERROR_NONE(VaultPathExists)
    TRAVENA_ERROR_NONE(EmptyPassword)
    TRAVENA_ERROR_TEXT(PasswordLoginUnavailable)
    TRAVENA_ERROR_TEXT(ThemeNotFound)
    TRAVENA_ERROR_TEXT(ThemeUnreadable)
    TRAVENA_ERROR_TEXT(ThemeNameReserved)
    TRAVENA_ERROR_TEXT(InvalidShortcut)
    static CoreError ShortcutTaken(std::string first, std::string second) {
        return {Kind::ShortcutTaken, std::move(first), std::move(second)};
    }
#undef TRAVENA_ERROR_NONE
#undef TRAVENA_ERROR_TEXT
};

template <typename T = void>
using CoreResult = std::expected<T, CoreError>;

// The German text the user reads for an error.
std::string core_error_display(const CoreError& error);


