// bldterms.cpp -- write the word file from the word database.
//
// Called once at the end of a loading run. Walks "lenidx", which gives the
// words by length and alphabetically within a length, writes each with its
// NUL, notes where each length starts, and ends the file with the 25-entry
// offset table (little-endian int32, entry k for words of k letters).
//
// The file is written under a temporary name beside the word file and
// renamed over it only once it is whole, closed and synced, so a rebuild
// that fails or is broken off, or a crash, leaves the previous word file as
// it was; quit removes the temporary file.
#include "bytes.h"
#include "fileops.h"
#include "files.h"
#include "isam.h"
#include "progress.h"
#include "qvfl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char qvtemp[80];

void mk_tempname(const char *name, char *out)
{
    // The same name with the extension $$$, in the same directory, so that
    // the rename stays within one file system.
    std::strcpy(out, name);
    char *base = out;
    for (char *p = out; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            base = p + 1;
    char *dot = std::strrchr(base, '.');
    std::strcpy(dot ? dot : base + std::strlen(base), ".$$$");
    if (std::strcmp(out, name) == 0)
        std::strcpy(out + std::strlen(out) - 4, ".$$#");
}

void bldqvterms()
{
    std::int32_t ptrs[25];
    std::memset(ptrs, 0, sizeof ptrs);
    int oldlen = 0;

    mk_tempname(filename, qvtemp);
    std::FILE *qvterms = pl_fopen(qvtemp, "wb");
    if (!qvterms) {
        qvtemp[0] = '\0';
        quit("Cross word file opend failed");
    }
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
        if (len != oldlen) {
            // A position that cannot be had would go into the table as -1.
            long at = std::ftell(qvterms);
            if (at < 0)
                quit("Position of cross word file could not be had");
            ptrs[len] = static_cast<std::int32_t>(at);
        }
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
        pl_unlink(qvtemp);
        qvtemp[0] = '\0';
        pl_restorectlbrk(&oldctlb);
        std::exit(8);
    }
    // The new file is on the disk before its name replaces the old one's,
    // and the new name is on the disk before the run says it is done.
    int fd = pl_open(qvtemp);
    bool synced = fd >= 0 && pl_fsync(fd) == 0;
    if (fd >= 0)
        pl_close(fd);
    if (!synced)
        quit("Write failed to cross word file check free bytes on your disk");
    if (pl_rename(qvtemp, filename) != 0)
        quit("Cross word file could not replace the old one");
    qvtemp[0] = '\0';
    if (pl_syncdir(filename) != 0)
        quit("Cross word file could not replace the old one");
}
