// The player window: its class and window procedure. The procedure hands the player's
// private messages (PlayerMessages.h), painting and clicks to the window's Player.
#pragma once

#include "Player.h"

#include <windows.h>

#include <memory>

namespace player {

// DllMain: the module that registers the window class.
void setModule(HINSTANCE module);

// Makes the window for `player` on the calling thread, which becomes the window's
// thread; nullptr (with the system's error) when it cannot.
HWND createWindow(const std::shared_ptr<Player>& player, DWORD exStyle, const char* title,
                  DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu);

} // namespace player
