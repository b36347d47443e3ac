#pragma once
// File operations every configuration file relies on: atomic replacement,
// backup copies of damaged files, and permission repair. They know nothing of
// JSON; they work on paths and bytes.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// "No such file or directory (os error 2)": how a system error is quoted in
// messages.
std::string os_error_text(int error_number);

struct IoError {
    int code = 0;             // errno, or 0 where no system error applies
    std::string description;  // the system's text, with the path where one is named
};

using IoResult = std::expected<void, IoError>;

// The name start of the temporary files of atomic writes; kTempFileRandomChars
// random letters and digits follow it.
inline constexpr std::string_view kTempFilePrefix = ".travena-";
inline constexpr std::size_t kTempFileRandomChars = 6;
// Older than any save takes, so a temporary file of this age was left by a
// writer that died; a save in flight also holds a lock on its file.
inline constexpr std::chrono::seconds kStaleTempAge = std::chrono::minutes(10);

// Replaces the file at `path` with exactly `bytes`: a private temporary file in
// the same directory, fsync, rename over the target, fsync of the directory.
// On failure the target keeps its previous content, and the error names the
// target, never the temporary file. The temporary file is named `temp_prefix`
// and kTempFileRandomChars random characters, and is locked (flock) by the
// writer until it is published or removed.
IoResult atomic_write(const std::filesystem::path& path, std::string_view bytes,
                      std::string_view temp_prefix = kTempFilePrefix);

// Like atomic_write, but never replaces anything: when an entry of any kind
// appeared at `path` meanwhile, it fails with EEXIST and removes its temporary
// file.
IoResult atomic_write_new(const std::filesystem::path& path, std::string_view bytes,
                          std::string_view temp_prefix = kTempFilePrefix);

// Removes the temporary files an interrupted atomic write left in `dir`: the
// regular files of this user named exactly as atomic_write names them with
// `temp_prefix` (so one prefix that starts another does not take the other's
// files), that no writer holds locked and that were last changed at least
// `min_age` ago. The age
// covers the moment between a writer's creating its file and locking it, and
// file systems without locks. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& dir, std::string_view temp_prefix,
                              std::chrono::seconds min_age);

// Copies the file to "<path>.bak-<timestamp>[-n]" and returns that name.
std::expected<std::filesystem::path, IoError> backup_damaged_file(const std::filesystem::path& path);

// The current UTC time as YYYYMMDD-HHMMSS.
std::string timestamp_suffix();
std::string timestamp_suffix_at(long long seconds_since_epoch);

// Sets the permission bits when they differ; leaves symbolic links alone and
// ignores every failure.
void ensure_file_mode(const std::filesystem::path& path, unsigned mode);

// Configuration files, imports and theme files: a 10,000-relay inventory is a
// few MiB, so this leaves ample room while a runaway file cannot exhaust memory.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{64} << 20;

// Reads a whole regular file of at most `max_bytes`. Links are followed, but
// the opened object must be a regular file: the open never blocks (a FIFO
// would hang it) and a device such as /dev/zero is refused instead of being
// read without end. The error carries the system's description.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path,
                                              std::size_t max_bytes = kMaxConfigFileBytes);
