// qvf.cpp -- main module of the finder: build stamp, terminal, main loop.
//
// Puts the date and time of this build into the banner, lets the terminal
// show the console, and hands over to the finder's main loop (qvfind.cpp).
#include "qvf.h"

#include "term.h"

namespace {

// The date of the build as "Sep 02 1991": the compiler pads the day with a
// blank, the banner with a zero.
char builddate[] = __DATE__;

} // namespace

int main(int argc, char **argv)
{
    if (builddate[4] == ' ')
        builddate[4] = '0';
    timestamp[0] = "QVF";
    timestamp[1] = builddate;
    timestamp[2] = __TIME__;
    term_start();
    qvf_main(argc, argv);
}
