// The session token against the real macOS keychain. Runs only inside tests/harness/with-keychain.sh,
// whose throwaway keychain is then the user's default one and the only one searched.

#include "../native/TokenCases.h"

using namespace manager;

namespace
{
manager::CredentialStore& keychain() { return systemCredentialStore(); }

struct ToolResult
{
    juce::String output;
    int exitCode = -1;
};

ToolResult security (juce::StringArray arguments)
{
    arguments.insert (0, "/usr/bin/security");
    juce::ChildProcess tool;

    if (! tool.start (arguments))
        return {};

    ToolResult result;
    result.output = tool.readAllProcessOutput();
    tool.waitForProcessToFinish (10000);
    result.exitCode = (int) tool.getExitCode();
    return result;
}

juce::String throwawayKeychain()
{
    return juce::SystemStats::getEnvironmentVariable ("BREVATON_TEST_KEYCHAIN", {});
}

/** `security VERB [OPTIONS...] -s SERVICE -a session KEYCHAIN`: the app's item in the throwaway keychain. */
ToolResult onTheItem (juce::StringArray verbAndOptions)
{
    verbAndOptions.addArray ({ "-s", JUCE_APPLICATION_NAME_STRING, "-a", "session", throwawayKeychain() });
    return security (verbAndOptions);
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Keychain, TokenCases, testing::Values (&keychain));

TEST (KeychainItem, IsTheAppsGenericPasswordItemInTheDefaultKeychain)
{
    testing_support::TempComputer computer;
    auto& store = systemCredentialStore();
    ASSERT_TRUE (throwawayKeychain().isNotEmpty());

    // Its attributes only: reading the secret from another program would ask for permission.
    setToken (computer.paths, store, "tok-real");
    EXPECT_EQ (onTheItem ({ "find-generic-password" }).exitCode, 0);

    // Another program's item of the same service and account, open to every program, is what
    // the app reads.
    ASSERT_EQ (onTheItem ({ "add-generic-password", "-U", "-A", "-w", "tok-other" }).exitCode, 0);
    EXPECT_EQ (getToken (computer.paths, store), juce::var ("tok-other"));

    setToken (computer.paths, store, juce::var());
    EXPECT_NE (onTheItem ({ "find-generic-password" }).exitCode, 0);
}
