// means_test.cpp -- the words related to a clue, on a small meanings
// database written here: their order by distance and relation, phrases
// as runs of letters, base forms, clues of several words, and damage.
#include "qvmeans.h"

#include "tmpdir.h"
#include "wnfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

namespace {

struct Related : WnOpened {
    using WnOpened::WnOpened;
    // The related words in order; {"<rc>"} when qvm_relate did not give 1.
    std::vector<std::string> of(const char *clue)
    {
        qvm_set set;
        int r = qvm_relate(&db, clue, &set);
        if (r != 1)
            return {"<" + std::to_string(r) + ">"};
        std::vector<std::string> v;
        for (long i = 0; i < set.n; i++)
            v.push_back(set.words[i].text);
        qvm_free(&set);
        return v;
    }
};

using Words = std::vector<std::string>;

TEST(Means, ClosestFirstByRelationEachWordOnce)
{
    Related r(wn_files(wn_small(), wn_small_exc()));
    ASSERT_EQ(r.rc, 1) << wn_msg;
    // One step: the instances, then what a river is a kind of, then the
    // derived adjective; two steps: Arno's country, the kinds of stream,
    // what a stream is a kind of.
    const Words river = {"NILE",  "NILERIVER",       "ARNO",  "STREAM", "WATERCOURSE", "RIVERINE",
                         "ITALY", "ITALIANREPUBLIC", "BROOK", "CREEK",  "BODYOFWATER", "WATER"};
    EXPECT_EQ(r.of("river"), river);
    EXPECT_EQ(r.of("Rivers"), river);
    // A synonym before a word one step away; the phrase ice_cream and
    // icecream are one word.
    EXPECT_EQ(r.of("dessert"), (Words{"SWEET", "ICECREAM"}));
    EXPECT_EQ(r.of("geese"), (Words{"GAGGLE"}));
    // Similar adjectives and see-also; the marker is no part of a word.
    EXPECT_EQ(r.of("wetter"), (Words{"DAMP", "MOIST", "WATERY"}));
    // A phrase the database has is taken as one (its words are the
    // clue's, no answer), and two steps end the walk.
    EXPECT_EQ(r.of("body of water"), (Words{"STREAM", "WATERCOURSE", "RIVER", "BROOK", "CREEK"}));
    EXPECT_EQ(r.of("xyzzy"), Words{"<0>"});
    EXPECT_NE(std::string(qvs_msg).find("'xyzzy'"), std::string::npos) << qvs_msg;
}

TEST(Means, SeveralWordsPutTheWordsRelatedToAllFirst)
{
    Related r(wn_files(wn_small(), wn_small_exc()));
    ASSERT_EQ(r.rc, 1) << wn_msg;
    Words w = r.of("stream brook");
    ASSERT_GE(w.size(), 5u);
    // Related to both: the synonym of each at one step from the other,
    // then those three steps away in sum.
    EXPECT_EQ(Words(w.begin(), w.begin() + 5), (Words{"WATERCOURSE", "CREEK", "RIVER", "BODYOFWATER", "WATER"}));
    EXPECT_EQ(std::count(w.begin(), w.end(), "NILE"), 1);
    // A word the database does not know is left out.
    EXPECT_EQ(r.of("stream xyzzy"), r.of("stream"));

    qvm_set set;
    ASSERT_EQ(qvm_relate(&r.db, "river", &set), 1);
    EXPECT_GE(qvm_find(&set, "ARNO", 4), 0);
    EXPECT_EQ(qvm_find(&set, "RIVER", 5), -1); // the clue itself
    EXPECT_EQ(qvm_find(&set, "CAT", 3), -1);
    qvm_free(&set);
}

TEST(Means, ADamagedDatabaseIsAnError)
{
    auto syn = wn_small();
    WnFiles files = wn_files(syn, wn_small_exc());
    // Stream's first pointer leads into the middle of a line.
    char from[32], to[32];
    std::snprintf(from, sizeof from, "@ %08ld", wn_offset(syn, "water"));
    std::snprintf(to, sizeof to, "@ %08ld", wn_offset(syn, "water") + 5);
    std::string &data = files["data.noun"];
    data.replace(data.find(from), std::strlen(from), to);
    Related r(files);
    ASSERT_EQ(r.rc, 1) << wn_msg;
    EXPECT_EQ(r.of("river"), Words{"<-1>"});
    EXPECT_NE(std::string(qvs_msg).find("data.noun"), std::string::npos) << qvs_msg;
    // A clue whose walk does not get there is answered.
    EXPECT_EQ(r.of("geese"), Words{"GAGGLE"});
}

} // namespace
