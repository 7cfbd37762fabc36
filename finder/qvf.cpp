// qvf.cpp -- main module of the finder: build stamp, terminal, main loop.
//
// Makes sure standard input, output and error are open, puts the date and
// time of this build into the banner, lets the terminal show the console,
// and hands over to the finder's main loop (qvfind.cpp).
// A command line with a search (a mask, -a, -s, -e) or asking for help goes
// to the shell searches instead (qvsearch.cpp), which draw no screen.
#include "fileops.h"
#include "qvf.h"
#include "qvsearch.h"

#include "term.h"

#include <cstdio>

namespace {

// The date of the build as "Sep 02 1991": the compiler pads the day with a
// blank, the banner with a zero.
char builddate[] = __DATE__;

} // namespace

int main(int argc, char **argv)
{
    if (pl_std_handles() != 0) {
        std::fputs("qvf: cannot open /dev/null for a closed standard stream\n", stderr);
        return 8;
    }
    if (builddate[4] == ' ')
        builddate[4] = '0';
    timestamp[0] = "QVF";
    timestamp[1] = builddate;
    timestamp[2] = __TIME__;
    if (qvs_wanted(argc, argv))
        return qvs_main(argc, argv);
    // Without a terminal the screen could neither be shown nor answered:
    // say so at once rather than wait for keys that cannot come.
    if (!term_start()) {
        std::fputs(qvs_noterminal, stderr);
        return 8;
    }
    qvf_main(argc, argv);
}
