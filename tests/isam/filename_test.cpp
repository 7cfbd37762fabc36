// filename_test.cpp -- absolute data and index file names of a database.
#include "isamint.h"
#include "tmpdir.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

// The DOS spelling of a host directory: /tmp/qvAb/WORK -> TMP\QVAB\WORK.
std::string dos_dir(const std::string &host)
{
    // The leading "/" is dropped and nothing is put at the end, so callers add "C:\" or "\" in
    // front and "\" behind. The root directory gives an empty string.
    std::string s = host.substr(1);
    for (char &c : s)
        c = c == '/' ? '\\' : I_upper(c);
    return s;
}

struct Names {
    std::string data, index;
};

Names build(const std::string &given)
{
    // Each builder gets its own copy, because a call rewrites the slashes of the name it is given,
    // even when it then fails. The 78 passed below counts characters without the terminator: a
    // name of exactly 78 is accepted, and buf has room for it.
    char a[80], b[80], buf[80];
    std::strncpy(a, given.c_str(), sizeof a - 1);
    a[79] = '\0';
    std::strcpy(b, a);
    Names n;
    n.data = I_mkdata_filename(a, buf, 78) ? buf : "<none>";
    n.index = I_mkindex_filename(b, buf, 78) ? buf : "<none>";
    return n;
}

// The directories are made anew for each test, but SetUp does not enter them: a test that uses
// relative names must do so itself.
class FileNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(tmp.at("WORK/DATA"));
        std::filesystem::create_directories(tmp.at("WORK/LISTS"));
        // The canonical path has its symbolic links resolved, as the system reports a working
        // directory; otherwise the expected names could differ from the built ones.
        top = dos_dir(std::filesystem::canonical(tmp.path()).string());
    }
    TempDir tmp;
    std::string top; // TMP\QVxxxxxx: the current directory is top\WORK\DATA
};

TEST_F(FileNames, BuildsAbsoluteUpperCaseNames)
{
    InDir in(tmp.at("WORK/DATA"));
    std::string cur = "C:\\" + top + "\\WORK\\DATA\\";
    std::string up = ".."; // one step more than the directory is deep
    // A top of TMP\QVAB has one backslash and two levels, and WORK\DATA makes four. The loop adds
    // 1 + 3 = 4 steps to the first one: five, where four already reach the root.
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::count(top.begin(), top.end(), '\\')) + 3; i++)
        up += "\\..";
    // The last dot starts the extension, so a.b.c keeps A.B. An extension of four letters is
    // refused although it would be replaced. A directory written in the name may take 63 bytes
    // with its backslashes (61 letters), one less than a completed working directory may.
    struct Case {
        std::string given, data, index;
    } cases[] = {
        {"qvterms", cur + "QVTERMS.DB", cur + "QVTERMS.IDX"},
        {"QvTerms", cur + "QVTERMS.DB", cur + "QVTERMS.IDX"},
        {"words.lst", cur + "WORDS.DB", cur + "WORDS.IDX"},
        {"..\\lists\\big", "C:\\" + top + "\\WORK\\LISTS\\BIG.DB", "C:\\" + top + "\\WORK\\LISTS\\BIG.IDX"},
        {"../lists/big", "C:\\" + top + "\\WORK\\LISTS\\BIG.DB", "C:\\" + top + "\\WORK\\LISTS\\BIG.IDX"},
        {".\\x", cur + "X.DB", cur + "X.IDX"},
        {"c:x", cur + "X.DB", cur + "X.IDX"},
        {"d:/dict/all", "D:\\DICT\\ALL.DB", "D:\\DICT\\ALL.IDX"},
        {"\\a.b.c", "C:\\A.B.DB", "C:\\A.B.IDX"},
        {"a.b.c", cur + "A.B.DB", cur + "A.B.IDX"},
        {"list.", cur + "LIST.DB", cur + "LIST.IDX"},
        {"abcdefgh.lst", cur + "ABCDEFGH.DB", cur + "ABCDEFGH.IDX"},
        {"\\" + std::string(61, 'd') + "\\x", "C:\\" + std::string(61, 'D') + "\\X.DB",
         "C:\\" + std::string(61, 'D') + "\\X.IDX"},
        // what cannot be built
        {"toolongname", "<none>", "<none>"},
        {"abcdefghi.lst", "<none>", "<none>"},
        {"name.text", "<none>", "<none>"},
        {up + "\\x", "<none>", "<none>"},
        {"\\" + std::string(62, 'd') + "\\x", "<none>", "<none>"},
        {"x:y:z", "<none>", "<none>"},
        {"ab:x", "<none>", "<none>"},
        // only drive C: exists here, so no other drive has a directory
        {"a:x", "<none>", "<none>"},
        {"d:x", "<none>", "<none>"},
    };
    for (const Case &c : cases) {
        Names n = build(c.given);
        EXPECT_EQ(n.data, c.data) << "name: " << c.given;
        EXPECT_EQ(n.index, c.index) << "name: " << c.given;
    }
}

TEST_F(FileNames, SlashesBecomeBackslashesInTheCallersName)
{
    InDir in(tmp.at("WORK/DATA"));
    char name[] = "a/b/toolongname";
    char buf[80];
    // The name part has more than eight letters, so the call fails; the slashes have been changed
    // by then, which is why the name must be a writable array.
    EXPECT_EQ(abs_filename(name, buf, 78), nullptr);
    EXPECT_STREQ(name, "a\\b\\toolongname");
}

TEST_F(FileNames, TheWorkingDirectoryMustLeaveRoomForTheName)
{
    // "\" + directory + "\" must fit the 65 bytes of a completed directory.
    std::string base = std::filesystem::canonical(tmp.path()).string();
    std::size_t have = dos_dir(base).size() + 1; // and the "\" before the subdirectory
    for (std::size_t len : {62u, 63u}) {
        // The filler brings the DOS spelling to exactly len: with TMP\QVAB, have is 8 + 1 = 9, and
        // 53 letters make 62. The temporary path must be short enough that have stays below len,
        // as the subtraction is unsigned.
        std::string sub = base + "/" + std::string(len - have, 'w');
        std::filesystem::create_directories(sub);
        ASSERT_EQ(dos_dir(sub).size(), len);
        InDir in(sub);
        Names n = build("abcdefgh");
        if (len == 62) {
            EXPECT_EQ(n.index, "C:\\" + dos_dir(sub) + "\\ABCDEFGH.IDX");
            // 3 for "C:\", 62 for the directory, 1 for "\", 8 for the name and 4 for ".IDX": the
            // longest name that build allows.
            EXPECT_EQ(n.index.size(), 78u);
        } else {
            // The data name would be 3 + 63 + 1 + 8 + 3 = 78 characters and still fit, so it is
            // the limit on the directory that refuses it, not the one on the whole name.
            EXPECT_EQ(n.data, "<none>");
        }
    }
}

TEST(Components, SplitAndCompleteAsDosDoes)
{
    char out[80];
    // size is the room in out with the terminator, so "C:" needs 3. The result is the length of
    // the part, 0 when the name has none, and -1 when it does not fit or the drive is malformed; a
    // size of 0 fails even for an empty part. A final "." or ".." belongs to the path, not to the
    // name.
    struct Case {
        const char *what, *name;
        int size, result;
        const char *out;
    } cases[] = {
        {"drive", "c:x", 3, 2, "C:"},
        {"drive", "c:x", 2, -1, ""},
        {"drive", "x", 1, 0, ""},
        {"drive", "x", 0, -1, ""},
        {"drive", "\\a:b", 79, -1, ""},
        {"path", "a:\\x\\y", 79, 3, "\\X\\"},
        {"path", "x\\..", 79, 4, "X\\.."},
        {"path", "x\\.", 79, 3, "X\\."},
        {"path", "x\\...", 79, 2, "X\\"},
        {"path", "x", 1, 0, ""},
        {"path", "ab\\x", 4, -1, ""},
        {"path", "ab\\x", 5, 3, "AB\\"},
        {"name", "c:\\dir\\file.ext", 9, 4, "FILE"},
        {"name", "dir\\..", 9, 0, ""},
        {"name", ".", 9, 0, ""},
        {"name", "abcdefgh", 8, -1, ""},
        {"name", "x", 0, -1, ""},
        {"extension", "dir.d\\file", 5, 0, ""},
        {"extension", "c:.x", 5, 2, ".X"},
        {"extension", "a.lst", 4, -1, ""},
        {"extension", "a.lst", 5, 4, ".LST"},
        {"extension", "a.", 5, 0, ""},
        {"extension", "x:y", 5, 0, ""},
    };
    for (const Case &c : cases) {
        // Cleared so that text left by the case before cannot pass for this one's result.
        std::strcpy(out, "");
        int r = 0;
        std::string what = c.what;
        if (what == "drive")
            r = pick_drive(c.name, out, c.size);
        else if (what == "path")
            r = pick_path(c.name, out, c.size);
        else if (what == "name")
            r = pick_name(c.name, out, c.size);
        else
            r = pick_extent(c.name, out, c.size);
        EXPECT_EQ(r, c.result) << what << " of " << c.name;
        // After a failure the content of out is not part of what is checked.
        if (r >= 0) {
            EXPECT_STREQ(out, c.out) << what << " of " << c.name;
        }
    }

    EXPECT_EQ(expanddrive("", out, 3), 2);
    EXPECT_STREQ(out, "C:");
    EXPECT_EQ(expanddrive("D:", out, 3), 2);
    EXPECT_STREQ(out, "D:");
    EXPECT_EQ(expanddrive("", out, 2), -1);
    // A path that already starts with a backslash is taken as it is, without the working
    // directory; its 5 characters leave no room for a terminator in 5 bytes.
    EXPECT_EQ(expandpath("C:", "\\ABS\\", out, 7), 5);
    EXPECT_STREQ(out, "\\ABS\\");
    EXPECT_EQ(expandpath("C:", "\\ABS\\", out, 5), -1);
}

TEST(Components, LeadingDotsAreResolvedAndInnerOnesKept)
{
    TempDir tmp;
    std::filesystem::create_directories(tmp.at("A/B"));
    InDir in(tmp.at("A/B"));
    std::string top = dos_dir(std::filesystem::canonical(tmp.path()).string());
    char out[200];
    // Only dots at the start that a backslash follows are resolved. In "..\.." the first step
    // leads from A\B to A, while the second, with no backslash after it, is kept as text.
    struct Case {
        const char *path;
        std::string want;
    } cases[] = {
        {"", "\\" + top + "\\A\\B\\"},
        {".\\.\\X\\", "\\" + top + "\\A\\B\\X\\"},
        {"..\\", "\\" + top + "\\A\\"},
        {"..\\.\\..\\Y\\", "\\" + top + "\\Y\\"},
        {"X\\..\\Y\\", "\\" + top + "\\A\\B\\X\\..\\Y\\"},
        {"..\\..", "\\" + top + "\\A\\.."},
    };
    for (const Case &c : cases) {
        ASSERT_GE(expandpath("C:", c.path, out, sizeof out), 0) << c.path;
        EXPECT_EQ(std::string(out), c.want) << c.path;
    }
    // At the root there is no level to go up to, so ".." fails, and the empty directory must not
    // give a doubled backslash before X.
    InDir root("/");
    EXPECT_EQ(expandpath("", "..\\X\\", out, sizeof out), -1);
    EXPECT_EQ(expandpath("", "X\\", out, sizeof out), 3);
    EXPECT_STREQ(out, "\\X\\");
}

TEST(Components, ExtensionIsReplacedOrAppended)
{
    // Only a dot after the last separator, of either kind, starts an extension; the dots of DIR.X
    // and D.E stay.
    struct Case {
        const char *path, *ext, *want;
    } cases[] = {
        {"C:\\DIR\\WORDS.LST", ".DB", "C:\\DIR\\WORDS.DB"},
        {"C:\\DIR\\WORDS", ".IDX", "C:\\DIR\\WORDS.IDX"},
        {"C:\\DIR.X\\WORDS", ".DB", "C:\\DIR.X\\WORDS.DB"},
        {"C:\\A.B", ".IDX", "C:\\A.IDX"},
        {"C:/D.E/F", ".DB", "C:/D.E/F.DB"},
    };
    for (const Case &c : cases) {
        char buf[80];
        // The path is copied to a buffer with room to spare, since appending ".IDX" makes it
        // longer.
        std::strcpy(buf, c.path);
        EXPECT_STREQ(chg_extent(buf, c.ext), c.want);
    }
}

} // namespace
