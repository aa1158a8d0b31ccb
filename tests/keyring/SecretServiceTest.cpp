// The session token against the real Secret Service. Runs only inside tests/harness/with-keyring.sh
// (a private bus and a throwaway keyring), or against a bus that does not exist.

#include "../native/TokenCases.h"

using namespace manager;

namespace
{
manager::CredentialStore& secretService() { return systemCredentialStore(); }

struct ToolResult
{
    juce::String output;
    int exitCode = -1;
};

ToolResult runShell (const juce::String& script)
{
    juce::ChildProcess shell;

    if (! shell.start (juce::StringArray { "sh", "-c", script }))
        return {};

    ToolResult result;
    result.output = shell.readAllProcessOutput();
    shell.waitForProcessToFinish (10000);
    result.exitCode = (int) shell.getExitCode();
    return result;
}

constexpr auto item = "service '" JUCE_APPLICATION_NAME_STRING "' account session";
} // namespace

INSTANTIATE_TEST_SUITE_P (SecretService, TokenCases, testing::Values (&secretService));

TEST (SecretServiceItem, IsTheAppsGenericPasswordItem)
{
    testing_support::TempComputer computer;
    auto& store = systemCredentialStore();

    setToken (computer.paths, store, "tok-real");
    const auto stored = runShell (juce::String ("secret-tool lookup ") + item);
    EXPECT_EQ (stored.exitCode, 0);
    EXPECT_EQ (stored.output, "tok-real");

    // Another program's write to the same item is what the app reads.
    EXPECT_EQ (runShell (juce::String ("printf %s tok-other | secret-tool store --label=other ") + item).exitCode, 0);
    EXPECT_EQ (getToken (computer.paths, store), juce::var ("tok-other"));

    setToken (computer.paths, store, juce::var());
    const auto removed = runShell (juce::String ("secret-tool lookup ") + item);
    EXPECT_NE (removed.exitCode, 0);
    EXPECT_EQ (removed.output, "");
}

// Run with a session bus address that leads nowhere.
TEST (UnreachableSecretService, ReadsEmptyAndSetStillAnswersTrue)
{
    testing_support::TempComputer computer;
    auto& store = systemCredentialStore();

    EXPECT_EQ (setToken (computer.paths, store, "tok"), juce::var (true));
    EXPECT_TRUE (getToken (computer.paths, store).isVoid());
    EXPECT_EQ (readToken (computer.paths, store), "");
    EXPECT_EQ (setToken (computer.paths, store, juce::var()), juce::var (true));
}
