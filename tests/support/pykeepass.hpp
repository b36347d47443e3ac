#pragma once
// The start of a pykeepass script that creates a KDBX 4 file as pykeepass
// writes it, at sys.argv[1] with the password sys.argv[2]: Argon2d with
// small parameters, so the tests do not pay for key derivation. The caller's
// lines go on with `kp` and end with kp.save().

namespace pykeepass_test {

inline constexpr const char* CREATE_SMALL_VAULT = R"(
import sys
from pykeepass import create_database
kp = create_database(sys.argv[1], password=sys.argv[2])
d = kp.kdbx.header.value.dynamic_header.kdf_parameters.data.dict
d["M"].value = 1024 * 1024
d["I"].value = 2
del kp.kdbx.header["data"]
)";

}  // namespace pykeepass_test
