// Where the process looks for a library that is loaded by name alone. A downloaded
// installer usually sits in a folder that anyone may write to; a DLL planted next to
// it, in the current folder or on PATH must never be the one that loads.
#pragma once

#include <string>

namespace installer {

// Limits the search for libraries loaded by name to the system folder
// (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32). Where the system lacks
// that call (Windows 7 without its loader update), only the current folder is taken
// out of the search (SetDllDirectoryW with an empty text). Libraries loaded by full
// path are not affected. Call first thing, before any other thread exists. Returns
// empty when the search is limited to the system folder, else a line for the log
// saying what was done instead; never throws.
std::string restrictLibrarySearch() noexcept;

} // namespace installer
