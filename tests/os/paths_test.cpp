// paths_test.cpp -- DOS names on the host: mapping, drive, directory.
#include "files.h"
#include "tmpdir.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

std::string upper_dos(std::string host)
{
    // /tmp/qvAbc -> TMP\QVABC, as the name builder spells a directory.
    std::string s = host.substr(1);
    for (char &c : s)
        c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string mapped(const std::string &dos)
{
    char out[PATH_MAX];
    if (pl_hostpath(dos.c_str(), out, sizeof out) != 0)
        return "<fail>";
    return out;
}

// A working directory with mixed-case names in it.
class PathMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::create_directories(tmp.at("Data/Sub"));
        write_file(tmp.at("Data/Words.DB"), "x");
        write_file(tmp.at("lower.txt"), "x");
        write_file(tmp.at("dup"), "x");
        write_file(tmp.at("DUP"), "x");
        write_file(tmp.at("Dup.x"), "x");
        write_file(tmp.at("dUP.x"), "x");
        real = fs::canonical(tmp.path()).string();
    }

    TempDir tmp;
    std::string real;
};

TEST_F(PathMap, MapsDosNamesOntoExistingHostNames)
{
    InDir in(tmp.path());
    std::string cwd = upper_dos(real);
    struct Case {
        std::string dos;
        std::string host;
    } cases[] = {
        // relative names stay relative; case is found again
        {"Data\\Words.DB", "Data/Words.DB"},
        {"DATA\\WORDS.DB", "Data/Words.DB"},
        {"data/words.db", "Data/Words.DB"},
        {"LOWER.TXT", "lower.txt"},
        {"c:lower.txt", "lower.txt"},
        {"C:DATA\\SUB", "Data/Sub"},
        // a name that does not exist keeps the case it was given
        {"DATA\\NEW.DB", "Data/NEW.DB"},
        {"MISSING\\Deeper\\X", "MISSING/Deeper/X"},
        {"DATA\\SUB\\", "Data/Sub"},
        // an exact name wins; else the smallest folded one
        {"dup", "dup"},
        {"DUP", "DUP"},
        {"Dup", "DUP"},
        {"DUP.X", "Dup.x"},
        // dots are passed through and lookups go on beneath them
        {".\\DATA\\WORDS.DB", "./Data/Words.DB"},
        {"DATA\\..\\DATA\\WORDS.DB", "Data/../Data/Words.DB"},
        // absolute names: the working directory as the name builder spells it
        {"C:\\" + cwd + "\\DATA\\WORDS.DB", real + "/Data/Words.DB"},
        {"\\" + cwd + "\\WORDS", real + "/WORDS"},
        {"C:\\" + cwd, real},
        {"C:\\", "/"},
        {"\\", "/"},
        {"\\TMP", "/tmp"},
        {"c:/tmp//x", "/tmp/x"},
        {"", "."},
        // other drives do not exist
        {"D:\\DICT\\ALL", "<fail>"},
        {"a:x", "<fail>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mapped(c.dos), c.host) << "DOS path: " << c.dos;
}

TEST_F(PathMap, FailsCleanlyWhenTheResultDoesNotFit)
{
    InDir in(tmp.path());
    char out[8];
    errno = 0;
    EXPECT_EQ(pl_hostpath("DATA\\WORDS.DB", out, sizeof out), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    std::string huge(PATH_MAX + 10, 'a');
    char big[PATH_MAX];
    EXPECT_EQ(pl_hostpath(huge.c_str(), big, sizeof big), -1);
    errno = 0;
    EXPECT_EQ(pl_hostpath("D:X", big, sizeof big), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PathMap, CreatedFilesTakeTheNameAsGivenAndAreFoundInAnyCase)
{
    InDir in(tmp.path());
    std::string abs = "C:\\" + upper_dos(real) + "\\DATA\\SUB\\WORDS.IDX";
    int fd = pl_creat(abs.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pl_close(fd), 0);
    EXPECT_TRUE(std::filesystem::exists(tmp.at("Data/Sub/WORDS.IDX")));
    fd = pl_open("data\\sub\\words.idx");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pl_close(fd), 0);
    EXPECT_EQ(pl_unlink("Data/SUB/Words.Idx"), 0);
    EXPECT_FALSE(std::filesystem::exists(tmp.at("Data/Sub/WORDS.IDX")));
}

TEST(CurrentDirectory, IsTheWorkingDirectoryOnDriveCInUpperCase)
{
    TempDir tmp;
    std::filesystem::create_directories(tmp.at("Mixed.Case"));
    InDir in(tmp.at("Mixed.Case"));
    std::string want = upper_dos(std::filesystem::canonical(".").string());
    EXPECT_EQ(pl_getdrive(), 2);

    char buf[PATH_MAX];
    for (int drive : {0, 3}) {
        ASSERT_EQ(pl_getcurdir(drive, buf, sizeof buf), 0) << drive;
        EXPECT_EQ(std::string(buf), want);
    }
    for (int drive : {1, 2, 4, 27, -1})
        EXPECT_EQ(pl_getcurdir(drive, buf, sizeof buf), -1) << drive;

    // The text and its NUL must fit.
    int n = static_cast<int>(want.size());
    EXPECT_EQ(pl_getcurdir(0, buf, n), -1);
    EXPECT_EQ(pl_getcurdir(0, buf, n + 1), 0);
}

TEST(CurrentDirectory, IsEmptyAtTheRoot)
{
    InDir in("/");
    char buf[4];
    ASSERT_EQ(pl_getcurdir(0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

} // namespace
