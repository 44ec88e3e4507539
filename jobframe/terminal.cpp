#include "terminal.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "console.h"
#include "run_control.h"
#include "stop_request.h"

#ifndef ZUB_VERSION
#define ZUB_VERSION "0"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBarWidth = 40;
constexpr auto kPanelInterval = std::chrono::milliseconds(33);  // about 30 redraws a second
constexpr auto kFlushInterval = std::chrono::milliseconds(100);

// Names may hold any byte from 0x20 up; keep escapes away from a terminal.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

const char* gaugeTag(Gauge which) { return which == Gauge::Shape ? "[shp]" : "[txt]"; }

class TerminalReporter : public JobReporter {
public:
    TerminalReporter(const ProgramFace& face, RunControl& control, bool panel)
        : face_(face), control_(control), panel_(panel) {
        if (panel_) draw(true);
    }

    void setStatus(const std::string& text) override {
        status_ = text;
        if (panel_)
            draw(false);
        else
            line(text);
    }

    void showError(const std::string& text) override {
        if (panel_) draw(true);
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: %s\n", errorIsTerminal_ ? printable(text).c_str() : text.c_str());
        std::fflush(stderr);
        linesDrawn_ = 0;  // the panel starts afresh below the message
    }

    void setGauge(Gauge which, int percent) override {
        int shown = clampPercent(percent);
        int& current = which == Gauge::Shape ? shapePercent_ : textPercent_;
        if (shown == current) return;
        current = shown;
        if (panel_) {
            draw(false);
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%s %d%%", gaugeTag(which), shown);
            line(buf);
        }
    }

    void setBarRange(int32_t minimum, int32_t maximum) override {
        barMin_ = minimum;
        barMax_ = maximum;
        if (panel_) draw(false);
    }

    void setBarPosition(int32_t position) override {
        barPos_ = position;
        if (panel_) {
            draw(false);
        } else {
            char buf[48];
            std::snprintf(buf, sizeof buf, "[txt] %ld/%ld", static_cast<long>(position),
                          static_cast<long>(barMax_));
            line(buf);
        }
    }

    void finish() override {
        control_.jobFinished();
        setStatus("Done!");
    }

    void end() {
        if (panel_) draw(true);
        std::fflush(stdout);
    }

private:
    void line(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        Clock::time_point now = Clock::now();
        if (now - lastFlush_ >= kFlushInterval) {
            std::fflush(stdout);
            lastFlush_ = now;
        }
    }

    std::string barLine(int filled, const std::string& label) const {
        std::string bar(static_cast<size_t>(kBarWidth), ' ');
        for (int i = 0; i < filled && i < kBarWidth; ++i) bar[static_cast<size_t>(i)] = '#';
        return "| [" + bar + "] " + label;
    }

    std::string panelLine(const PanelFace& p) const {
        if (p.kind == PanelKind::TextBar) {
            int64_t span = static_cast<int64_t>(barMax_) - barMin_;
            int64_t at = static_cast<int64_t>(barPos_) - barMin_;
            int filled = span > 0 ? static_cast<int>(std::min<int64_t>(kBarWidth, std::max<int64_t>(0, at * kBarWidth / span))) : 0;
            return barLine(filled, "");
        }
        int percent = p.kind == PanelKind::ShapeGauge ? shapePercent_ : textPercent_;
        return barLine(percent * kBarWidth / 100, std::to_string(percent) + "%");
    }

    void draw(bool force) {
        Clock::time_point now = Clock::now();
        if (!force && now - lastDraw_ < kPanelInterval) return;
        lastDraw_ = now;
        std::vector<std::string> lines;
        lines.push_back(face_.caption);
        for (const PanelFace& p : face_.panels) {
            lines.push_back(std::string("+- ") + p.caption + " " +
                            std::string(static_cast<size_t>(kBarWidth + 1) - std::strlen(p.caption), '-'));
            lines.push_back(panelLine(p));
        }
        lines.push_back(printable(status_).substr(0, 78));
        std::string out;
        if (linesDrawn_ > 0) out += "\x1b[" + std::to_string(linesDrawn_) + "A";
        for (const std::string& l : lines) out += "\r\x1b[2K" + l + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        linesDrawn_ = static_cast<int>(lines.size());
    }

    const ProgramFace& face_;
    RunControl& control_;
    bool panel_;
    bool errorIsTerminal_ = isInteractiveTerminal(stderr);
    std::string status_;
    int shapePercent_ = 0;
    int textPercent_ = 0;
    int32_t barMin_ = 0;
    int32_t barMax_ = 100;
    int32_t barPos_ = 0;
    int linesDrawn_ = 0;
    Clock::time_point lastDraw_{};
    Clock::time_point lastFlush_ = Clock::now();
};

void printUsage(const ProgramFace& face, FILE* to) {
    std::fprintf(to,
                 "Usage: %s [--help | --version]\n\n%s\n\n"
                 "Run it in the game's folder; it takes no other argument.\n"
                 "Exit status: 0 done, 1 the job failed, 2 usage error.\n",
                 face.name, face.summary);
}

}  // namespace

int runTerminal(const ProgramFace& face, int argc, char** argv) {
    if (argc > 1) {
        std::string arg = argv[1];
        if (argc == 2 && (arg == "-h" || arg == "--help")) {
            printUsage(face, stdout);
            return 0;
        }
        if (argc == 2 && arg == "--version") {
            std::printf("%s %s\n", face.name, ZUB_VERSION);
            return 0;
        }
        printUsage(face, stderr);
        return 2;
    }

    keepRunningWhenOutputCloses();
    if (face.stopsWhenAsked) stopOnInterrupt();
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    RunControl control;
    TerminalReporter reporter(face, control, isInteractiveTerminal(stdout));
    // No window to wait for: activation and the start timer are immediate.
    control.activated();
    control.startTimerFired();
    try {
        face.job(reporter);
    } catch (const std::bad_alloc&) {
        reporter.showError(exceptionDisplayText("Out of memory"));
    } catch (const std::exception& e) {
        reporter.showError(exceptionDisplayText(e.what()));
    } catch (...) {
        reporter.showError(exceptionDisplayText("Unknown exception"));
    }
    control.jobReturned();
    reporter.end();
    control.closeRequested();
    // A stop that came after "Done!" found nothing left to stop.
    if (control.exitCode() != 0 && stopRequested()) return stopExitStatus();
    return control.exitCode();
}
