// prterr.cpp -- print the message of the last record-store error.
//
// The loader calls it after each of its own failure messages.
#include "isam.h"

#include <cstdio>

void iprterr()
{
    std::fputs(isammsg(isam_errno), stdout);
    std::fputs("\n", stdout);
}
