// member_test.cpp -- membership lists.
#include "blocks.h"

#include <gtest/gtest.h>

namespace {

// Tests the membership list, a chain threaded through the records' own first field, so the caller
// holds only a head pointer and membership means being reachable from it.
struct rec {
    void *next;
    int value;
};

TEST(Member, AddTestAndUnlinkByIdentity)
{
    void *head = nullptr;
    // Added first, a ends the list with a null link, so twin equals it field for field and only
    // the address differs.
    rec a{nullptr, 1}, b{nullptr, 2}, c{nullptr, 3}, twin{nullptr, 1};
    EXPECT_EQ(is_member(&head, &a), 0);
    EXPECT_EQ(del_member(&head, &a), 0);
    add_member(&head, &a);
    add_member(&head, &b);
    add_member(&head, &c);
    EXPECT_EQ(head, &c); // newest first
    EXPECT_EQ(c.next, &b);
    for (rec *r : {&a, &b, &c})
        EXPECT_EQ(is_member(&head, r), 1);
    EXPECT_EQ(is_member(&head, &twin), 0); // same contents, other record

    // Middle, then head, then the last one; each link is cleared.
    struct Step {
        rec *r;
        // From c, b, a: removing b keeps c as head, removing c moves the head to a, removing a
        // empties it.
        void *head_after;
    } steps[] = {{&b, &c}, {&c, &a}, {&a, nullptr}};
    for (const Step &s : steps) {
        EXPECT_EQ(del_member(&head, s.r), 1);
        EXPECT_EQ(s.r->next, nullptr);
        EXPECT_EQ(is_member(&head, s.r), 0);
        EXPECT_EQ(head, s.head_after);
        EXPECT_EQ(del_member(&head, s.r), 0);
    }
}

TEST(Member, UnlinkingAnAbsentRecordLeavesTheListAlone)
{
    void *head = nullptr;
    // stray links into the list, but no link leads to it from the head.
    rec a{nullptr, 1}, b{nullptr, 2}, stray{&a, 9};
    add_member(&head, &a);
    add_member(&head, &b);
    EXPECT_EQ(del_member(&head, &stray), 0);
    EXPECT_EQ(stray.next, &a); // untouched
    EXPECT_EQ(head, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_EQ(a.next, nullptr);
}

} // namespace
