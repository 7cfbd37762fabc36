// namelist.cpp -- look a name up in a name list, ignoring letter case.
#include "isam.h"
#include "isamint.h"

int I_strieq(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (I_upper(*a) != I_upper(*b))
            return 0;
    return *a == *b;
}

char *match_namelist(const char *name, char **list)
{
    if (!list)
        return nullptr;
    for (; *list; list++)
        if (I_strieq(*list, name))
            return *list;
    return nullptr;
}
