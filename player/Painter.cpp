/*
 * Paints the movie's screen off-screen: paint makes a memory DC and a compatible bitmap, fills the
 * background, draws each line at a fixed top, then the bar, message and button, and copies the
 * finished frame to the target with one BitBlt. The helpers create and free a brush, or select a
 * font, on each call.
 */
#include "Painter.h"

#include "Wide.h"
#include "runtime/win32/Handle.h"

#include <algorithm>

namespace player {

namespace {

using runtime::win32::selectInto;
using runtime::win32::UniqueBitmap;
using runtime::win32::UniqueBrush;
using runtime::win32::UniqueFont;
using runtime::win32::UniqueMemoryDc;

// A negative height asks GDI for the character height rather than the cell height, so font(22,
// FW_BOLD) draws glyphs 22 pixels tall.
UniqueFont font(int height, int weight) {
    return UniqueFont(CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                  DEFAULT_PITCH | FF_SWISS, L"Tahoma"));
}

void fill(HDC dc, const RECT& r, COLORREF color) {
    const UniqueBrush brush(CreateSolidBrush(color));
    FillRect(dc, &r, brush.get());
}

void frame(HDC dc, const RECT& r, COLORREF color) {
    const UniqueBrush brush(CreateSolidBrush(color));
    FrameRect(dc, &r, brush.get());
}

void text(HDC dc, HFONT f, COLORREF color, RECT r, const std::string& s, UINT flags) {
    const auto selected = selectInto(dc, f);
    SetTextColor(dc, color);
    const std::wstring ws = widen(s);
    DrawTextW(dc, ws.c_str(), static_cast<int>(ws.size()), &r, flags);
}

} // namespace

RECT paint(HDC target, const RECT& client, const movie::Screen& screen) {
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    const UniqueMemoryDc dc(CreateCompatibleDC(target));
    // At least one pixel each way, so a client area of zero width or height still gets a bitmap to
    // draw into.
    const UniqueBitmap bitmap(CreateCompatibleBitmap(target, std::max(w, 1), std::max(h, 1)));
    const auto selectedBitmap = selectInto(dc.get(), bitmap.get());
    fill(dc.get(), client, RGB(244, 246, 250));
    SetBkMode(dc.get(), TRANSPARENT);

    const UniqueFont big = font(22, FW_BOLD);
    const UniqueFont normal = font(14, FW_NORMAL);
    // A text longer than its room shows its whole lines only (DT_EDITCONTROL leaves out
    // a last line that would be cut through).
    auto line = [&](HFONT f, COLORREF color, int top, int height, const std::string& s) {
        text(dc.get(), f, color, RECT{20, top, w - 20, top + height}, s,
             DT_LEFT | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS | DT_EDITCONTROL);
    };
    line(big.get(), RGB(30, 40, 70), 24, 32, screen.title);
    line(normal.get(), RGB(40, 40, 40), 70, 40, screen.status);
    line(normal.get(), RGB(80, 80, 80), 112, 40, screen.progress);
    if (screen.bar >= 0) {
        frame(dc.get(), RECT{20, 160, w - 20, 178}, RGB(150, 160, 180));
        // bar is a percentage of the inner width, which sits two pixels inside the frame;
        // multiplying before dividing keeps precision, so w=400 and bar=50 give a right edge of
        // 22+356*50/100=200.
        fill(dc.get(), RECT{22, 162, 22 + (w - 44) * screen.bar / 100, 176}, RGB(60, 110, 210));
    }
    if (!screen.message.empty())
        line(normal.get(), RGB(190, 30, 30), 196, 60, screen.message);
    RECT button{};
    if (!screen.button.empty()) {
        // The button is 140 by 34 pixels, centred, with its bottom 42 pixels above the client's
        // bottom; w=400 and h=300 give {130,224,270,258}.
        button = RECT{w / 2 - 70, h - 76, w / 2 + 70, h - 42};
        fill(dc.get(), button, RGB(60, 110, 210));
        text(dc.get(), normal.get(), RGB(255, 255, 255), button, screen.button,
             DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    line(normal.get(), RGB(140, 140, 150), h - 28, 20, screen.state);
    // The target receives only the finished frame, in one copy.
    BitBlt(target, 0, 0, w, h, dc.get(), 0, 0, SRCCOPY);
    return button;
}

} // namespace player
