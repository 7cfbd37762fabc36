// progress.cpp -- the throttled progress line.
//
// Redrawing on every word would cost more than the work it reports, so a
// redraw happens only when 50 ms have passed since the last one; the text
// of the calls in between is kept, and pl_progress_done draws the last.
#include "progress.h"

#include <cstdarg>
#include <cstring>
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
    // The coarse clock (a few ms fine) is enough for 50 ms, and costs
    // little at every call.
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0)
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

// Put the text of fmt with its arguments into pr.text. Texts of strings
// alone ("Adding %s to Isamfile") are put together here, since the text
// of every call is kept whether it is drawn or not; anything else goes to
// vsnprintf.
__attribute__((format(printf, 1, 0))) void format(const char *fmt, va_list ap)
{
    char *out = pr.text, *end = pr.text + sizeof pr.text - 1;
    auto put = [&](const char *from, std::size_t n) {
        if (n > static_cast<std::size_t>(end - out))
            n = static_cast<std::size_t>(end - out);
        std::memcpy(out, from, n);
        out += n;
    };
    va_list copy;
    va_copy(copy, ap);
    for (const char *f = fmt; *f;) {
        const char *pct = std::strchr(f, '%');
        if (!pct) {
            put(f, std::strlen(f));
            break;
        }
        put(f, static_cast<std::size_t>(pct - f));
        if (pct[1] == 's') {
            const char *a = va_arg(ap, const char *);
            a = a ? a : "(null)";
            put(a, strnlen(a, static_cast<std::size_t>(end - out)));
        } else if (pct[1] == '%') {
            put("%", 1);
        } else {
            std::vsnprintf(pr.text, sizeof pr.text, fmt, copy);
            va_end(copy);
            return;
        }
        f = pct + 2;
    }
    *out = '\0';
    va_end(copy);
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
    format(fmt, ap);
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
