#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

// These tests write and delete the session item of the store they see; they refuse to run unless
// the harness says that store is a throwaway one.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    if (const auto* flag = std::getenv ("BREVATON_THROWAWAY_KEYRING"); flag == nullptr || std::string (flag) != "1")
    {
        std::fprintf (stderr, "keyring_tests: run through tests/harness/with-keyring.sh\n");
        return 2;
    }

    return RUN_ALL_TESTS();
}
