// runs_test.cpp -- a load that makes its database and overflows its first
// batch: the whole input sorted through runs in a file, then added.
#include "faults.h"
#include "files.h"
#include "loadfix.h"
#include "qvfl.h"
#include "tmpdir.h"
#include "wordfile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Words of every length up to the longest, repeated far apart, so that
// duplicates meet only in the merge and long words straddle read buffers.
std::string sort_text()
{
    std::string text = make_text(11, 3000);
    const std::string abc = "QWERTYUIOPASDFGHJKLZXCVBNM";
    for (int i = 0; i < 300; i++) {
        std::string w;
        for (int k = 0; k < 24; k++)
            w += abc[static_cast<std::size_t>((i * 7 + k * 3) % 26)];
        text.append(i % 3 == 0 ? "\n" : " ").append(w, 0, static_cast<std::size_t>(2 + i % 23));
        text.append(" ").append(w);
    }
    return text.append("\n").append(make_text(11, 3000));
}

// Whatever the batch (the smallest block, which merges four runs at a
// time, through runs of several levels), the database and the word file
// are those of the load that sorts the whole input in one batch.
TEST(SortedLoad, GivesTheFilesOfOneBatch)
{
    const std::string text = sort_text();
    TempDir one;
    write_file(one.at("in.txt"), text);
    ProcResult r = load_batched(one.path(), 1L << 24);
    ASSERT_EQ(r.status, 0) << r.out;
    const WordSet all = loader_words(text);
    ASSERT_EQ(read_file(one.at("w")), word_file_bytes(all));
    for (long bytes : {128L, 256L, 4096L}) {
        SCOPED_TRACE("batches of " + std::to_string(bytes) + " bytes");
        TempDir tmp;
        write_file(tmp.at("in.txt"), text);
        ProcResult s = load_batched(tmp.path(), bytes);
        ASSERT_EQ(s.status, 0) << s.out;
        EXPECT_TRUE(read_file(tmp.at("W.DB")) == read_file(one.at("W.DB")));
        EXPECT_TRUE(read_file(tmp.at("W.IDX")) == read_file(one.at("W.IDX")));
        EXPECT_TRUE(read_file(tmp.at("w")) == read_file(one.at("w")));
        EXPECT_FALSE(sort_file_left(tmp.path()));
        DbState st = db_state(tmp.path());
        EXPECT_EQ(st.problem, "") << st.detail;
        EXPECT_TRUE(st.words == all) << st.words.size() << " words of " << all.size();
    }
}

// A sort file that a crash left in the moment between its making and its
// removal is made again.
TEST(SortedLoad, TakesTheSortFileACrashLeft)
{
    const std::string text = sort_text();
    TempDir tmp;
    write_file(tmp.at("in.txt"), text);
    write_file(tmp.at("W.$R$"), std::string("LEFT\0BY A CRASH", 15));
    ProcResult r = load_batched(tmp.path(), 256);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(sort_file_left(tmp.path()));
    EXPECT_TRUE(read_file(tmp.at("w")) == word_file_bytes(loader_words(text)));
}

// With the sort file's making refused, a load that makes the database ends
// with its message and leaves nothing but its input; a load into a
// database that is there never makes one: it adds batch by batch.
TEST(SortedLoad, OnlyALoadThatMakesTheDatabaseSorts)
{
    const std::string text = sort_text();
    auto refused = [&](const std::string &dir) {
        return run_faulted(dir, {"in.txt", "-fw"}, [] {
            batch_bytes = 256;
            ff_install(FF_OPEN, 1);
            ff_target("W.$R$");
        });
    };
    TempDir fresh;
    write_file(fresh.at("in.txt"), text);
    Point p = refused(fresh.path());
    EXPECT_TRUE(p.hit);
    EXPECT_EQ(p.run.status, 8);
    EXPECT_EQ(last_line(p.run.out), "Sort file create failed / No Isam error") << p.run.out;
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(fresh.path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"in.txt"});

    TempDir there;
    write_file(there.at("in.txt"), "ZZTOP QQ");
    ASSERT_EQ(load_batched(there.path(), 256).status, 0);
    write_file(there.at("in.txt"), text);
    p = refused(there.path());
    EXPECT_FALSE(p.hit);
    EXPECT_EQ(p.run.status, 0) << p.run.out;
    WordSet all = loader_words(text);
    all.insert({"ZZTOP", "QQ"});
    EXPECT_TRUE(read_file(there.at("w")) == word_file_bytes(all));
}

// The input's reads, counted; control break at the nth.
struct {
    const pl_filetab *below = nullptr;
    pl_filetab tab{};
    int input = -1;
    int reads = 0;
    int break_at = 0;
} brk;

int b_open(const char *path, int flags, int mode)
{
    int fd = brk.below->open(path, flags, mode);
    const char *slash = std::strrchr(path, '/');
    if (fd >= 0 && std::strcmp(slash ? slash + 1 : path, "in.txt") == 0)
        brk.input = fd;
    return fd;
}

void b_count(int fd)
{
    if (fd == brk.input && ++brk.reads == brk.break_at)
        iflag = 1;
}

ssize_t b_read(int fd, void *buf, std::size_t n)
{
    b_count(fd);
    return brk.below->read(fd, buf, n);
}

ssize_t b_pread(int fd, void *buf, std::size_t n, off_t off)
{
    b_count(fd);
    return brk.below->pread(fd, buf, n, off);
}

// Control break while the input is being sorted: the words read so far go
// into the database made then, the run ends with the break's message, and
// nothing of the sort is left.
TEST(SortedLoad, ControlBreakAddsTheWordsReadSoFar)
{
    const std::string text = sort_text();
    TempDir tmp;
    write_file(tmp.at("in.txt"), text);
    ProcResult r = run_child(tmp.path(), [&] {
        brk.below = pl_set_files(nullptr);
        brk.tab = *brk.below;
        brk.tab.open = b_open;
        brk.tab.read = b_read;
        brk.tab.pread = b_pread;
        brk.break_at = 3;
        pl_set_files(&brk.tab);
        batch_bytes = 256;
        loader_main({"in.txt", "-fw", "-i"});
    });
    ASSERT_EQ(r.status, 8) << r.out;
    EXPECT_NE(r.out.find("\nQVF50  Control break hit\n"), std::string::npos) << r.out;
    EXPECT_FALSE(sort_file_left(tmp.path()));
    DbState st = db_state(tmp.path());
    ASSERT_EQ(st.problem, "") << st.detail;
    // Every word of the input up to some word: more than a batch holds,
    // fewer than all.
    const std::vector<std::string> read = loader_word_list(text);
    WordSet upto;
    std::size_t k = 0;
    while (k < read.size() && upto.size() < st.words.size())
        upto.insert(read[k++]);
    EXPECT_TRUE(upto == st.words) << st.words.size() << " words, not the first ones read";
    EXPECT_GT(st.words.size(), 100u);
    EXPECT_LT(st.words.size(), loader_words(text).size());
}

} // namespace
