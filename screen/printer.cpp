// printer.cpp -- the printer stream as an appended, line-flushed text file.
//
// Called by the finder while printing is on; opens its file through
// pl_fopen, so the path is a DOS path and the file table's faults reach it.
#include "printer.h"

#include "files.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const char *const DEFAULT_PRINTER = "qvf.prn";

struct printer_state {
    char path[260] = "";
    std::FILE *fp = nullptr;
};

printer_state ps;

} // namespace

void prn_setpath(const char *path)
{
    prn_close();
    if (!path)
        path = "";
    std::snprintf(ps.path, sizeof ps.path, "%s", path);
}

int prn_printf(const char *fmt, ...)
{
    if (!ps.fp) {
        ps.fp = pl_fopen(ps.path[0] ? ps.path : DEFAULT_PRINTER, "a");
        if (!ps.fp)
            return -1;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfprintf(ps.fp, fmt, ap);
    va_end(ap);
    if (n < 0 || std::fflush(ps.fp) != 0 || std::ferror(ps.fp)) {
        std::fclose(ps.fp);
        ps.fp = nullptr;
        return -1;
    }
    return n;
}

int prn_close()
{
    if (!ps.fp)
        return 0;
    int r = std::fclose(ps.fp);
    ps.fp = nullptr;
    return r == 0 ? 0 : -1;
}
