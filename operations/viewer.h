// The menu's "V" command: the raw content of node records, one per screen.
#pragma once

#include "console/console.h"
#include "index/index_file.h"

namespace patentes {

// Shows record 0 of `file` (open), then asks for a record number and shows
// that record, until the number typed is not below the file's record count
// (taken afresh each time). The number is kept as its low 16 bits, so -1 is
// 65535 and 65536 is 0; text after it on the line is ignored. Reads only,
// one record per screen. An index of length 0 gets the viewer's title and
// a line saying that it is empty, and is left positioned at record 0. Throws
// RunError 106 when the typed text is no number, and as the console and the
// file do.
void viewNodes(IndexFile& file, Console& console);

}  // namespace patentes
