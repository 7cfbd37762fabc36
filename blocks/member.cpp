// member.cpp -- membership lists: head insertion, identity test, unlinking.
//
// A record on such a list starts with its link (`void *next`), so a pointer
// to the record is a pointer to the link.
#include "blocks.h"

namespace {

void **link_of(const void *rec)
{
    return static_cast<void **>(const_cast<void *>(rec));
}

} // namespace

unsigned long member_changes = 0;

void add_member(void **head, void *rec)
{
    *link_of(rec) = *head;
    *head = rec;
    member_changes++;
}

int is_member(void **head, const void *rec)
{
    for (void *p = *head; p; p = *link_of(p))
        if (p == rec)
            return 1;
    return 0;
}

int del_member(void **head, void *rec)
{
    for (void **pp = head; *pp; pp = link_of(*pp))
        if (*pp == rec) {
            *pp = *link_of(rec);
            *link_of(rec) = nullptr;
            member_changes++;
            return 1;
        }
    return 0;
}
