#pragma once
// A text that holds a password. Its buffer is overwritten with zeros (over its
// whole capacity) before it is released or reused, so no copy of the secret
// stays behind in freed heap memory.

#include <cstddef>
#include <string>
#include <string_view>

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text);
    // Takes the text and wipes the source string's buffer.
    explicit SecretString(std::string&& text);
    SecretString(const char*) = delete;
    SecretString(const SecretString& other);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString& operator=(std::string_view text);
    ~SecretString();

    void assign(std::string_view text);
    void append(std::string_view text);
    void clear();

    std::string_view view() const { return {data_ ? data_ : "", size_}; }
    const char* c_str() const { return data_ ? data_ : ""; }
    const char* data() const { return c_str(); }
    char* mutable_data() { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }

    // A plain std::string copy for APIs that need one; the caller wipes it.
    std::string expose_copy() const { return std::string(view()); }

    friend bool operator==(const SecretString& a, const SecretString& b) { return a.view() == b.view(); }
    friend bool operator==(const SecretString& a, std::string_view b) { return a.view() == b; }

private:
    void release() noexcept;
    void reserve_exact(std::size_t needed);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // usable bytes, not counting the terminating zero
};

// Overwrites the whole buffer of a std::string (up to its capacity) with zeros
// and empties it.
void wipe_string(std::string& text) noexcept;
// Overwrites a memory range with zeros in a way the optimiser keeps.
void wipe_bytes(void* data, std::size_t size) noexcept;
