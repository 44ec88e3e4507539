// The program window on plain Win32: TForm1 with its framed panels, status
// line, progress bar and our own gauge control TCGauge. TForm1 is the
// JobReporter that the job borrows for its run. The window, its classes and
// its controls (Timer1, StatusBar1, CGauge1...) keep the names of the tools
// modders know, which their guides use and by which our window tests find
// the controls; renaming them would break both.
#include <windows.h>
#include <commctrl.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "run_control.h"
#include "wide_text.h"
#include "window.h"

namespace {

constexpr int kLayoutDpi = 120;        // the layout is made for this density...
constexpr int kLayoutTextHeight = 16;  // ...where the font's text height is this
constexpr int kFontHeight = -13;
constexpr int kLeft = 234;
constexpr int kTop = 115;
constexpr int kOuterWidth = 391;
// The client area the layout was made for: the stored outer size less the
// frame of the system it was made on (4 a side, a caption of 23).
constexpr int kLayoutClientWidth = 383;
constexpr int kLayoutFrameHeight = 31;
constexpr int kStatusHeight = 19;
constexpr int kPanelsRight = 6 + 369;       // the panels' right edge...
constexpr int kPanelsBottom = 64 + 41;      // ...and the lower one's bottom
constexpr UINT_PTR kTimer1 = 1;
constexpr UINT_PTR kTimer2 = 2;
constexpr int kStartDelayMs = 600;
constexpr ULONGLONG kRepaintEveryMs = 33;

const char kFormClass[] = "TForm1";
const char kGaugeClass[] = "TCGauge";

// ---- TCGauge -------------------------------------------------------------------

// A horizontal bar from 0 to 100 with a one-pixel black border, white
// background and navy fill; the text "N%" is centred and inverts the pixels
// under it. It repaints at once, and only when the shown percentage changes.
class TCGauge {
public:
    static void registerClass(HINSTANCE instance);
    static HWND create(HWND parent, int id, int left, int top, int width, int height, HINSTANCE instance);
    static void setProgress(HWND gauge, int value);

private:
    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    static void paint(HWND h, HDC target);
    // Window extra bytes: the progress, then the font.
    static constexpr int kProgressSlot = 0;
    static constexpr int kFontSlot = sizeof(LONG_PTR);
};

void TCGauge::registerClass(HINSTANCE instance) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kGaugeClass;
    wc.cbWndExtra = 2 * sizeof(LONG_PTR);
    RegisterClassA(&wc);
}

HWND TCGauge::create(HWND parent, int id, int left, int top, int width, int height, HINSTANCE instance) {
    return CreateWindowExA(0, kGaugeClass, "", WS_CHILD | WS_VISIBLE, left, top, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

void TCGauge::setProgress(HWND gauge, int value) {
    int shown = clampPercent(value);
    if (GetWindowLongPtrA(gauge, kProgressSlot) == shown) return;
    SetWindowLongPtrA(gauge, kProgressSlot, shown);
    InvalidateRect(gauge, nullptr, FALSE);
    UpdateWindow(gauge);  // the job holds the thread: paint now, not at the next message loop
}

LRESULT CALLBACK TCGauge::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_SETFONT:
            SetWindowLongPtrA(h, kFontSlot, static_cast<LONG_PTR>(wp));
            if (LOWORD(lp)) InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_GETFONT: return GetWindowLongPtrA(h, kFontSlot);
        case WM_ERASEBKGND: return 1;  // paint covers every pixel
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            paint(h, dc);
            EndPaint(h, &ps);
            return 0;
        }
        default: return DefWindowProcA(h, msg, wp, lp);
    }
}

void TCGauge::paint(HWND h, HDC target) {
    RECT all;
    GetClientRect(h, &all);
    int w = all.right;
    int ht = all.bottom;
    int percent = static_cast<int>(GetWindowLongPtrA(h, kProgressSlot));

    HDC image = CreateCompatibleDC(target);
    HBITMAP imageBits = CreateCompatibleBitmap(target, w, ht);
    HGDIOBJ oldImage = SelectObject(image, imageBits);
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    HBRUSH navy = CreateSolidBrush(RGB(0, 0, 128));
    FillRect(image, &all, white);
    FrameRect(image, &all, black);
    int innerWidth = w - 2;
    RECT bar = {1, 1, 1 + innerWidth * percent / 100, ht - 1};
    FillRect(image, &bar, navy);
    DeleteObject(navy);

    // The text goes white-on-black into a mask that is XORed onto the bar:
    // black over white, light yellow over navy.
    HDC mask = CreateCompatibleDC(target);
    HBITMAP maskBits = CreateCompatibleBitmap(target, w, ht);
    HGDIOBJ oldMask = SelectObject(mask, maskBits);
    FillRect(mask, &all, black);
    HFONT font = reinterpret_cast<HFONT>(GetWindowLongPtrA(h, kFontSlot));
    HGDIOBJ oldFont = font ? SelectObject(mask, font) : nullptr;
    SetTextColor(mask, RGB(255, 255, 255));
    SetBkMode(mask, TRANSPARENT);
    std::string text = std::to_string(percent) + "%";
    DrawTextA(mask, text.c_str(), -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    BitBlt(image, 0, 0, w, ht, mask, 0, 0, SRCINVERT);
    BitBlt(target, 0, 0, w, ht, image, 0, 0, SRCCOPY);

    if (oldFont) SelectObject(mask, oldFont);
    SelectObject(mask, oldMask);
    DeleteObject(maskBits);
    DeleteDC(mask);
    SelectObject(image, oldImage);
    DeleteObject(imageBits);
    DeleteDC(image);
}

// ---- TForm1 --------------------------------------------------------------------

class TForm1 final : public JobReporter {
public:
    TForm1(const ProgramFace& face, HINSTANCE instance);
    ~TForm1() override;
    bool create(int showCommand);
    int exitCode() const { return control_.exitCode(); }

    void setStatus(const std::string& text) override;
    void showError(const std::string& text) override;
    void setGauge(Gauge which, int percent) override;
    void setBarRange(int32_t minimum, int32_t maximum) override;
    void setBarPosition(int32_t position) override;
    void note(const JobNote& note) override;
    void finish() override;
    void stillChecking(const std::string& progress) override;

private:
    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void FormActivate();
    void Timer1Timer();
    void Timer2Timer();
    void createControls();
    HWND addPanel(const PanelFace& panel, int top);
    HWND control(const char* cls, const char* text, DWORD style, HWND parent, int id, int left, int top,
                 int width, int height);
    int scaled(int v) const { return MulDiv(v, textHeight_, kLayoutTextHeight); }
    void repaintProgress(bool now);
    void showPending();
    void serveMessages();
    void showException(const std::string& message);
    void sweepStrayInput();
    std::string doneStatus() const;
    bool fitsStatusLine(const std::string& text) const;
    void showNotes();

    const ProgramFace& face_;
    HINSTANCE instance_;
    HWND hwnd_ = nullptr;
    HWND statusBar_ = nullptr;
    HWND progressBar_ = nullptr;
    HWND shapeGauge_ = nullptr;
    HWND textGauge_ = nullptr;
    HFONT font_ = nullptr;
    int textHeight_ = kLayoutTextHeight;
    RunControl control_;
    std::string title_;
    std::vector<JobNote> notes_;  // beside "Done!", or in the box after the job
    bool notesBoxDue_ = false;
    ULONGLONG lastRepaint_ = 0;
    bool closeAskedDuringJob_ = false;
    std::string status_;  // as the job last set it
    // A job sets the status and the bar at every member; the controls are
    // told at each repaint, not each time (under Wine every change of a
    // control is a round trip to its server: a 100,000-member repack spent
    // more time on them than on its files).
    bool statusPending_ = false;
    int32_t barPosition_ = 0;
    bool barPending_ = false;
};

TForm1::TForm1(const ProgramFace& face, HINSTANCE instance) : face_(face), instance_(instance) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    title_ = applicationTitle(path);
}

TForm1::~TForm1() {
    if (font_) DeleteObject(font_);
}

bool TForm1::create(int showCommand) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    TCGauge::registerClass(instance_);

    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance_;
    wc.hIcon = LoadIconA(instance_, MAKEINTRESOURCEA(1));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClass;
    if (!RegisterClassExA(&wc)) return false;

    // The font follows the screen's density; the controls follow the font.
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    font_ = CreateFontA(MulDiv(kFontHeight, dpi, kLayoutDpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
    HGDIOBJ old = SelectObject(screen, font_);
    SIZE extent = {};
    if (GetTextExtentPoint32A(screen, "0", 1, &extent) && extent.cy > 0) textHeight_ = extent.cy;
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);

    hwnd_ = CreateWindowExA(0, kFormClass, face_.caption, WS_OVERLAPPEDWINDOW, kLeft, kTop, kOuterWidth,
                            face_.outerHeight, nullptr, nullptr, instance_, this);
    if (!hwnd_) return false;
    // The client area grows or shrinks with the controls, so that the
    // window looks the same at every density, only larger or smaller. It is
    // the layout's client area scaled, not the stored outer size less this
    // density's frame: the frame grows with the density and the text height
    // does not (MS Sans Serif is 20 high at 144 dpi and at 192), and the
    // panels then ran under the status line. At the layout's own density
    // the window keeps its stored size where that holds the layout.
    RECT client;
    GetClientRect(hwnd_, &client);
    int wantWidth = scaled(kLayoutClientWidth), wantHeight = scaled(face_.outerHeight - kLayoutFrameHeight);
    bool stored = textHeight_ == kLayoutTextHeight && client.right >= kPanelsRight &&
                  client.bottom >= kPanelsBottom + kStatusHeight;
    if (!stored && (client.right != wantWidth || client.bottom != wantHeight)) {
        RECT outer = {0, 0, wantWidth, wantHeight};
        AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
        SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    createControls();
    ShowWindow(hwnd_, showCommand);
    UpdateWindow(hwnd_);
    return true;
}

HWND TForm1::control(const char* cls, const char* text, DWORD style, HWND parent, int id, int left,
                     int top, int width, int height) {
    HWND h = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, scaled(left), scaled(top),
                             scaled(width), scaled(height), parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return h;
}

// A framed panel with its one indicator. The shape panel is GroupBox1 with
// CGauge1; the text panel is GroupBox2 with CGauge2 or ProgressBar1.
HWND TForm1::addPanel(const PanelFace& panel, int top) {
    bool shape = panel.kind == PanelKind::ShapeGauge;
    HWND box = control("BUTTON", panel.caption, BS_GROUPBOX, hwnd_, shape ? kGroupBox1 : kGroupBox2, 6,
                       top, 369, 41);
    if (panel.kind == PanelKind::TextBar) {
        progressBar_ = control(PROGRESS_CLASSA, "", 0, box, kProgressBar1, 8, 16, 353, 18);
        SendMessageA(progressBar_, PBM_SETRANGE32, 0, 100);
        SendMessageA(progressBar_, PBM_SETPOS, 0, 0);
    } else {
        HWND gauge = TCGauge::create(box, shape ? kCGauge1 : kCGauge2, scaled(8), scaled(16), scaled(353),
                                     scaled(20), instance_);
        SendMessageA(gauge, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        (shape ? shapeGauge_ : textGauge_) = gauge;
    }
    return box;
}

void TForm1::createControls() {
    RECT client;
    GetClientRect(hwnd_, &client);
    int statusHeight = scaled(kStatusHeight);
    // Docked along the bottom: placed by WM_SIZE, not by the layout's scale.
    statusBar_ = CreateWindowExA(0, STATUSCLASSNAMEA, "",
                                 WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN,
                                 0, client.bottom - statusHeight, client.right, statusHeight, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusBar1)), instance_,
                                 nullptr);
    SendMessageA(statusBar_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SendMessageA(statusBar_, SB_SIMPLE, TRUE, 0);
    addPanel(face_.panels[0], 16);
    addPanel(face_.panels[1], 64);
}

LRESULT CALLBACK TForm1::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
        form->hwnd_ = h;
        SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrA(h, GWLP_USERDATA));
    if (!form) return DefWindowProcA(h, msg, wp, lp);
    // The boundary where an escaped exception is shown; the window stays.
    try {
        return form->handle(msg, wp, lp);
    } catch (const std::bad_alloc&) {
        form->showException("Out of memory");
    } catch (const std::exception& e) {
        form->showException(e.what());
    } catch (...) {
        form->showException("Unknown exception");
    }
    return 0;
}

LRESULT TForm1::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_ACTIVATE:
            if (LOWORD(wp) != WA_INACTIVE) FormActivate();
            break;
        case WM_TIMER:
            if (wp == kTimer1) Timer1Timer();
            if (wp == kTimer2) Timer2Timer();
            return 0;
        case WM_SIZE:
            if (statusBar_) {
                int statusHeight = scaled(kStatusHeight);
                MoveWindow(statusBar_, 0, HIWORD(lp) - statusHeight, LOWORD(lp), statusHeight, TRUE);
            }
            return 0;
        case WM_CLOSE:
            if (control_.closeRequested()) {
                DestroyWindow(hwnd_);
            } else if (!closeAskedDuringJob_) {
                // The job holds on to the archive set: it is not cut off
                // midway, and the status says why the window stays.
                closeAskedDuringJob_ = true;
                statusPending_ = true;
                showPending();
            }
            return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: break;
    }
    return DefWindowProcA(hwnd_, msg, wp, lp);
}

void TForm1::FormActivate() {
    if (control_.activated()) SetTimer(hwnd_, kTimer1, kStartDelayMs, nullptr);
}

void TForm1::Timer1Timer() {
    KillTimer(hwnd_, kTimer1);
    if (!control_.startTimerFired()) return;
    {
        // Whatever way the job leaves, the run is then finished or failed.
        struct Returned {
            RunControl& control;
            ~Returned() { control.jobReturned(); }
        } returned{control_};
        face_.job(*this);
        repaintProgress(true);
    }
    if (notesBoxDue_ && control_.state() == RunState::Finished) showNotes();
}

void TForm1::Timer2Timer() {
    KillTimer(hwnd_, kTimer2);
    if (control_.closeRequested()) DestroyWindow(hwnd_);
}

void TForm1::repaintProgress(bool now) {
    ULONGLONG tick = GetTickCount64();
    if (!now && tick - lastRepaint_ < kRepaintEveryMs) return;
    lastRepaint_ = tick;
    showPending();
    UpdateWindow(statusBar_);
    if (progressBar_) UpdateWindow(progressBar_);
    if (control_.state() == RunState::Running) serveMessages();
}

// Between two steps of the job, on its one thread: the window repaints,
// moves and answers, so that it never counts as hung. Keys and clicks in it
// do nothing while the job works (they would reach the boxes it may show),
// and a close waits for the job's end (RunControl).
void TForm1::serveMessages() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(m.wParam));
            return;
        }
        bool input = (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) ||
                     (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST);
        if (input) continue;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

void TForm1::stillChecking(const std::string& progress) { setStatus(progress); }

// Tells the controls what the job set since the last repaint.
void TForm1::showPending() {
    if (statusPending_) {
        std::string shown = status_;
        if (closeAskedDuringJob_ && control_.state() == RunState::Running) shown += "  (closes once the job is done)";
        std::wstring wide = wideText(shown);
        SendMessageW(statusBar_, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(wide.c_str()));
        statusPending_ = false;
    }
    if (barPending_ && progressBar_) SendMessageA(progressBar_, PBM_SETPOS, static_cast<WPARAM>(barPosition_), 0);
    barPending_ = false;
}

void TForm1::setStatus(const std::string& text) {
    status_ = text;
    statusPending_ = true;
    repaintProgress(false);
}

void TForm1::showError(const std::string& text) {
    repaintProgress(true);
    sweepStrayInput();
    MessageBoxW(hwnd_, wideText(text).c_str(), L"ERROR", MB_OK);
}

// Keys and clicks made during the job wait in the queue; reaching a box, a
// Space or Return would dismiss it before anyone saw it. Some may not be
// messages yet (Wine turns the display's events into them only when the
// thread waits for messages): wait once, without waiting, before each sweep.
void TForm1::sweepStrayInput() {
    MSG stray;
    for (bool swept = true; swept;) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
        swept = false;
        while (PeekMessageA(&stray, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) swept = true;
        while (PeekMessageA(&stray, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) swept = true;
    }
}

void TForm1::setGauge(Gauge which, int percent) {
    HWND gauge = which == Gauge::Shape ? shapeGauge_ : textGauge_;
    if (gauge) TCGauge::setProgress(gauge, percent);
}

void TForm1::setBarRange(int32_t minimum, int32_t maximum) {
    if (progressBar_) SendMessageA(progressBar_, PBM_SETRANGE32, static_cast<WPARAM>(minimum), maximum);
}

void TForm1::setBarPosition(int32_t position) {
    if (!progressBar_) return;
    barPosition_ = position;
    barPending_ = true;
    repaintProgress(false);
}

void TForm1::note(const JobNote& note) {
    notes_.push_back(note);
    if (note.weight == JobNote::Weight::Heeded) notesBoxDue_ = true;
    setStatus(note.text);
}

void TForm1::finish() {
    control_.jobFinished();
    setStatus(doneStatus());
    repaintProgress(true);
    // With a heeded note the close timer waits for the box (showNotes).
    if (!notesBoxDue_) SetTimer(hwnd_, kTimer2, static_cast<UINT>(face_.closeDelayMs), nullptr);
}

// "Done!" and every note; when a box shows them, the heeded notes' briefs
// that fit the status line.
std::string TForm1::doneStatus() const {
    std::string status = "Done!";
    if (!notesBoxDue_) {
        for (const JobNote& note : notes_) status += "  " + note.text;
        return status;
    }
    for (const JobNote& note : notes_) {
        if (note.weight != JobNote::Weight::Heeded || note.brief.empty()) continue;
        if (!fitsStatusLine(status + "  " + note.brief)) break;
        status += "  " + note.brief;
    }
    return status;
}

bool TForm1::fitsStatusLine(const std::string& text) const {
    RECT bar;
    GetClientRect(statusBar_, &bar);
    // The simple panel's text starts a few pixels in; the size grip takes
    // a square at the right end.
    int room = bar.right - scaled(kStatusHeight) - scaled(6);
    std::wstring wide = wideText(text);
    HDC dc = GetDC(statusBar_);
    HGDIOBJ old = SelectObject(dc, font_);
    SIZE extent = {};
    bool measured = GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent) != 0;
    SelectObject(dc, old);
    ReleaseDC(statusBar_, dc);
    return measured && extent.cx <= room;
}

// A result that changes what the next repack packs or what the game's own
// set is stays before the modder until OK, then the window closes as after
// any finished job.
void TForm1::showNotes() {
    notesBoxDue_ = false;
    std::string text;
    for (const JobNote& note : notes_) text += (text.empty() ? "" : "\n") + note.text;
    sweepStrayInput();
    MessageBoxW(hwnd_, wideText(text).c_str(), wideText(title_).c_str(), MB_OK | MB_ICONINFORMATION);
    SetTimer(hwnd_, kTimer2, static_cast<UINT>(face_.closeDelayMs), nullptr);
}

void TForm1::showException(const std::string& message) {
    showPending();
    MessageBoxW(hwnd_, wideText(exceptionDisplayText(message)).c_str(), wideText(title_).c_str(),
                MB_OK | MB_ICONERROR);
}

}  // namespace

int runWindow(const ProgramFace& face, int showCommand) {
    // The job holds the window's thread; without this, Windows puts a
    // frozen "Not Responding" ghost over the window after 5 s, hiding the
    // progress it paints.
    DisableProcessWindowsGhosting();
    TForm1 Form1(face, GetModuleHandleA(nullptr));  // the main window: the first one made
    if (!Form1.create(showCommand)) return 1;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return Form1.exitCode();
}
