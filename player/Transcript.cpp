/*
 * Appends formatted transcript lines to a file that is opened lazily on the first write, under one
 * lock shared by all threads.
 */
#include "Transcript.h"

#include "movie/TranscriptLine.h"
#include "runtime/win32/Handle.h"

#include <windows.h>

#include <string>

namespace player::transcript {

namespace {

SRWLOCK gLock = SRWLOCK_INIT;
runtime::win32::UniqueFileHandle gFile;
bool gChecked = false;

} // namespace

void write(int movieLine, std::string_view event, std::string_view detail) {
    AcquireSRWLockExclusive(&gLock);
    if (!gChecked) {
        // Set even when the variable is missing or the file cannot be opened, so later writes skip
        // the lookup until close() clears it.
        gChecked = true;
        wchar_t path[MAX_PATH * 4];
        DWORD n = GetEnvironmentVariableW(L"BRIVOLA_PLAYER_TRANSCRIPT", path, MAX_PATH * 4);
        // A result at or above the buffer size is the length the path would need, and such a path
        // is skipped.
        if (n > 0 && n < MAX_PATH * 4) {
            gFile.reset(CreateFileW(path, FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
    }
    if (gFile) {
        const std::string line = formatLine(movieLine, event, detail);
        DWORD written = 0;
        WriteFile(gFile.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    ReleaseSRWLockExclusive(&gLock);
}

void close() {
    AcquireSRWLockExclusive(&gLock);
    gFile.reset();
    gChecked = false;
    ReleaseSRWLockExclusive(&gLock);
}

} // namespace player::transcript
