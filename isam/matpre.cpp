// matpre.cpp -- does the key under a tree cursor belong to a given index?
//
// All keys of index k begin with the byte k, read back as a signed byte.
#include "isam.h"
#include "isamint.h"

int I_mat_prefix(cbt_tree *tree, std::int16_t number)
{
    unsigned char b;
    int r = cbkey(tree, &b, 1);
    if (r == 1)
        return static_cast<signed char>(b) == number ? 1 : 0;
    isam_errno = r == -1 ? ISAM_CBT : ISAM_NOCUR;
    return -1;
}
