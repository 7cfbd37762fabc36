// qvf.cpp -- main module of the finder: build stamp, terminal, main loop.
//
// Makes sure standard input, output and error are open, puts the date and
// time of this build into the banner, lets the terminal show the console,
// and hands over to the finder's main loop (qvfind.cpp).
// A command line with a search (a mask, -a, -s, -e) or asking for help goes
// to the shell searches instead (qvsearch.cpp), which draw no screen.
#include "qvf.h"
#include "qvsearch.h"

#include "term.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The date of the build as "Sep 02 1991": the compiler pads the day with a
// blank, the banner with a zero.
char builddate[] = __DATE__;

// Standard input, output and error open, on /dev/null where one was
// closed (some schedulers start programs so): else the first file opened
// would take its number, and what is printed would go into that file.
// Done in order, so each open takes the lowest free number, the one closed.
bool standard_streams()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (!standard_streams()) {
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
