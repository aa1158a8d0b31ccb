#include "InstallSupport.h"
#include "platform/FileLock.h"

using namespace testing_support;

TEST (FileLock, HeldUntilReleasedAndSeenFromAnotherProcess)
{
    TempFolder temp;
    const auto file = temp / "batch/.lock";
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_FALSE (manager::isLockedElsewhere (file)) << "nothing there is no lock";

    {
        const auto lock = manager::FileLock::waitFor (file, true);
        ASSERT_TRUE (lock.isHeld());
        EXPECT_TRUE (manager::isLockedElsewhere (file));

        // A folder can be locked too, and the two locks are independent.
        const auto folder = manager::FileLock::waitFor (file.getParentDirectory(), false);
        EXPECT_TRUE (folder.isHeld());
        EXPECT_TRUE (manager::isLockedElsewhere (file.getParentDirectory()));
    }

    EXPECT_FALSE (manager::isLockedElsewhere (file));
    EXPECT_FALSE (manager::isLockedElsewhere (file.getParentDirectory()));

    LockHolder other (file);
    ASSERT_TRUE (other.held);
    EXPECT_TRUE (manager::isLockedElsewhere (file));
    other.stop();
    EXPECT_FALSE (manager::isLockedElsewhere (file)) << "a killed holder lets go";
}

TEST (FileLock, AChildProcessDoesNotKeepItsParentsLock)
{
    TempFolder temp;
    const auto file = temp / ".lock";
    juce::ChildProcess child;

    {
        const auto lock = manager::FileLock::waitFor (file, true);
        ASSERT_TRUE (lock.isHeld());
        // As a child process is started while a batch holds its lock.
        ASSERT_TRUE (child.start (juce::StringArray { "sleep", "30" }));
    }

    // Until the child has started its program it still shares the lock; then never again.
    bool released = false;
    for (int i = 0; i < 200 && ! (released = ! manager::isLockedElsewhere (file)); ++i)
        juce::Thread::sleep (10);

    EXPECT_TRUE (child.isRunning());
    EXPECT_TRUE (released) << "a batch whose program died must not look alive";
    child.kill();
    child.waitForProcessToFinish (5000);
}
