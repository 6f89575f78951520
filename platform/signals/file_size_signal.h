// A program that writes files ignores SIGXFSZ. By default the signal ends the process as soon as
// a write would take a file past the size limit of the process (ulimit -f): mid-save, with a
// temporary file left beside the one being replaced, or mid-trace. Ignored, the write fails with
// EFBIG instead and the program handles it as it handles a full disk (replaceFile removes its
// temporary file and names the file; the trace file ends with a record of what was lost).
//
// Call once at the start of main(), before any file is written; the setting is process-wide.
#pragma once

namespace kivo {

void ignoreFileSizeSignal();

}  // namespace kivo
