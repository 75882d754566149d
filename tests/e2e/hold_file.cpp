// hold_file PATH READY RELEASE [TIMEOUT_MS]: opens PATH for reading as an indexer or a
// virus scanner would (sharing reading and writing, not deleting or renaming), then
// creates the file READY and holds PATH until the file RELEASE exists (or TIMEOUT_MS
// pass, default 120 s). Exits 0 after holding, 1 when PATH cannot be opened, 2 on bad
// arguments or when READY cannot be made.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        return 2;
    }
    const DWORD limit = argc > 4 ? static_cast<DWORD>(_wtoi(argv[4])) : 120000;
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 1;
    }
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) {
        CloseHandle(held);
        return 2;
    }
    CloseHandle(ready);
    const DWORD start = GetTickCount();
    while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount() - start < limit) {
        Sleep(50);
    }
    CloseHandle(held);
    return 0;
}
