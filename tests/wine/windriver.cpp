// Drives the real windows of zubunpack.exe, zubrepack.exe and zubrestore.exe under Wine and
// checks what a user would see. Run in the prepared working folder:
//
//   windriver finish    PROGRAM.exe unpack|repack|restore [SHOT.bmp|-] [DONE STATUS]
//   windriver failure   PROGRAM.exe unpack|repack|restore "MESSAGE" "LAST STATUS" [SHOT.bmp|-] [HELD_FILE]
//     (HELD_FILE: the driver holds it open, without sharing, for the run)
//   windriver keys      PROGRAM.exe "MESSAGE"
//     (a job that fails late, while the script types Space and Return)
//   windriver notes     PROGRAM.exe unpack|repack|restore "TITLE" "BOX TEXT" "STATUS" [SHOT.bmp|-]
//     (a job whose notes need the modder's eyes; "*" in BOX TEXT and STATUS matches any run)
//   windriver exception PROGRAM.exe "TITLE" "MESSAGE"
//   windriver watch     PROGRAM.exe SECONDS
//     (a long job: never hung, X during it waits, Done! within SECONDS)
//
// A "|" in MESSAGE stands for a line break. Texts are compared as UTF-8.
// Prints "ok NAME" or "FAIL NAME: why" per check; exits 1 if any failed.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jobframe/window.h"

namespace {

// Running count of failed checks, shared by the scenarios. check() raises it, and a scenario that
// runs to its end returns 1 when it is not zero, so one early failure decides the exit status
// however the later checks go.
int failures = 0;

// A failed check is recorded and the run goes on, so a caller that cannot continue has to return
// by itself. why is a printf format for the arguments after it, cut to 511 characters. Those
// arguments are evaluated before the call even when ok is true, so they must be valid in both
// cases.
void check(bool ok, const char* name, const char* why = "", ...) {
    if (ok) {
        std::printf("ok   %s\n", name);
    } else {
        char text[512];
        va_list args;
        va_start(args, why);
        std::vsnprintf(text, sizeof text, why, args);
        va_end(args);
        std::printf("FAIL %s: %s\n", name, text);
        ++failures;
    }
    // Flushed line by line, so that the results so far are already out if the driver is stopped in
    // the middle of a wait.
    std::fflush(stdout);
}

ULONGLONG now() { return GetTickCount64(); }

// Turns "first|second" into two lines, because a line break is awkward to pass on a command line.
// Works on its own copy of the text.
std::string lines(std::string text) {
    for (char& c : text)
        if (c == '|') c = '\n';
    return text;
}

// Texts go as UTF-8 through the driver, so that a folder outside the code
// page compares in its own letters.
std::string utf8(const std::wstring& wide) {
    // The first call has no buffer and returns the number of bytes needed. The length is passed
    // explicitly, so no terminator is counted or written; empty text gives 0 and skips the second
    // call.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& utf8Text) {
    // Same two steps as utf8(), in the other direction: ask for the length, then fill a string of
    // exactly that size.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), static_cast<int>(utf8Text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), static_cast<int>(utf8Text.size()), &out[0], n);
    return out;
}

// The started process and its main window. start() fills pi; the scenario fills form from
// waitForWindow(), and helpers such as statusText() need both.
struct Program {
    PROCESS_INFORMATION pi{};
    HWND form = nullptr;
};

// Starts the program without waiting for it. show reaches the program as its initial show state:
// finishScenario passes SW_SHOWNOACTIVATE to keep the focus away, the others SW_SHOWNORMAL.
bool start(Program& p, const char* exe, WORD show) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show;
    // The quotes keep a path with spaces together as one argument. CreateProcessW may write into
    // its command line, hence a string of our own and not a constant.
    std::wstring cmd = L"\"" + wide(exe) + L"\"";
    return CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &p.pi) != 0;
}

// Carries the question (pid, cls) into the EnumWindows callback and the answer (found) back out.
struct Search {
    DWORD pid;
    const char* cls;
    HWND found;
};

BOOL CALLBACK findTopLevel(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    char cls[64] = {};
    GetClassNameA(h, cls, sizeof cls);
    // All three must hold. The class name alone could match another process's window, such as any
    // other dialog, and a window that is created but not yet shown does not count as appeared.
    if (pid == s->pid && std::strcmp(cls, s->cls) == 0 && IsWindowVisible(h)) {
        s->found = h;
        // FALSE ends the enumeration at the first match. EnumWindows then returns FALSE too, which
        // is why waitForWindow() looks at found and not at the return value.
        return FALSE;
    }
    return TRUE;
}

// Polls until a visible window of class cls belongs to the program, or returns nullptr after
// timeoutMs. The look comes before the time test, so there is at least one look even with a
// timeout of 0.
HWND waitForWindow(const Program& p, const char* cls, DWORD timeoutMs) {
    ULONGLONG end = now() + timeoutMs;
    do {
        Search s{p.pi.dwProcessId, cls, nullptr};
        EnumWindows(findTopLevel, reinterpret_cast<LPARAM>(&s));
        if (s.found) return s.found;
        Sleep(5);
    } while (now() < end);
    return nullptr;
}

// For a window of another process GetWindowTextW reads the stored caption and sends no message, so
// this does not wait on a busy program. Text beyond 1023 characters is cut.
std::string windowText(HWND h) {
    wchar_t text[1024] = {};
    GetWindowTextW(h, text, 1024);
    return utf8(text);
}

// want may hold "*" for any run of characters (a backup folder's time).
bool matches(const std::string& text, const std::string& want) {
    // Without a star this is plain equality. Otherwise the part before the first star must match
    // as it stands, and the part after it is tried at each later position by recursion, so several
    // stars work too.
    size_t star = want.find('*');
    if (star == std::string::npos) return text == want;
    // A text shorter than the part before the star fails here, so below this line star is at most
    // text.size() and substr() stays in range.
    if (text.compare(0, star, want, 0, star) != 0) return false;
    std::string rest = want.substr(star + 1);
    // Example: want "Backup * done" with text "Backup 12 done" has star 7 and rest " done";
    // positions 7 and 8 fail and 9 matches. The loop includes text.size() so that a star at the
    // end can match nothing at all.
    for (size_t at = star; at <= text.size(); ++at)
        if (matches(text.substr(at), rest)) return true;
    return false;
}

std::string className(HWND h) {
    char cls[64] = {};
    GetClassNameA(h, cls, sizeof cls);
    return cls;
}

// The status bar keeps its text in the program's memory: read it through a
// buffer placed there.
std::string statusText(const Program& p) {
    // SB_GETTEXTW writes through the pointer in its LPARAM, and Windows does not translate that
    // pointer between processes. So the buffer is allocated in the program, filled there by its
    // status bar and then copied over.
    HWND bar = GetDlgItem(p.form, kStatusBar1);
    void* remote = VirtualAllocEx(p.pi.hProcess, nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
    if (!remote) return "<no buffer>";
    DWORD_PTR result = 0;
    // Stays in place when the bar does not answer within 2 seconds. waitForStatus() treats this
    // word as no status yet, so a job that blocks its thread for a while is not taken for one that
    // shows text.
    std::string text = "<busy>";
    if (SendMessageTimeoutW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, 2000,
                            &result)) {
        wchar_t local[2048] = {};
        // Reads one wchar_t less than local holds. The last one stays zero, so the text is
        // terminated whatever the remote buffer contains.
        ReadProcessMemory(p.pi.hProcess, remote, local, sizeof local - sizeof(wchar_t), nullptr);
        text = utf8(local);
    }
    VirtualFreeEx(p.pi.hProcess, remote, 0, MEM_RELEASE);
    return text;
}

int gaugeValue(HWND form, int id) {
    // GetDlgItem finds direct children only, so the search has to go through the frame that holds
    // the gauge: kCGauge1 lies in kGroupBox1, the other one in kGroupBox2.
    HWND parent = GetDlgItem(form, id == kCGauge1 ? kGroupBox1 : kGroupBox2);
    HWND gauge = GetDlgItem(parent, id);
    // The gauge keeps its percentage in its window's extra bytes at offset 0, where another
    // process can read it. A missing gauge gives -1, which matches no expected value.
    return gauge ? static_cast<int>(GetWindowLongPtrA(gauge, 0)) : -1;
}

// Rectangle of a control in its parent's client coordinates.
RECT placeIn(HWND control, HWND parent) {
    RECT r;
    GetWindowRect(control, &r);
    // A RECT is laid out as two POINTs, top left and bottom right, so a count of 2 converts the
    // whole rectangle.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The extent of text in the window's font at this screen's density, as the
// programs make it.
SIZE extentInWindowFont(const std::string& text, int* dpiOut = nullptr) {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    // The negative height asks for a character height, scaled from 13 at 120 dpi: at 96 dpi
    // MulDiv(-13, 96, 120) gives -10. The measurements match the window only as long as this font
    // is the one the programs use.
    HFONT font = CreateFontA(MulDiv(-13, dpi, 120), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
    HGDIOBJ old = SelectObject(screen, font);
    std::wstring w = wide(text);
    SIZE extent = {};
    GetTextExtentPoint32W(screen, w.c_str(), static_cast<int>(w.size()), &extent);
    // The font has to be out of the device context before it is deleted, and the shared screen
    // context gets its old font back before it is released.
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);
    if (dpiOut) *dpiOut = dpi;
    return extent;
}

// The text height of the window's font, to scale the expected places.
int textHeight() {
    int dpi = 0;
    SIZE extent = extentInWindowFont("0", &dpi);
    std::printf("info screen %d dpi, text height %ld\n", dpi, extent.cy);
    // Falls back to 16, the layout's own text height, so that a failed measurement leaves the
    // expected places unscaled and not all zero.
    return extent.cy > 0 ? extent.cy : 16;
}

// One control as the layout stores it: place in its parent's client coordinates and size, both for
// a text height of 16. checkLayout() scales them. A caption of nullptr means that the text is not
// compared.
struct Expected {
    int id;
    const char* cls;
    int parent;  // 0: the window
    int left, top, width, height;
    const char* caption;
};

// What tells the three programs' windows apart.
struct Kind {
    const char* caption;
    int outerHeight;
    // Ordered from the top of the window down, each frame before the indicator inside it.
    // checkLayout() takes the first entry as the upper panel.
    Expected controls[4];
    bool textBar;           // the lower panel is a progress bar, not a gauge
    const char* firstWrite;  // the first file the job makes, or nullptr when it leaves none of its own
    // Milliseconds between the end of the job, or the OK in its notes box, and the window closing
    // itself.
    DWORD closeDelay;
};
const Kind kUnpacker = {"Zub unpacker", 169,
                        {{kGroupBox1, "Button", 0, 6, 16, 369, 41, "Unpacking shp.zub..."},
                         {kCGauge1, "TCGauge", kGroupBox1, 8, 16, 353, 20, nullptr},
                         {kGroupBox2, "Button", 0, 6, 64, 369, 41, "Unpacking txt.zub..."},
                         {kCGauge2, "TCGauge", kGroupBox2, 8, 16, 353, 20, nullptr}},
                        false, "shplist.txt", 1000};
// Here kGroupBox2 with the progress bar is the upper panel, at 16, and kGroupBox1 with the gauge
// the lower one, at 64. The other two kinds have them the other way round.
const Kind kRepacker = {"Zub repacker", 168,
                        {{kGroupBox2, "Button", 0, 6, 16, 369, 41, "Updating txt..."},
                         {kProgressBar1, "msctls_progress32", kGroupBox2, 8, 16, 353, 18, nullptr},
                         {kGroupBox1, "Button", 0, 6, 64, 369, 41, "Repacking shp..."},
                         {kCGauge1, "TCGauge", kGroupBox1, 8, 16, 353, 20, nullptr}},
                        true, "temp.bin", 600};
const Kind kRestorer = {"Zub restorer", 168,
                        {{kGroupBox1, "Button", 0, 6, 16, 369, 41, "Checking zub-original..."},
                         {kCGauge1, "TCGauge", kGroupBox1, 8, 16, 353, 20, nullptr},
                         {kGroupBox2, "Button", 0, 6, 64, 369, 41, "Restoring DATA..."},
                         {kCGauge2, "TCGauge", kGroupBox2, 8, 16, 353, 20, nullptr}},
                        false, nullptr, 600};
// Returns nullptr for an unknown name; main() then passes over the commands that need a kind.
const Kind* kindNamed(const char* name) {
    if (std::strcmp(name, "unpack") == 0) return &kUnpacker;
    if (std::strcmp(name, "repack") == 0) return &kRepacker;
    if (std::strcmp(name, "restore") == 0) return &kRestorer;
    return nullptr;
}

// Compares the window, its controls and the status bar with the stored layout, scaled to this
// screen. Must run while the window still has its initial place and size.
void checkLayout(const Program& p, const Kind& kind) {
    const int th = textHeight();
    // Scales a layout measure by the real text height, rounded to the nearest pixel: with a height
    // of 13, 369 becomes 300 (299.8), and with 16 it stays 369.
    auto s = [th](int v) { return MulDiv(v, th, 16); };
    const int outerHeight = kind.outerHeight;
    RECT outer;
    GetWindowRect(p.form, &outer);
    check(outer.left == 234 && outer.top == 115, "window place 234,115", "at %ld,%ld", outer.left, outer.top);
    RECT client;
    GetClientRect(p.form, &client);
    // The layout's client area (the stored outer size less the frame it was
    // made with, 8 wide and 31 high) scales with the controls; at the
    // layout's density (text height 16) the window keeps its stored size.
    // Not this density's frame: it grows faster than the text.
    long wantW = s(383), wantH = s(outerHeight - 31);
    // Worked for the unpacker, stored as 391 by 169: the client area is 383 by 138 at text height
    // 16, and 311 by 112 is expected at text height 13.
    if (th != 16)
        check(client.right == wantW && client.bottom == wantH, "client size scales with the controls",
              "%ldx%ld, want %ldx%ld", client.right, client.bottom, wantW, wantH);
    else
        check(outer.right - outer.left == 391 && outer.bottom - outer.top == outerHeight,
              "window outer size as stored at the layout's density", "%ldx%ld", outer.right - outer.left,
              outer.bottom - outer.top);
    std::printf("info client size %ldx%ld, outer %ldx%ld\n", client.right, client.bottom, outer.right - outer.left,
                outer.bottom - outer.top);
    check(windowText(p.form) == kind.caption, "caption", "'%s'", windowText(p.form).c_str());
    LONG style = GetWindowLongA(p.form, GWL_STYLE);
    check((style & WS_THICKFRAME) && (style & WS_MINIMIZEBOX) && (style & WS_MAXIMIZEBOX) && (style & WS_SYSMENU),
          "resizable frame with system menu, minimise and maximise");
    check(GetMenu(p.form) == nullptr, "no menu");

    const Expected(&want)[4] = kind.controls;
    for (const Expected& e : want) {
        // Indicators are children of their frame and not of the window, so they are looked up
        // through e.parent; looking in the window itself would not find them.
        HWND parent = e.parent ? GetDlgItem(p.form, e.parent) : p.form;
        HWND h = GetDlgItem(parent, e.id);
        char name[64];
        std::snprintf(name, sizeof name, "control %d: %s", e.id, e.cls);
        if (!h) {
            check(false, name, "missing");
            // A missing control is reported once and skipped, since its place, class and caption
            // could not be read.
            continue;
        }
        RECT r = placeIn(h, parent);
        bool placed = r.left == s(e.left) && r.top == s(e.top) && r.right - r.left == s(e.width) &&
                      r.bottom - r.top == s(e.height);
        check(className(h) == e.cls && GetParent(h) == parent && placed, name,
              "class %s, place %ld,%ld %ldx%ld (want %d,%d %dx%d)", className(h).c_str(), r.left, r.top,
              r.right - r.left, r.bottom - r.top, s(e.left), s(e.top), s(e.width), s(e.height));
        if (e.caption) check(windowText(h) == e.caption, "panel caption", "'%s'", windowText(h).c_str());
        // Without WS_TABSTOP the Tab key does not stop at the control.
        check((GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP) == 0, "control takes no focus");
    }
    HWND bar = GetDlgItem(p.form, kStatusBar1);
    RECT r = placeIn(bar, p.form);
    // Nothing cut off: both panels lie inside the client area, above the status line.
    for (int id : {kGroupBox1, kGroupBox2}) {
        RECT box = placeIn(GetDlgItem(p.form, id), p.form);
        check(box.right <= client.right && box.bottom <= r.top, "panel lies wholly inside the window",
              "panel %d ends at %ld,%ld; client %ldx%ld, status line from %ld", id, box.right, box.bottom, client.right,
              client.bottom, r.top);
    }
    // No control overlaps another or the status line, and each indicator
    // lies inside its frame, below the frame's caption.
    struct Placed {
        const char* name;
        RECT r;
    };
    // The status line goes in first, so the panels are entries 1 and 2, which the renaming below
    // relies on.
    std::vector<Placed> top = {{"status line", r}};
    for (int id : {kGroupBox1, kGroupBox2}) top.push_back({id == kGroupBox1 ? "upper panel" : "lower panel", placeIn(GetDlgItem(p.form, id), p.form)});
    // The names above assume that kGroupBox1 is the upper panel. In the repacker kGroupBox2 is, so
    // the two names change places while the rectangles stay.
    if (kind.controls[0].id == kGroupBox2) std::swap(top[1].name, top[2].name);
    for (size_t i = 0; i < top.size(); ++i)
        for (size_t j = i + 1; j < top.size(); ++j) {
            RECT both;
            std::string name = std::string(top[i].name) + " and " + top[j].name + " do not overlap";
            // IntersectRect returns zero for rectangles that merely touch, so edges that meet do
            // not count as an overlap.
            check(!IntersectRect(&both, &top[i].r, &top[j].r), name.c_str(), "%ld,%ld-%ld,%ld and %ld,%ld-%ld,%ld",
                  top[i].r.left, top[i].r.top, top[i].r.right, top[i].r.bottom, top[j].r.left, top[j].r.top,
                  top[j].r.right, top[j].r.bottom);
        }
    for (const Expected& e : want) {
        if (!e.parent) continue;
        HWND box = GetDlgItem(p.form, e.parent);
        HWND h = GetDlgItem(box, e.id);
        if (!h) continue;
        RECT in = placeIn(h, box), frameOf;
        GetClientRect(box, &frameOf);
        // The top th pixels belong to the caption, and 2 pixels are kept free at the other edges.
        // At text height 16 a gauge spans 8..361 by 16..36 in a frame of 369 by 41, within the
        // limits 2..367 and 16..39.
        check(in.left >= 2 && in.right <= frameOf.right - 2 && in.top >= th && in.bottom <= frameOf.bottom - 2,
              "indicator inside its frame, below the caption", "%ld,%ld-%ld,%ld in a frame of %ldx%ld, text height %d",
              in.left, in.top, in.right, in.bottom, frameOf.right, frameOf.bottom, th);
    }
    check(className(bar) == "msctls_statusbar32" && r.left == 0 && r.right == client.right &&
              r.bottom == client.bottom && r.bottom - r.top == s(19),
          "status bar docked at the bottom", "%ld,%ld %ldx%ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
    check(SendMessageA(bar, SB_ISSIMPLE, 0, 0) != 0, "status bar has one simple panel");
    check((GetWindowLongA(bar, GWL_STYLE) & SBARS_SIZEGRIP) != 0, "status bar has a size grip");
}

// ---- Pixels ----------------------------------------------------------------------

struct Shot {
    // Pixels are stored row by row from the top, w * h of them. at() does not test its arguments,
    // so callers keep x and y inside the picture.
    int w = 0, h = 0;
    std::vector<uint32_t> px;  // 0xRRGGBB
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y * w + x)]; }
};

// Copies from the screen and not from the window, so the result is what a user sees, including
// anything that lies over the rectangle r (in screen coordinates).
Shot capture(RECT r) {
    Shot shot;
    shot.w = r.right - r.left;
    shot.h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, shot.w, shot.h);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, shot.w, shot.h, screen, r.left, r.top, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context, so it is taken out
    // before the pixels are read.
    SelectObject(mem, old);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = shot.w;
    // A negative height asks for rows from the top down, the order that Shot::at() expects; a
    // positive one would turn the picture upside down.
    bi.bmiHeader.biHeight = -shot.h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    shot.px.resize(static_cast<size_t>(shot.w * shot.h));
    GetDIBits(mem, bmp, 0, static_cast<UINT>(shot.h), shot.px.data(), &bi, DIB_RGB_COLORS);
    // Clears the fourth byte, which carries no colour here, so that pixels compare equal to
    // constants such as kNavy.
    for (uint32_t& v : shot.px) v &= 0xffffff;
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return shot;
}

// A file that cannot be opened leaves no picture and fails no check. At 32 bits a row is a
// multiple of 4 bytes in any width, so the pixels are written in one go without padding, with the
// same negative height as in capture().
void saveBmp(const Shot& shot, const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    BITMAPFILEHEADER fh = {};
    BITMAPINFOHEADER ih = {};
    ih.biSize = sizeof ih;
    ih.biWidth = shot.w;
    ih.biHeight = -shot.h;
    ih.biPlanes = 1;
    ih.biBitCount = 32;
    fh.bfType = 0x4d42;
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(shot.px.size() * 4);
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&ih, sizeof ih, 1, f);
    std::fwrite(shot.px.data(), 4, shot.px.size(), f);
    std::fclose(f);
}

// In the 0xRRGGBB order of Shot, which is the reverse of a COLORREF. Light yellow is navy with all
// its bits inverted, as black is of white: the two text colours that checkGaugePixels() looks for.
constexpr uint32_t kBlack = 0x000000, kWhite = 0xffffff, kNavy = 0x000080, kLightYellow = 0xffff7f;

RECT screenRect(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return r;
}

// The gauge's drawing at a known percentage: border, navy share of the
// inner width, white rest, the text inverted against both.
void checkGaugePixels(HWND gauge, int percent, const std::string& what) {
    check(GetWindowLongPtrA(gauge, 0) == percent, (what + " stands at the failed job's value").c_str(), "%d",
          static_cast<int>(GetWindowLongPtrA(gauge, 0)));
    Shot g = capture(screenRect(gauge));
    // For a gauge 353 wide at 50 percent: 351 inner columns give 175 filled ones, so fillEnd is
    // 176 and columns 1..175 are navy. At 100 percent fillEnd is 352, the right border.
    int fillEnd = 1 + (g.w - 2) * percent / 100;  // first column that is not navy
    bool border = true;
    for (int x = 0; x < g.w; ++x) border = border && g.at(x, 0) == kBlack && g.at(x, g.h - 1) == kBlack;
    for (int y = 0; y < g.h; ++y) border = border && g.at(0, y) == kBlack && g.at(g.w - 1, y) == kBlack;
    check(border, (what + ": one-pixel black border").c_str());
    // Sampled along row 2 alone, so a pixel of the text on that row would fail the check as well.
    bool share = true;
    for (int x = 1; x < g.w - 1; ++x) share = share && g.at(x, 2) == (x < fillEnd ? kNavy : kWhite);
    check(share, (what + ": navy over its share of the inner width, white behind").c_str(),
          "want navy over columns 1..%d (%d%%)", fillEnd - 1, percent);
    // Counts the inner pixels by colour and side. Yellow right of fillEnd, black left of it or a
    // blended shade all land in other, so a text that is not split exactly at the bar's end is
    // noticed.
    int yellowOnNavy = 0, blackOnWhite = 0, other = 0;
    for (int y = 1; y < g.h - 1; ++y)
        for (int x = 1; x < g.w - 1; ++x) {
            uint32_t c = g.at(x, y);
            if (c == kLightYellow && x < fillEnd) ++yellowOnNavy;
            else if (c == kBlack && x >= fillEnd) ++blackOnWhite;
            else if (c != kNavy && c != kWhite) ++other;
        }
    // At 0 percent there is no navy for yellow text to stand on, and at 100 percent no white for
    // black text, so that half is not asked for in those cases.
    bool textAsWanted = (percent == 0 || yellowOnNavy > 0) && (percent == 100 || blackOnWhite > 0) && other == 0;
    check(textAsWanted, (what + ": text inverted against the bar").c_str(), " %d light yellow on navy, %d black on white, %d other", yellowOnNavy,
          blackOnWhite, other);
}

// Only the status line follows the window's edges.
void checkResize(const Program& p) {
    RECT client;
    GetClientRect(p.form, &client);
    // The strip to compare stops 2 pixels above the 19 of the status line, because that line is
    // meant to move. It is kept in screen coordinates, which stay right while the window's top
    // left corner does not move.
    RECT panels = {0, 0, client.right, client.bottom - 19 - 2};
    MapWindowPoints(p.form, HWND_DESKTOP, reinterpret_cast<POINT*>(&panels), 2);
    Shot before = capture(panels);
    RECT outer = screenRect(p.form);
    // Both steps start from the original size: first 120 wider and 60 higher, then 60 narrower and
    // 30 lower than at the start.
    for (int grow : {120, -60}) {
        SetWindowPos(p.form, nullptr, 0, 0, outer.right - outer.left + grow, outer.bottom - outer.top + grow / 2,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Gives the program time to lay out and repaint, since the next capture reads whatever is
        // on the screen.
        Sleep(300);
        RECT now;
        GetClientRect(p.form, &now);
        HWND bar = GetDlgItem(p.form, kStatusBar1);
        RECT r = placeIn(bar, p.form);
        check(r.left == 0 && r.right == now.right && r.bottom == now.bottom, "status bar follows the resize",
              "bar %ld..%ld bottom %ld, client %ldx%ld", r.left, r.right, r.bottom, now.right, now.bottom);
        // Compared after growing alone: in the smaller window the raised status line and the edges
        // may reach into the strip.
        if (grow > 0) {
            Shot after = capture(panels);
            check(after.px == before.px, "panels do not move or stretch when the window grows");
        }
    }
    // Puts the original size back, so that what follows finds the window as it was.
    SetWindowPos(p.form, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Sleep(200);
}

// ---- Scenarios -------------------------------------------------------------------

bool exitedWith(const Program& p, DWORD timeoutMs, DWORD& code) {
    // A timeout of 0 just asks whether the process has ended. code is left alone while it runs, so
    // the 99 that callers put there beforehand still tells "not ended" from a real exit status.
    if (WaitForSingleObject(p.pi.hProcess, timeoutMs) != WAIT_OBJECT_0) return false;
    GetExitCodeProcess(p.pi.hProcess, &code);
    return true;
}

// An empty want accepts any text except "<busy>", which means that the job has shown something.
// Otherwise the status must equal want exactly; "*" has no special meaning here. when receives the
// time of the match, and the returned window serves as a plain yes, nullptr as a no.
HWND waitForStatus(const Program& p, const std::string& want, DWORD timeoutMs, ULONGLONG* when = nullptr) {
    ULONGLONG end = now() + timeoutMs;
    do {
        std::string s = statusText(p);
        if (want.empty() ? (!s.empty() && s != "<busy>") : s == want) {
            if (when) *when = now();
            return p.form;
        }
        Sleep(2);
    } while (now() < end);
    return nullptr;
}

// A window of our own to move the focus to and back.
HWND decoy() {
    WNDCLASSA wc = {};
    // The default procedure is enough: the decoy has nothing to do except take the focus.
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ZubDecoy";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "ZubDecoy", "decoy", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 700, 500, 200, 100, nullptr,
                           nullptr, wc.hInstance, nullptr);
}

// The driver runs no message loop, so messages for its own window wait until this empties the
// queue. Called after each change of focus, so that the decoy handles being activated and
// deactivated.
void pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// Follows one job that succeeds: layout, idle until activated, delayed start, final status, then
// the window closing by itself. The steps must keep this order, since the window is gone soon
// after Done!.
int finishScenario(const char* exe, const Kind& kind, const char* shotPath, const std::string& doneStatus) {
    Program p;
    // The comma reports the failed check and then returns 1, all in one statement; without a
    // process or a window the rest has nothing to look at.
    if (!start(p, exe, SW_SHOWNOACTIVATE)) return check(false, "start", "CreateProcess failed"), 1;
    p.form = waitForWindow(p, "TForm1", 15000);
    if (!p.form) return check(false, "window appears", "no TForm1 window"), 1;
    checkLayout(p, kind);
    check(statusText(p).empty(), "status line empty at load", "'%s'", statusText(p).c_str());
    check(gaugeValue(p.form, kCGauge1) == 0, "gauge at 0 at load");
    if (kind.textBar) {
        HWND bar = GetDlgItem(GetDlgItem(p.form, kGroupBox2), kProgressBar1);
        check(SendMessageA(bar, PBM_GETPOS, 0, 0) == 0 && SendMessageA(bar, PBM_GETRANGE, FALSE, 0) == 100,
              "progress bar empty, range 0..100 at load");
    }

    // Shown without the focus: the job must wait for the first activation.
    Sleep(1500);
    // The first file each job writes.
    const char* firstWrite = kind.firstWrite;
    // Looks for two signs of an early start, the status text and the first output file in the
    // working folder. For the restorer, which has no such file, the status decides alone.
    check(statusText(p).empty() && (!firstWrite || GetFileAttributesA(firstWrite) == INVALID_FILE_ATTRIBUTES),
          "no start before the first activation", "status '%s'", statusText(p).c_str());
    // Taken before the activation, so the time measured cannot come out shorter than the real
    // wait. The 590 below leaves 10 ms for the coarse steps of the tick counter.
    ULONGLONG activated = now();
    SetForegroundWindow(p.form);
    ULONGLONG started = 0;
    bool began = waitForStatus(p, "", 5000, &started) != nullptr;
    check(began && started - activated >= 590, "job starts 600 ms after activation", "after %llu ms",
          began ? started - activated : 0ULL);
    std::printf("info job started %llu ms after activation\n", started - activated);

    ULONGLONG done = 0;
    check(waitForStatus(p, doneStatus, 20000, &done) != nullptr, "status reads Done! and what the job had to say",
          "'%s'", statusText(p).c_str());
    // Taken at once, because the window stays for just closeDelay milliseconds after the job.
    if (shotPath) saveBmp(capture(screenRect(p.form)), shotPath);
    check(gaugeValue(p.form, kCGauge1) == 100, "shape gauge at 100");
    if (!kind.textBar) {
        check(gaugeValue(p.form, kCGauge2) == 100, "lower gauge at 100");
    } else {
        HWND bar = GetDlgItem(GetDlgItem(p.form, kGroupBox2), kProgressBar1);
        LRESULT pos = SendMessageA(bar, PBM_GETPOS, 0, 0);
        LRESULT high = SendMessageA(bar, PBM_GETRANGE, FALSE, 0);
        // The range ended at 100 when the window was loaded; by now both its end and the position
        // should be the number of texts. high > 0 keeps an empty bar, 0 of 0, from passing.
        check(pos == high && high > 0, "progress bar at the text list's length", "pos %ld of %ld",
              static_cast<long>(pos), static_cast<long>(high));
    }
    DWORD code = 99;
    bool ended = exitedWith(p, 10000, code);
    ULONGLONG closed = now();
    DWORD delay = kind.closeDelay;
    // done is stamped after a poll has seen the status, a little late, so the measured delay may
    // come out short; 20 ms are allowed for that. A delay of 1000 accepts 980 up to 2499 ms.
    check(ended && closed - done + 20 >= delay && closed - done < delay + 1500, "closes itself after its delay",
          "after %llu ms (want %lu)", closed - done, delay);
    std::printf("info closed %llu ms after Done!\n", closed - done);
    check(ended && code == 0, "exit status 0 after a finished job", "status %lu", code);
    return failures ? 1 : 0;
}

// Follows a job that fails: the error box, the window left open with its last status, no second
// start, and exit status 1 on closing. With held the driver causes the failure itself by keeping
// that file open.
int failureScenario(const char* exe, const Kind& kind, const std::string& message, const std::string& lastStatus,
                    const char* shotPath, const char* held) {
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (held) {
        // A share mode of 0 makes any other attempt to open the file fail while this handle is
        // open, so it is closed only after the program has been dealt with.
        holder = CreateFileA(held, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        check(holder != INVALID_HANDLE_VALUE, "driver holds the file", "%s", held);
    }
    Program p;
    if (!start(p, exe, SW_SHOWNORMAL)) return check(false, "start", "CreateProcess failed"), 1;
    p.form = waitForWindow(p, "TForm1", 15000);
    if (!p.form) return check(false, "window appears", "no TForm1 window"), 1;
    // "#32770" is the window class of dialogs, message boxes among them.
    HWND box = waitForWindow(p, "#32770", 10000);
    if (!box) return check(false, "error box appears"), 1;
    check(windowText(box) == "ERROR", "error box title", "'%s'", windowText(box).c_str());
    check(windowText(GetDlgItem(box, 65535)) == lines(message), "error box text", "'%s'",
          windowText(GetDlgItem(box, 65535)).c_str());
    HWND icon = GetDlgItem(box, 1088);
    // Any one of the three is enough: no icon control, a hidden one, or one that holds no icon.
    check(!icon || !IsWindowVisible(icon) || !SendMessageA(icon, STM_GETICON, 0, 0), "error box has no icon");
    check(GetDlgItem(box, IDOK) && !GetDlgItem(box, IDCANCEL), "error box has OK only");
    check(!IsWindowEnabled(p.form), "window disabled while the box is up");

    // The same command that a click on OK sends, without needing the focus. It is posted, so the
    // driver does not wait inside the call while the box closes.
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    ULONGLONG end = now() + 5000;
    while (IsWindow(box) && now() < end) Sleep(10);
    check(!IsWindow(box), "OK dismisses the box");
    Sleep(200);
    check(IsWindowEnabled(p.form), "window enabled again");
    check(statusText(p) == lastStatus, "window keeps the failed job's last status", "'%s'", statusText(p).c_str());

    // Moving the focus away and back must not start the job again.
    HWND other = decoy();
    SetForegroundWindow(other);
    pump();
    Sleep(300);
    SetForegroundWindow(p.form);
    pump();
    // Well beyond the 600 ms between activation and start, so a job that was started again would
    // show up by now as a changed status or a new box.
    Sleep(1500);
    pump();
    DWORD code = 99;
    check(!exitedWith(p, 0, code), "window stays after a failure");
    check(waitForWindow(p, "#32770", 100) == nullptr && statusText(p) == lastStatus,
          "reactivation does not restart the job");

    // The unpack that fails at its third text (the one case given a shot).
    if (&kind == &kUnpacker && !held && shotPath) {
        RECT outer = screenRect(p.form);
        if (shotPath) saveBmp(capture(outer), shotPath);
        // Three shapes done, two of four texts: 100 and 50.
        checkGaugePixels(GetDlgItem(GetDlgItem(p.form, kGroupBox1), kCGauge1), 100, "shape gauge");
        checkGaugePixels(GetDlgItem(GetDlgItem(p.form, kGroupBox2), kCGauge2), 50, "text gauge");
        checkResize(p);
    }

    // Stands for a click on X. Status 1 tells the caller of the program that the job failed,
    // although the window was closed in the normal way.
    PostMessageA(p.form, WM_CLOSE, 0, 0);
    check(exitedWith(p, 5000, code) && code == 1, "closing after a failure ends with status 1", "status %lu", code);
    DestroyWindow(other);
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    return failures ? 1 : 0;
}

// Keys typed while the job holds the window wait in its queue (the test
// script types them with xdotool, as X delivers a user's keys); the box that
// the failure opens must not take them and vanish unseen.
int keysScenario(const char* exe, const std::string& message) {
    Program p;
    if (!start(p, exe, SW_SHOWNORMAL)) return check(false, "start", "CreateProcess failed"), 1;
    p.form = waitForWindow(p, "TForm1", 15000);
    if (!p.form) return check(false, "window appears", "no TForm1 window"), 1;
    // An empty want waits for the first status text of any kind, the sign that the job is running
    // and that keys typed now queue up behind it.
    check(waitForStatus(p, "", 60000) != nullptr, "the job has begun");  // a loaded machine runs Wine slowly
    HWND box = waitForWindow(p, "#32770", 90000);
    if (!box) {
        check(false, "error box appears");
        TerminateProcess(p.pi.hProcess, 1);  // it would hold the test's output open
        return 1;
    }
    Sleep(1500);  // time for queued keys to reach it
    check(IsWindow(box) && IsWindowVisible(box), "the error box stays up after the keys");
    check(windowText(GetDlgItem(box, 65535)) == lines(message), "error box text", "'%s'",
          windowText(GetDlgItem(box, 65535)).c_str());
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    Sleep(300);
    PostMessageA(p.form, WM_CLOSE, 0, 0);
    DWORD code = 99;
    check(exitedWith(p, 5000, code) && code == 1, "closing after a failure ends with status 1", "status %lu", code);
    return failures ? 1 : 0;
}

// A long job holds the window's one thread: between its steps the window
// still answers, so it never counts as hung (Task Manager's "Not
// responding"), X during the job is refused with a word why, and the
// checks show how far they are (by their count, or by the member packed
// where they are made as it is packed).
int watchScenario(const char* exe, DWORD seconds) {
    Program p;
    if (!start(p, exe, SW_SHOWNORMAL)) return check(false, "start", "CreateProcess failed"), 1;
    p.form = waitForWindow(p, "TForm1", 15000);
    if (!p.form) return check(false, "window appears", "no TForm1 window"), 1;
    SetForegroundWindow(p.form);
    ULONGLONG end = now() + 1000ULL * seconds, longestHung = 0, hungSince = 0;
    bool closeSent = false, said = false, checksShown = false;
    DWORD code = 99;
    while (!exitedWith(p, 200, code) && now() < end) {
        if (IsHungAppWindow(p.form)) {
            if (hungSince == 0) hungSince = now();
            longestHung = std::max(longestHung, now() - hungSince);
        } else {
            hungSince = 0;
        }
        std::string status = statusText(p);
        if (!closeSent && status.rfind("Repacking...", 0) == 0) {
            PostMessageA(p.form, WM_CLOSE, 0, 0);
            closeSent = true;
        }
        said = said || status.find("(closes once the job is done)") != std::string::npos;
        // "Checking the lists and files... 12000 of 50000 texts": a count, not the bare status;
        // a set this large is checked while it is packed, each member in its turn, and the
        // member being packed is how far they are.
        checksShown = checksShown || (status.rfind("Checking the lists and files... ", 0) == 0 &&
                                      status.find(" of ") != std::string::npos) ||
                      status.rfind("Repacking...", 0) == 0;
    }
    std::printf("info longest stretch counted as hung: %llu ms\n", longestHung);
    check(longestHung == 0, "the window never counts as hung", "hung for %llu ms", longestHung);
    check(closeSent && said, "X during the job: the status says it closes once the job is done");
    check(checksShown, "the checks show how far they are in the status line");
    check(code == 0, "the job went through to Done! and the window closed", "status %lu", code);
    if (code == 99) TerminateProcess(p.pi.hProcess, 1);
    return failures ? 1 : 0;
}

// Whether text shows whole in the status line: its width in the window's
// font at this density within the line less its size grip.
bool fitsStatusLine(HWND bar, const std::string& text) {
    SIZE extent = extentInWindowFont(text);
    RECT r;
    GetClientRect(bar, &r);
    std::printf("info status text %ld of %ld pixels\n", extent.cx, r.right - r.bottom - 4);
    return extent.cx <= r.right - r.bottom - 4;
}

// The box's icon by its colours: the information icon is blue, the error
// icon red, the warning one yellow.
void checkInformationIcon(HWND box) {
    HWND icon = GetDlgItem(box, 1088);
    bool shown = icon && IsWindowVisible(icon) && SendMessageA(icon, STM_GETICON, 0, 0);
    int blue = 0, warm = 0;
    if (shown) {
        Shot shot = capture(screenRect(icon));
        for (uint32_t c : shot.px) {
            int r = static_cast<int>((c >> 16) & 0xff), b = static_cast<int>(c & 0xff);
            // A channel must be bright and lead the other by more than 48, so white, grey and
            // black count for neither side. Green is not looked at, so pure red and pure yellow
            // both count as warm.
            if (b > 128 && b > r + 48) ++blue;
            if (r > 128 && r > b + 48) ++warm;
        }
    }
    // Wants a clear majority and not pure blue, since icons have blended edges: 200 blue pixels
    // allow at most 49 warm ones.
    check(shown && blue > 20 && warm < blue / 4, "the box shows the information icon", "%d blue, %d red or yellow pixels",
          blue, warm);
}

// A job whose result changes what the next repack packs: its notes stay in
// a box until OK, past the close timer; then the window closes as after
// any finished job.
int notesScenario(const char* exe, const Kind& kind, const std::string& title, const std::string& text,
                  const std::string& status, const char* shotPath) {
    Program p;
    if (!start(p, exe, SW_SHOWNORMAL)) return check(false, "start", "CreateProcess failed"), 1;
    p.form = waitForWindow(p, "TForm1", 15000);
    if (!p.form) return check(false, "window appears", "no TForm1 window"), 1;
    checkLayout(p, kind);
    HWND box = waitForWindow(p, "#32770", 60000);
    if (!box) {
        check(false, "the notes box appears", "status '%s'", statusText(p).c_str());
        TerminateProcess(p.pi.hProcess, 1);
        return 1;
    }
    Sleep(500);  // painted
    // Two pictures come from one path: the box goes to the path with ".box.bmp" added, and the
    // main window below to the path itself.
    if (shotPath) saveBmp(capture(screenRect(box)), (std::string(shotPath) + ".box.bmp").c_str());
    check(windowText(box) == title, "the box has the tool's name as its title", "'%s'", windowText(box).c_str());
    std::string shown = windowText(GetDlgItem(box, 65535));
    // The line breaks are put in before the comparison, and "*" in the expected text covers the
    // parts that change from run to run.
    check(matches(shown, lines(text)), "the box holds the notes", "'%s'", shown.c_str());
    check(GetDlgItem(box, IDOK) && !GetDlgItem(box, IDCANCEL), "the box has OK only");
    checkInformationIcon(box);
    std::string line = statusText(p);
    check(matches(line, status), "the status line keeps the short form", "'%s'", line.c_str());
    check(fitsStatusLine(GetDlgItem(p.form, kStatusBar1), line), "the short form fits the status line", "'%s'",
          line.c_str());
    if (shotPath) saveBmp(capture(screenRect(p.form)), shotPath);

    // Waits 2 seconds beyond the usual close delay. A timer that ran on behind the box would have
    // closed the window by now.
    Sleep(kind.closeDelay + 2000);
    DWORD code = 99;
    check(IsWindow(box) && IsWindowVisible(box) && !exitedWith(p, 0, code),
          "the box stays past the close timer until OK");
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    ULONGLONG dismissed = now();
    bool ended = exitedWith(p, 10000, code);
    ULONGLONG closed = now();
    // The delay counts from OK and not from the end of the job. With a closeDelay of 600 the
    // window must close between 580 and 2099 ms after it.
    check(ended && closed - dismissed + 20 >= kind.closeDelay && closed - dismissed < kind.closeDelay + 1500,
          "after OK the window closes as after any finished job", "after %llu ms (want %lu)", closed - dismissed,
          kind.closeDelay);
    check(ended && code == 0, "exit status 0 after a finished job", "status %lu", code);
    if (!ended) TerminateProcess(p.pi.hProcess, 1);
    return failures ? 1 : 0;
}

// Follows a run that ends in an exception box: title, text and error icon, then a window that
// stays open until it is closed, with exit status 1.
int exceptionScenario(const char* exe, const std::string& title, const std::string& message) {
    Program p;
    if (!start(p, exe, SW_SHOWNORMAL)) return check(false, "start", "CreateProcess failed"), 1;
    p.form = waitForWindow(p, "TForm1", 15000);
    HWND box = waitForWindow(p, "#32770", 10000);
    if (!p.form || !box) return check(false, "exception box appears"), 1;
    check(windowText(box) == title, "exception box has the application title", "'%s'", windowText(box).c_str());
    check(windowText(GetDlgItem(box, 65535)) == message, "exception box text", "'%s'",
          windowText(GetDlgItem(box, 65535)).c_str());
    HWND icon = GetDlgItem(box, 1088);
    check(icon && IsWindowVisible(icon) && SendMessageA(icon, STM_GETICON, 0, 0), "exception box shows the error icon");
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    Sleep(500);
    DWORD code = 99;
    // Allows half a second more for the process to end, so a program that quits shortly after OK
    // is caught too.
    check(!exitedWith(p, 500, code) && IsWindow(p.form), "window stays after the exception");
    PostMessageA(p.form, WM_CLOSE, 0, 0);
    check(exitedWith(p, 5000, code) && code == 1, "closing ends with status 1", "status %lu", code);
    return failures ? 1 : 0;
}

}  // namespace

int main() {
    // The arguments as UTF-8, whatever the code page: a folder's letters.
    int argc = 0;
    // The argument list comes as one block, freed with a single LocalFree once its texts are
    // copied into args.
    LPWSTR* wideArgs = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(utf8(wideArgs[i]));
    LocalFree(wideArgs);
    // Pointers into the strings of args, with the closing nullptr that an argv has. They stay
    // valid because args is not changed after this.
    std::vector<const char*> pointers;
    for (const std::string& a : args) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    const char* const* argv = pointers.data();
    std::printf("info code page %u\n", GetACP());

    // Looked up before the command is known. For commands whose third argument is a message or a
    // number it is normally nullptr, and they do not use it. A kind that was found also proves
    // that argc is at least 4, so argv[1] and argv[2] exist.
    const Kind* kind = argc >= 4 ? kindNamed(argv[3]) : nullptr;
    // "-" stands for no picture, so that a status can still follow it. Without a status the job
    // must end with plain "Done!".
    if (kind && std::strcmp(argv[1], "finish") == 0)
        return finishScenario(argv[2], *kind, argc > 4 && std::strcmp(argv[4], "-") != 0 ? argv[4] : nullptr,
                              argc > 5 ? argv[5] : "Done!");
    if (kind && argc >= 7 && std::strcmp(argv[1], "notes") == 0)
        return notesScenario(argv[2], *kind, argv[4], argv[5], argv[6],
                             argc > 7 && std::strcmp(argv[7], "-") != 0 ? argv[7] : nullptr);
    if (argc >= 4 && std::strcmp(argv[1], "keys") == 0) return keysScenario(argv[2], argv[3]);
    if (kind && argc >= 6 && std::strcmp(argv[1], "failure") == 0)
        return failureScenario(argv[2], *kind, argv[4], argv[5],
                               argc > 6 && std::strcmp(argv[6], "-") != 0 ? argv[6] : nullptr,
                               argc > 7 ? argv[7] : nullptr);
    if (argc >= 5 && std::strcmp(argv[1], "exception") == 0) return exceptionScenario(argv[2], argv[3], argv[4]);
    if (argc >= 4 && std::strcmp(argv[1], "watch") == 0)
        return watchScenario(argv[2], static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
    // Reached by an unknown command, an unknown kind or too few arguments. The 2 keeps wrong usage
    // apart from the 1 of failed checks.
    std::fprintf(stderr, "usage: see the head of windriver.cpp\n");
    return 2;
}
