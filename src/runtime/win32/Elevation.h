// Running as the invoking user and asking for an administrator only for the step that
// needs one. Windows only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runtime::win32 {

// Whether this process runs with an administrator's full rights (TokenElevation of the
// process token). A token that cannot be read counts as not elevated, so the step asks.
// A value set with setElevationForTests answers instead. Any thread.
bool processIsElevated();

// Tests: answer `elevated` from processIsElevated (std::nullopt: the token again).
void setElevationForTests(std::optional<bool> elevated);

// How a program started as administrator ended.
struct ElevatedExit {
    bool declined = false;  // the user refused the prompt; nothing ran
    std::uint32_t code = 0; // the program's exit code otherwise
};

// Starts `args[0]` with the other elements as its arguments through the shell's
// "runas" verb, so that Windows asks the user once for an administrator, and waits
// without a time limit for its end. The program's path must name a program by its
// extension (".exe"), as the shell goes by it. Throws runtime::Exception (SystemError)
// when it cannot be started otherwise or its end cannot be read.
ElevatedExit runAsAdministrator(const std::vector<std::string>& args);

} // namespace runtime::win32
