/*
 * Keeps a password in a heap buffer of capacity_ + 1 bytes that one SecretString owns. release,
 * assign and clear wipe the whole buffer with OPENSSL_cleanse before it is freed or reused, and
 * moves hand the pointer over, leaving the source empty.
 */
#include "base/secret.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

void wipe_bytes(void* data, std::size_t size) noexcept {
    if (data && size) OPENSSL_cleanse(data, size);
}

void wipe_string(std::string& text) noexcept {
    // capacity() excludes the terminating zero, which holds no secret.
    wipe_bytes(text.data(), text.capacity());
    text.clear();
}

SecretString::SecretString(std::string_view text) { assign(text); }

SecretString::SecretString(std::string&& text) {
    assign(text);
    // assign has already copied the text, so the caller's string can be wiped and left empty.
    wipe_string(text);
}

SecretString::SecretString(const SecretString& other) { assign(other.view()); }

SecretString::SecretString(SecretString&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretString& SecretString::operator=(const SecretString& other) {
    if (this != &other) assign(other.view());
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

SecretString& SecretString::operator=(std::string_view text) {
    assign(text);
    return *this;
}

SecretString::~SecretString() { release(); }

void SecretString::release() noexcept {
    if (data_) {
        // capacity_ + 1 is the whole allocation, so bytes of a longer earlier value that lie past
        // size_ are wiped too.
        wipe_bytes(data_, capacity_ + 1);
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

void SecretString::reserve_exact(std::size_t needed) {
    // Never shrinks: a buffer that is already large enough is kept, so assigning a shorter text
    // reuses it.
    if (needed <= capacity_ && data_) return;
    char* fresh = new char[needed + 1];
    if (data_) std::memcpy(fresh, data_, size_);
    fresh[size_] = '\0';
    std::size_t keep = size_;
    release();
    data_ = fresh;
    size_ = keep;
    capacity_ = needed;
}

void SecretString::assign(std::string_view text) {
    // The source may alias our own buffer; copy through a fresh buffer then.
    if (data_ && text.data() >= data_ && text.data() < data_ + capacity_ + 1) {
        SecretString copy(text);
        *this = std::move(copy);
        return;
    }
    // size_ is zeroed first so that reserve_exact, if it reallocates, copies none of the old
    // bytes.
    if (data_) wipe_bytes(data_, capacity_ + 1);
    size_ = 0;
    reserve_exact(text.size());
    if (!text.empty()) std::memcpy(data_, text.data(), text.size());
    size_ = text.size();
    data_[size_] = '\0';
}

void SecretString::append(std::string_view text) {
    if (text.empty()) return;
    std::size_t needed = size_ + text.size();
    if (needed > capacity_) {
        // A capacity of 8 holding 6 bytes grows to 16 when 5 more are appended, but to exactly 26
        // when 20 more are appended.
        std::size_t grown = capacity_ * 2 > needed ? capacity_ * 2 : needed;
        std::string_view keep = text;
        // The new buffer is filled before *this is replaced, so text may still point into the old
        // one.
        SecretString bigger;
        bigger.reserve_exact(grown);
        std::memcpy(bigger.data_, data_ ? data_ : "", size_);
        std::memcpy(bigger.data_ + size_, keep.data(), keep.size());
        bigger.size_ = needed;
        bigger.data_[needed] = '\0';
        *this = std::move(bigger);
        return;
    }
    // memmove, because text may lie inside this buffer's own bytes.
    std::memmove(data_ + size_, text.data(), text.size());
    size_ = needed;
    data_[size_] = '\0';
}

void SecretString::clear() {
    if (data_) wipe_bytes(data_, capacity_ + 1);
    size_ = 0;
    if (data_) data_[0] = '\0';
}
