#include <gtest/gtest.h>
#include "Main.h"

TEST (Identity, NameAndVersion)
{
    ManagerApp app;
    EXPECT_EQ (app.getApplicationName(), "Brevaton Access");
    EXPECT_EQ (app.getApplicationVersion(), "1.0.2");
}
