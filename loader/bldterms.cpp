// bldterms.cpp -- write the word file from the word database.
//
// Called once at the end of a loading run. Walks "lenidx", which gives the
// words by length and alphabetically within a length, writes each with its
// NUL, notes where each length starts, and ends the file with the 25-entry
// offset table (little-endian int32, entry k for words of k letters).
#include "bytes.h"
#include "files.h"
#include "isam.h"
#include "progress.h"
#include "qvfl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void bldqvterms()
{
    std::int32_t ptrs[25];
    std::memset(ptrs, 0, sizeof ptrs);
    int oldlen = 0;

    std::FILE *qvterms = pl_fopen(filename, "wb");
    if (!qvterms)
        quit("Cross word file opend failed");
    if (ifindhead(words, lenixh) != 1)
        quit("Error after ifindhead");

    int rtn = 1;
    char buf[35];
    char *flds[5];
    while (rtn == 1) {
        if (iflag)
            cbreak();
        std::memset(buf, 0, sizeof buf);
        if (igetrec(words, lenixh, flds, buf, 30) != 1 || !flds[0] || !flds[1])
            quit("Error after igetrec");
        pl_progress("Adding %s to cross word file", flds[0]);
        int len = static_cast<unsigned char>(flds[1][0]) - 32;
        if (len < 0 || len > 24)
            quit("cross word file pointer index overflow");
        if (len != oldlen)
            ptrs[len] = static_cast<std::int32_t>(std::ftell(qvterms));
        oldlen = len;
        std::size_t n = static_cast<std::size_t>(len) + 1;
        if (std::fwrite(flds[0], 1, n, qvterms) != n)
            quit("Write failed to cross word file check free bytes on your disk");
        rtn = ifindnext(words, lenixh);
        if (rtn == -1)
            quit("Error after ifindnext");
    }
    pl_progress_done();

    for (int k = 0; k < 25; k++) {
        unsigned char item[4];
        put32(item, ptrs[k]);
        if (std::fwrite(item, 4, 1, qvterms) != 1)
            quit("write to cross word file failed");
    }
    if (std::fclose(qvterms) != 0) {
        std::fputs("close of qvterms failed\n", stdout);
        std::fflush(stdout);
        pl_restorectlbrk(&oldctlb);
        std::exit(8);
    }
}
