// The Flash registration the player reads (written by the stand-in Flash Player
// installer, nothing else): HKCR\CLSID\{D27CDB6E-...}\InprocServer32 (default) names the
// control's file, HKLM\SOFTWARE\Macromedia\FlashPlayerActiveX "Version" its version.
#pragma once

#include <windows.h>

namespace player::registration {

// The control's file is registered and exists.
bool flashInstalled();

// The registered version packed as major << 24 | minor << 16 | build (each part capped:
// 255, 255, 0xFFFF); 0 when there is none or it is not "N.N.N.N" digits.
DWORD installedVersion();

} // namespace player::registration
