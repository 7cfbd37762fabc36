// mkindex.cpp -- define a new index on an open database and fill it.
//
// The loader defines its two indexes on a new database. The descriptor goes
// into the catalogue first, so an index once defined is opened with its
// database from then on, even if filling it fails part way.
#include "isam.h"
#include "isamint.h"

void (*I_progress)(std::int32_t count) = nullptr;

int I_freeidxno(Db_Handle *db)
{
    for (std::int16_t n = 0; n <= I_MAXIDX; n++) {
        bool used = false;
        for (void *p = db->indexes; p && !used; p = static_cast<Index_Handle *>(p)->next)
            used = static_cast<Index_Handle *>(p)->number == n;
        if (!used)
            return n;
    }
    isam_errno = ISAM_TOOMANY;
    return -1;
}

int I_bldindex(Db_Handle *db, Index_Handle *index)
{
    Index_Handle *phys = static_cast<Index_Handle *>(ihandle(db, iphysical));
    if (!phys)
        return -1;
    int result = 1;
    std::int32_t count = 1;
    int r = ifindhead(db, phys);
    while (r == 1) {
        Fetched_Rec *rec = I_fetchrec(db->fd, phys->recpos, db->nflds);
        if (!rec) {
            result = -1;
        } else {
            if (I_up1index(index, rec->fldptrs, phys->recpos) == -1)
                result = -1;
            I_rlserec(rec);
        }
        if (I_progress)
            I_progress(count);
        r = ifindnext(db, phys);
        count++;
    }
    return r == -1 ? -1 : result;
}

int imkindex(void *handle, const char *name, char **fields)
{
    isam_errno = ISAM_OK;
    Db_Handle *db = I_db_open(handle);
    if (!db)
        return -1;
    if (match_namelist(name, igetindexnames(db))) {
        isam_errno = ISAM_DUPINDEX;
        return -1;
    }
    char **have = igetfldnames(db);
    if (!have)
        return -1;
    for (char **f = fields; f && *f; f++)
        if (!match_namelist(*f, have)) {
            isam_errno = ISAM_BADFIELD;
            return -1;
        }
    int length = I_mkdesc(name, fields, I_db_key.buf, I_db_key.size);
    if (length == -1)
        return -1;
    int n = I_freeidxno(db);
    if (n == -1)
        return -1;
    int r = cbinsert(db->cattree, I_db_key.buf, static_cast<std::int16_t>(length), n, 0);
    if (r != 1) {
        if (r == -1)
            isam_errno = ISAM_CBT;
        return r;
    }
    Index_Handle *h = I_iopen(db, I_db_key.buf, static_cast<std::int16_t>(length), static_cast<std::int16_t>(n));
    if (!h)
        return -1;
    db->nidx++;
    add_member(&db->indexes, h);
    r = I_bldindex(db, h);
    if (r == 1 && ifindhead(db, h) == -1)
        r = -1;
    return r;
}
