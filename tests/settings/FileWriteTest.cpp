// Whole-file writes through a temporary file in the same folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/FileWrite.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own new folder under /tmp, so entries() counts only what the write under test
// left behind.
class FileWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tv_filewrite_XXXXXX";
        // mkdtemp fills in the six X characters in place, so the pattern has to be a writable
        // array.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // TearDown.
        fs::remove_all(root_, ec);
    }
    std::string read(const fs::path& p) const
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t entries() const
    {
        // Counts the top level only, hidden names included, so a leftover temporary file shows up
        // whatever its name.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_), fs::directory_iterator()));
    }
    unsigned mode(const fs::path& p) const
    {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }

    fs::path root_;
};

TEST_F(FileWrite, NewAndReplacedFilesAreWholeAndLeaveNoTemporaryFile)
{
    const fs::path file = root_ / "a.conf";
    std::string error;
    ASSERT_TRUE(filewrite::writeWholeFile(file.string(), "first", &error)) << error;
    EXPECT_EQ(read(file), "first");
    EXPECT_EQ(mode(file), 0644u);

    // A replaced file keeps its own mode.
    ::chmod(file.c_str(), 0600);
    // 1 << 20 is 1048576 bytes, so the replacement is far longer than the five bytes it replaces.
    const std::string big(1 << 20, 'x');
    ASSERT_TRUE(filewrite::writeWholeFile(file.string(), big, &error)) << error;
    EXPECT_EQ(read(file), big);
    EXPECT_EQ(mode(file), 0600u);
    ASSERT_TRUE(filewrite::writeWholeFile(file.string(), "", &error)) << error;
    EXPECT_EQ(read(file), "");
    // Three writes went to one path; a temporary file left by one of them would raise the count
    // above 1.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(FileWrite, AFolderThatIsNotThereFailsAndNamesTheStep)
{
    std::string error;
    EXPECT_FALSE(filewrite::writeWholeFile((root_ / "no" / "a.conf").string(), "x", &error));
    EXPECT_NE(error.find("create temporary file"), std::string::npos) << error;
    // The missing folder "no" is not created on the way either.
    EXPECT_EQ(entries(), 0u);
}

}  // namespace
