// isammsg_test.cpp -- error messages of the record store.
#include "isam.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

// The fallback is probed on both sides of the table: 28 follows the highest number listed with its
// own text, -1 lies below zero, and 32767 is the largest std::int16_t.
TEST(IsamMsg, EveryNumberHasItsTextAndOthersTheFallback)
{
    struct Case {
        int n;
        const char *text;
    } cases[] = {
        {0, "No Isam error"},
        {3, "Database in use; cannot perform operation"},
        {9, "Error from cbt level"},
        {10, "File not found"},
        {12, "Isam index file possibly corrupted"},
        {15, "Cannot rename data base"},
        {16, "Cannot construct name of file"},
        {21, "Cannot overwrite existing index file"},
        {22, "isaminit already called"},
        {23, "Journal of the database cannot be applied"},
        {26, "Database must first be put back from its journal"},
        {27, "Data file header is damaged"},
        {28, "Unknown isam error number"},
        {-1, "Unknown isam error number"},
        {32767, "Unknown isam error number"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(isammsg(static_cast<std::int16_t>(c.n)), c.text) << c.n;
}

TEST(IsamMsg, PrtErrWritesTheMessageAndALineBreakToStandardOutput)
{
    // iprterr takes no argument, so the message is picked through this global.
    isam_errno = ISAM_NOFILE;
    // Text still buffered from earlier output would otherwise be flushed into the capture and
    // spoil the exact comparison.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    iprterr();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File not found\n");
    // The error number outlives the test, so it is cleared for whatever runs next in this process.
    isam_errno = ISAM_OK;
}

} // namespace
