// isaminit.cpp -- the record store's globals and its start.
//
// Starts the B-tree engine with the caller's pool and arranges for isamexit
// to run at program exit, so that an open database is closed on every way
// out of the program.
#include "isam.h"
#include "isamint.h"

#include <cstdlib>

void *I_db_objs = nullptr;
Key_Buffer I_db_key = {nullptr, 0, 0};
const char *iphysical = "Physical Index";
unsigned char I_pfx_index = 0x00;
unsigned char I_pfx_size = 0xFF;
unsigned char I_pfx_offset = 0xFE;

namespace {

void exit_store()
{
    isamexit();
}

} // namespace

int isaminit(std::int16_t count, std::int16_t size)
{
    if (cbbufsize() != 0) {
        isam_errno = ISAM_REINIT;
        return -1;
    }
    // Once is enough: the store may be started and shut down many times, and
    // each later run at exit would find nothing more to close.
    static bool registered = false;
    if (!registered) {
        std::atexit(exit_store);
        registered = true;
    }
    if (cbinit(count, size) == -1) {
        isam_errno = ISAM_CBT;
        return -1;
    }
    isam_errno = ISAM_OK;
    return 1;
}
