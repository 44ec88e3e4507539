#include "terminal.h"

#include <charconv>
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
// A message's own line breaks stay.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) c = '?';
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

    void stillChecking(const std::string& progress) override {
        if (panel_) setStatus(progress);  // plain lines, for scripts, leave it out
    }

    void showError(const std::string& text) override {
        if (panel_) draw(true);
        std::fflush(stdout);
        std::string shown = inTerminalCharset(text, stderr);
        std::fprintf(stderr, "ERROR: %s\n", errorIsTerminal_ ? printable(shown).c_str() : shown.c_str());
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
            // Once per text: snprintf would cost more than the rest of its packing.
            char buf[48] = "[txt] ";
            char* end = std::to_chars(buf + 6, buf + 26, position).ptr;
            *end++ = '/';
            end = std::to_chars(end, buf + sizeof buf, barMax_).ptr;
            line(std::string(buf, end));
        }
    }

    // A terminal keeps every line it prints: a heeded note needs no more.
    void note(const JobNote& note) override {
        const std::string& text = note.text;
        if (panel_) draw(true);
        line(panel_ ? printable(text) : text);
        linesDrawn_ = 0;  // the panel starts afresh below the note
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
    void line(const std::string& ansi) {
        std::string text = inTerminalCharset(ansi, stdout);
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
        lines.push_back(printable(inTerminalCharset(status_.substr(0, 78), stdout)));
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

void printUsage(const ProgramFace& face) {
    std::printf("Usage: %s [-C DIR] [--help | --version]\n\n%s\n\n"
                "Run it in the game's folder, the one that holds DATA.\n\n"
                "  -C, --directory=DIR  run in DIR, as if started there\n"
                "      --help           show this help and exit\n"
                "      --version        show the version and exit\n\n"
                "Exit status: 0 done, 1 the job failed, 2 usage error, 130 or 143 when\n"
                "Ctrl-C or SIGTERM stopped it.\n",
                face.name, face.summary);
}

// What the arguments ask for: a usage error, help, the version, or the job.
enum class Asked { Job, Help, Version, UsageError };

// A usage error in the manner of GNU tools: what was wrong, and where help is.
Asked usageError(const ProgramFace& face, const std::string& what) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", face.name, what.c_str(), face.name);
    return Asked::UsageError;
}

// Options as GNU tools take them: -C DIR, -CDIR, --directory=DIR and
// --directory DIR, each taken in turn relative to the one before (as tar,
// make and git do); "--" ends the options. Nothing but entering a folder is
// done before the job, and a usage error touches no file.
Asked readArguments(const ProgramFace& face, int argc, char** argv) {
    std::vector<std::string> folders;
    bool help = false, version = false, options = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            help = true;
        } else if (options && arg == "--version") {
            version = true;
        } else if (options && (arg == "-C" || arg == "--directory")) {
            if (i + 1 >= argc)
                return usageError(face, arg == "-C" ? "option requires an argument -- 'C'"
                                                    : "option '--directory' requires an argument");
            folders.push_back(argv[++i]);
        } else if (options && arg.rfind("--directory=", 0) == 0) {
            folders.push_back(arg.substr(12));
        } else if (options && arg.size() > 2 && arg.rfind("-C", 0) == 0) {
            folders.push_back(arg.substr(2));
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return usageError(face, "unrecognized option '" + arg + "'");
        } else {
            return usageError(face, "extra operand '" + arg + "'");
        }
    }
    if (help) return Asked::Help;
    if (version) return Asked::Version;
    for (const std::string& folder : folders) {
        std::string why;
        if (folder.empty() || !enterFolder(folder, why))
            return usageError(face, "cannot change to directory '" + folder + "': " +
                                        (folder.empty() ? std::string("No such file or directory") : why));
    }
    return Asked::Job;
}

}  // namespace

int runTerminal(const ProgramFace& face, int argc, char** argv) {
    switch (readArguments(face, argc, argv)) {
        case Asked::UsageError: return 2;
        case Asked::Help: printUsage(face); return 0;
        case Asked::Version: std::printf("%s %s\n", face.name, ZUB_VERSION); return 0;
        case Asked::Job: break;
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
