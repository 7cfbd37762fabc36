// printer.h -- the printer stream: a text file that reports failed lines.
//
// The finder copies its listings to the printer. Here the printer is a
// file, "qvf.prn" in the current directory unless prn_setpath names another
// file or a device; it is opened for appending at the first line written,
// so a run that prints nothing creates nothing. Every line is flushed as it
// is written, so a printer that fails (a full disk, a device that is gone)
// is reported at the very line that did not get through.
#pragma once

// Name the printer file or device (a DOS path; nullptr: the default). Takes
// effect at the next open; a printer already open is closed.
void prn_setpath(const char *path);

// Format and write text to the printer. Returns the number of characters
// written, or -1 when the printer cannot be opened or the text (with
// everything before it) could not be written out. After -1 the printer is
// closed, and the next call tries to open it again.
int prn_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Close the printer if it is open. Returns 0, or -1 when the last of its
// output could not be written.
int prn_close();
