// The test binary is also the askpass program of the sessions it starts: a
// password session names the running executable in SSH_ASKPASS, as the
// program does, so ssh runs this binary in client mode.

#include "core/askpass/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (std::getenv("TRAVENA_ASKPASS_TICKET")) return askpass::askpass_client_main(argc > 1 ? argv[1] : "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
