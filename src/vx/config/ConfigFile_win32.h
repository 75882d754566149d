// Windows only: how replaceFileContents (ConfigFile.h) swaps the new text in, with the
// swap given by the caller so that tests can play each outcome ReplaceFileW documents.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vx::config {

// Puts the file `fresh` in the place of `target` and leaves the replaced file under the
// name `backup` (which is free when this is called). Answers 0, or the Win32 error code
// with the files left as ReplaceFileW documents for that code.
using SwapFiles = std::function<unsigned long(const std::wstring& target, const std::wstring& fresh,
                                              const std::wstring& backup)>;

// The swap that replaceFileContents uses: ReplaceFileW with a backup name, so that no
// outcome of it leaves the old text without a name.
unsigned long replaceFileSwap(const std::wstring& target, const std::wstring& fresh,
                              const std::wstring& backup);

// A file held open by another program for a moment (an indexer, a virus scanner) is
// tried again: kBusyTries swaps, kBusyPauseMs apart, about one second in all.
inline constexpr int kBusyTries = 20;
inline constexpr unsigned kBusyPauseMs = 50;

// replaceFileContents with `swap` in place of replaceFileSwap. After the swap, whatever
// it answered: when the old text still has its name, the new text and the backup are
// removed; when the old text was left under the backup name, it is moved back; when the
// new text has the name, the backup is removed. Only when the old text cannot be moved
// back does the new text take the name (the save then succeeds), and only when neither
// can does the old text stay under the backup name, which the error then names.
void replaceFileContentsWith(const std::string& path, std::string_view text, const SwapFiles& swap);

} // namespace vx::config
