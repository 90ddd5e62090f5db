/*
 * Checks how the platform functions derive the application data folders from environment
 * variables, and how two path parts are joined with a single separator. The environment is shared
 * by the whole process, so each test changes it through a scoped object whose destructor puts the
 * former state back. Where one test stacks several of these objects, they unwind in reverse order,
 * which the restoring relies on. The joining cases run from a table of parameters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Folders.h"

namespace {

// Sets or clears an environment variable for one test and restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is copied because a later setenv or unsetenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass
    // literals.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

TEST(Folders, CommonAppDataDefaultsToVarLib)
{
    ScopedEnv env("TILVARD_APPDATA", nullptr);
    EXPECT_EQ(platform::commonAppDataFolder(false), "/var/lib");
    // This object saves the unset state left by env and restores it first; env then brings back
    // the value from before the test. An empty value counts as unset.
    ScopedEnv empty("TILVARD_APPDATA", "");
    EXPECT_EQ(platform::commonAppDataFolder(false), "/var/lib");
}

TEST(Folders, CommonAppDataFromTheEnvironmentIsCreatedOnRequest)
{
    char pattern[] = "/tmp/tv_folders_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = std::string(pattern) + "/a/b/";
    ScopedEnv env("TILVARD_APPDATA", dir.c_str());
    // The trailing slash of the variable is dropped, and with false the folder is only named, not
    // created.
    EXPECT_EQ(platform::commonAppDataFolder(false), std::string(pattern) + "/a/b");
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(platform::commonAppDataFolder(true), std::string(pattern) + "/a/b");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    std::filesystem::remove_all(pattern);
}

TEST(Folders, RoamingAppData)
{
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(platform::roamingAppDataFolder(), "/data/home");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        ScopedEnv home("HOME", "/home/kassir/");
        // A relative XDG_DATA_HOME is passed over in favour of HOME, whose trailing slash does not
        // double the separator.
        EXPECT_EQ(platform::roamingAppDataFolder(), "/home/kassir/.local/share");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(platform::roamingAppDataFolder(), "");
    }
}

struct JoinCase {
    const char* base;
    const char* more;
    const char* joined;
};

void PrintTo(const JoinCase& c, std::ostream* os)
{
    *os << '"' << c.base << "\" + \"" << c.more << '"';
}

class FoldersAppend : public ::testing::TestWithParam<JoinCase> {};

TEST_P(FoldersAppend, OneSeparatorBetweenParts)
{
    EXPECT_EQ(platform::appendPath(GetParam().base, GetParam().more), GetParam().joined);
}

// Slashes at the seam collapse to one, as "/var/lib//" and "//x" give "/var/lib/x". An empty
// second part adds no trailing slash, and an empty first part leaves "/x" as it is.
INSTANTIATE_TEST_SUITE_P(Settings, FoldersAppend,
                         ::testing::Values(JoinCase{"/var/lib", "travon/tilvard", "/var/lib/travon/tilvard"},
                                           JoinCase{"/var/lib/", "/travon", "/var/lib/travon"},
                                           JoinCase{"/var/lib//", "//x", "/var/lib/x"},
                                           JoinCase{"/", "x", "/x"},
                                           JoinCase{"a", "", "a"},
                                           JoinCase{"", "/x", "/x"},
                                           JoinCase{"", "", ""}));

} // namespace
