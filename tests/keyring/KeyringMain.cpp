#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// These tests write and delete the session item of the store they see; they refuse to run unless
// the harness says that store is a throwaway one: tests/harness/with-keyring.sh (Linux) or
// with-keychain.sh (macOS).
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    if (const auto* flag = std::getenv ("BREVATON_THROWAWAY_KEYRING"); flag == nullptr || std::string (flag) != "1")
    {
        std::fprintf (stderr, "keyring_tests: run through tests/harness/with-keyring.sh\n");
        return 2;
    }

   #if defined (__APPLE__)
    // On macOS the store is the default keychain: it must be the harness's throwaway one.
    const auto* keychain = std::getenv ("BREVATON_TEST_KEYCHAIN");
    auto* answer = keychain != nullptr ? ::popen ("/usr/bin/security default-keychain -d user", "r") : nullptr;
    std::string defaultKeychain;

    for (char buffer[512]; answer != nullptr && std::fgets (buffer, sizeof (buffer), answer) != nullptr;)
        defaultKeychain += buffer;

    if (answer != nullptr)
        ::pclose (answer);

    if (keychain == nullptr || defaultKeychain.find (std::string ("\"") + keychain + "\"") == std::string::npos)
    {
        std::fprintf (stderr, "keyring_tests: the default keychain is not the harness's throwaway one\n");
        return 2;
    }
   #endif

    return RUN_ALL_TESTS();
}
