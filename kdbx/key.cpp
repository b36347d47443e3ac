#include "kdbx/key.hpp"

#include "kdbx/crypto.hpp"

#include <algorithm>

namespace kdbx {

CompositeKey CompositeKey::from_password(std::string_view password) {
    // The password component is SHA-256 of its UTF-8 bytes; the composite of
    // one component is SHA-256 of that.
    auto component = crypto::sha256(
        {std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size())});
    auto composite = crypto::sha256({component.span()});
    CompositeKey key;
    std::copy(composite.bytes.begin(), composite.bytes.end(), key.hash_.begin());
    return key;
}

CompositeKey::~CompositeKey() { wipe_bytes(hash_.data(), hash_.size()); }

bool operator==(const CompositeKey& a, const CompositeKey& b) { return crypto::equal(a.hash_, b.hash_); }

}  // namespace kdbx
