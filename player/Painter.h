// Draws what the movie shows with plain GDI: the title, status and progress lines, the
// progress bar, a failure in red, the button and the movie's state at the bottom.
#pragma once

#include "movie/Interpreter.h"

#include <windows.h>

namespace player {

// Paints `screen` into `target` (the window's client area `client`), through a bitmap
// of its own so that nothing flickers. Returns where the button is (empty: none).
RECT paint(HDC target, const RECT& client, const movie::Screen& screen);

} // namespace player
