#pragma once
// How the KDBX reader and writer report failures: a kind the caller can act
// on and a German text that completes a sentence such as "Der Tresor ist
// beschädigt oder nicht lesbar: …".

#include <expected>
#include <string>
#include <system_error>

namespace kdbx {

enum class ErrorKind {
    WrongKey,     // the key does not open the file (wrong password, or a key file/hardware key is missing)
    Unsupported,  // a valid file that uses something this library does not implement
    Corrupt,      // damaged, truncated or not a KDBX file at all
    Io,           // reading or writing a file failed; `code` holds the operating system's error
};

struct Error {
    ErrorKind kind;
    std::string message;
    std::error_code code{};
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace kdbx
