// isamint.h -- the record store's internal routines (I_ and friends).
//
// File names. A database name as the caller gives it (qvterms, ..\lists\big,
// d:\dict\all, in any case) becomes the absolute, upper-case names of its
// two files before they are made or opened; the data file name is what
// tells one open database from another. A built name is four components:
//
//     component   example       made by                     longest
//     drive       C:            pick_drive, expanddrive     2
//     directory   \WORK\DATA\   pick_path, expandpath       63 as typed, 64 completed
//     name        QVTERMS       pick_name                   8
//     extension   .LST          pick_extent                 4 (the dot included)
//
// Each component routine gets the size of its output buffer (the NUL
// included) and returns the length it produced, or -1 when the component is
// malformed or does not fit. Nothing is printed and no error is set here;
// the callers turn a failure into "Cannot construct name of file".
#pragma once

// Absolute data file name (extension ".DB") or index file name (".IDX") of
// a database name, in buf of size bytes; nullptr when it cannot be built
// (buf is then partly written). The name's "/" become "\" in place.
char *I_mkdata_filename(char *name, char *buf, int size);
char *I_mkindex_filename(char *name, char *buf, int size);

// The absolute form of name in buf, or nullptr. Turns every "/" of name
// into "\" first, in place, also when a later step fails.
char *abs_filename(char *name, char *buf, int size);

// Replace path's extension by ext (".DB"), or append ext when path has none.
// No size is tested: the component limits keep names within 78 characters.
char *chg_extent(char *path, const char *ext);

int pick_drive(const char *name, char *out, int size);
int expanddrive(const char *drive, char *out, int size);
int pick_path(const char *name, char *out, int size);
int expandpath(const char *drive, const char *path, char *out, int size);
int pick_name(const char *name, char *out, int size);
int pick_extent(const char *name, char *out, int size);

// DOS upper case: the letters a-z only.
inline char I_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
