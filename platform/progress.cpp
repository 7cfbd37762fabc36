// progress.cpp -- the throttled progress line.
//
// Redrawing on every word would cost more than the work it reports, so a
// redraw happens only when 50 ms have passed since the last one; the text
// of the calls in between is kept, and pl_progress_done draws the last.
#include "progress.h"

#include <cstdarg>
#include <ctime>
#include <unistd.h>

namespace {

constexpr long redraw_ns = 50L * 1000 * 1000;

struct {
    bool ready = false;     // out and terminal decided
    std::FILE *out = nullptr;
    bool terminal = false;
    bool pending = false;   // text holds a line not drawn yet
    long long last_ns = -redraw_ns;
    char text[256];
} pr;

long long now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void decide()
{
    if (pr.ready)
        return;
    pr.out = stdout;
    pr.terminal = isatty(fileno(stdout)) == 1;
    pr.ready = true;
}

void draw()
{
    std::fprintf(pr.out, "\r%s\x1b[K", pr.text);
    std::fflush(pr.out);
    pr.pending = false;
}

} // namespace

void pl_progress(const char *fmt, ...)
{
    decide();
    if (!pr.terminal)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(pr.text, sizeof pr.text, fmt, ap);
    va_end(ap);
    pr.pending = true;
    long long t = now_ns();
    if (t - pr.last_ns >= redraw_ns) {
        pr.last_ns = t;
        draw();
    }
}

void pl_progress_done()
{
    decide();
    if (pr.terminal && pr.pending)
        draw();
}

void pl_progress_setup(std::FILE *out, int terminal)
{
    pr.out = out;
    pr.terminal = terminal != 0;
    pr.ready = true;
    pr.pending = false;
    pr.last_ns = -redraw_ns;
}
