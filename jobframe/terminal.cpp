#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "archive/platform/shown_path.h"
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

// Standard output as GNU tools treat it: the first failed write or flush
// is kept, and said at the end (a closed pipe during a job excepted).
class Output {
public:
    void write(const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) failed();
    }
    void flush() {
        if (std::fflush(stdout) == EOF) failed();
    }
    // The errno of the first failure, 0 when every write went through.
    int error() {
        flush();
        if (error_ == 0 && std::ferror(stdout)) error_ = EIO;
        return error_;
    }

private:
    void failed() {
        if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    }
    int error_ = 0;
};

// A line as wide as the terminal at most, counted in characters (the text
// is UTF-8 or one byte a character by now); 0 columns: as it is.
std::string cutToWidth(const std::string& text, int columns) {
    if (columns <= 0) return text;
    int shown = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // the rest of a character
        if (++shown > columns) return text.substr(0, i);
    }
    return text;
}

class TerminalReporter : public JobReporter {
public:
    // panel: the live panel on a terminal; quiet: only notes and errors.
    TerminalReporter(const ProgramFace& face, RunControl& control, Output& out, bool panel, bool quiet)
        : face_(face), control_(control), out_(out), panel_(panel && !quiet), quiet_(quiet) {
        if (panel_) {
            watchTerminalSize();
            draw(true);
        }
    }

    void setStatus(const std::string& text) override {
        status_ = text;
        if (panel_)
            draw(false);
        else if (!quiet_)
            line(text);
    }

    void stillChecking(const std::string& progress) override {
        if (panel_) setStatus(progress);  // plain lines, for scripts, leave it out
    }

    // After the panel, not inside it: the panel goes, the message stays.
    void showError(const std::string& text) override {
        erasePanel();
        panel_ = false;
        toStandardError(text);
    }

    void setGauge(Gauge which, int percent) override {
        int shown = clampPercent(percent);
        int& current = which == Gauge::Shape ? shapePercent_ : textPercent_;
        if (shown == current) return;
        current = shown;
        if (panel_) {
            draw(false);
        } else if (!quiet_) {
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
        } else if (!quiet_) {
            // Once per text: snprintf would cost more than the rest of its packing.
            char buf[48] = "[txt] ";
            char* end = std::to_chars(buf + 6, buf + 26, position).ptr;
            *end++ = '/';
            end = std::to_chars(end, buf + sizeof buf, barMax_).ptr;
            line(std::string_view(buf, static_cast<size_t>(end - buf)));
        }
    }

    // What the user must see (what a second unpack kept, the kept set) goes
    // to standard error, where it survives >/dev/null and --quiet; the
    // panel makes way for it and is drawn again below it. A terminal keeps
    // every line it prints: a heeded note needs no more.
    void note(const JobNote& note) override {
        erasePanel();
        toStandardError(note.text, false);
        if (panel_) draw(true);
    }

    void finish() override {
        control_.jobFinished();
        setStatus("Done!");
    }

    void end() {
        if (panel_) draw(true);
        out_.flush();
    }

private:
    void line(std::string_view ansi) {
        // A line a member: made in room kept for the next one. Printable
        // ASCII reads the same in every terminal's character set.
        bool plain = std::all_of(ansi.begin(), ansi.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
        if (plain)
            line_.assign(ansi);
        else
            line_ = inTerminalCharset(std::string(ansi), stdout);
        line_ += '\n';
        out_.write(line_);
        Clock::time_point now = Clock::now();
        if (now - lastFlush_ >= kFlushInterval) {
            out_.flush();
            lastFlush_ = now;
        }
    }

    // An error, prefixed by the program's name as GNU tools do, or a note.
    void toStandardError(const std::string& text, bool error = true) {
        out_.flush();  // what came before it on standard output stays before it
        std::string shown = inTerminalCharset(text, stderr);
        if (errorIsTerminal_) shown = printable(shown);
        if (error)
            std::fprintf(stderr, "%s: %s\n", face_.name, shown.c_str());
        else
            std::fprintf(stderr, "%s\n", shown.c_str());
        std::fflush(stderr);
    }

    std::string barLine(int filled, const std::string& label) const {
        std::string bar(static_cast<size_t>(barWidth_), ' ');
        for (int i = 0; i < filled && i < barWidth_; ++i) bar[static_cast<size_t>(i)] = '#';
        return "| [" + bar + "] " + label;
    }

    std::string panelLine(const PanelFace& p) const {
        if (p.kind == PanelKind::TextBar) {
            int64_t span = static_cast<int64_t>(barMax_) - barMin_;
            int64_t at = static_cast<int64_t>(barPos_) - barMin_;
            int filled = span > 0 ? static_cast<int>(std::min<int64_t>(barWidth_, std::max<int64_t>(0, at * barWidth_ / span))) : 0;
            return barLine(filled, "");
        }
        int percent = p.kind == PanelKind::ShapeGauge ? shapePercent_ : textPercent_;
        return barLine(percent * barWidth_ / 100, std::to_string(percent) + "%");
    }

    // Each line cut to the terminal's width, so that none wraps and the
    // cursor goes back up by as many lines as were drawn. A change of size
    // redraws at once, and clears what the old width left below.
    void draw(bool force) {
        bool resized = terminalWasResized();
        Clock::time_point now = Clock::now();
        if (!force && !resized && now - lastDraw_ < kPanelInterval) return;
        lastDraw_ = now;
        int columns = terminalColumns(stdout);
        // The last column stays free: some terminals wrap as soon as it is written.
        int width = columns > 1 ? columns - 1 : kUnknownWidth;
        // A narrow terminal gets a shorter bar, so that the percentage stays in sight.
        barWidth_ = std::max(kNarrowestBar, std::min(kBarWidth, width - 9));
        std::vector<std::string> lines;
        lines.push_back(face_.caption);
        for (const PanelFace& p : face_.panels) {
            int dashes = std::max(1, barWidth_ + 1 - static_cast<int>(std::strlen(p.caption)));
            lines.push_back(std::string("+- ") + p.caption + " " + std::string(static_cast<size_t>(dashes), '-'));
            lines.push_back(panelLine(p));
        }
        lines.push_back(printable(inTerminalCharset(status_, stdout)));
        std::string out;
        if (linesDrawn_ > 0) out += "\x1b[" + std::to_string(linesDrawn_) + "A";
        if (resized) out += "\r\x1b[J";
        for (const std::string& l : lines) out += "\r\x1b[2K" + cutToWidth(l, width) + "\n";
        out_.write(out);
        out_.flush();
        linesDrawn_ = static_cast<int>(lines.size());
    }

    void erasePanel() {
        if (!panel_ || linesDrawn_ == 0) return;
        out_.write("\x1b[" + std::to_string(linesDrawn_) + "A\r\x1b[J");
        out_.flush();
        linesDrawn_ = 0;
    }

    static constexpr int kUnknownWidth = 79;
    static constexpr int kNarrowestBar = 10;

    const ProgramFace& face_;
    RunControl& control_;
    Output& out_;
    bool panel_;
    bool quiet_;
    bool errorIsTerminal_ = isInteractiveTerminal(stderr);
    std::string status_;
    std::string line_;  // line()'s, as it goes out
    int shapePercent_ = 0;
    int textPercent_ = 0;
    int32_t barMin_ = 0;
    int32_t barMax_ = 100;
    int32_t barPos_ = 0;
    int linesDrawn_ = 0;
    int barWidth_ = kBarWidth;
    Clock::time_point lastDraw_{};
    Clock::time_point lastFlush_ = Clock::now();
};

void printUsage(const ProgramFace& face) {
    std::printf("Usage: %s [OPTION]...\n\n%s\n\n"
                "Run it in the game's folder, the one that holds DATA, or name that folder:\n"
                "  %s -C ~/.steam/steam/steamapps/common/GAME\n\n"
                "  -C, --directory=DIR  run in DIR, as if started there\n"
                "  -q, --quiet          show only notes and errors, no progress\n"
                "  -h, --help           show this help and exit\n"
                "      --version        show the version and exit\n\n"
                "Notes that need the user (what was kept, and where) and errors go to\n"
                "standard error, the progress to standard output.\n\n"
                "Exit status: 0 done, 1 the job failed or its output could not be written,\n"
                "2 usage error, 130 or 143 when Ctrl-C or SIGTERM stopped it.\n",
                face.name, shownPath(face.summary).c_str(), face.name);
}

void printVersion(const ProgramFace& face) {
    std::printf("%s (zubtools) %s\n"
                "Copyright (C) 2026 zubtools developers\n"
                "License: MIT <https://opensource.org/licenses/MIT>.\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n",
                face.name, ZUB_VERSION);
}

// What the arguments ask for: a usage error, help, the version, or the job.
enum class Asked { Job, Help, Version, UsageError };

struct Arguments {
    Asked asked = Asked::Job;
    bool quiet = false;
};

// A usage error in the manner of GNU tools: what was wrong, and where help is.
Asked usageError(const ProgramFace& face, const std::string& what) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", face.name, what.c_str(), face.name);
    return Asked::UsageError;
}

// Options as GNU getopt_long takes them: short ones bundled (-qC DIR,
// -CDIR), long ones abbreviated to any unique start (--dir=DIR, --quiet),
// --directory DIR or --directory=DIR; the folders are entered in turn, each
// relative to the one before (as tar, make and git do); "--" ends the
// options. Nothing but entering a folder is done before the job, and a
// usage error touches no file. The wording of each error is getopt's.
Arguments readArguments(const ProgramFace& face, int argc, char** argv) {
    static const char* const kLong[] = {"directory", "help", "quiet", "version"};
    std::vector<std::string> folders;
    Arguments args;
    bool help = false, version = false, options = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg.rfind("--", 0) == 0) {
            size_t eq = arg.find('=');
            std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            std::string matched;
            for (const char* option : kLong)
                if (std::string(option).rfind(name, 0) == 0) matched = option;  // each starts with another letter
            if (matched.empty()) {
                args.asked = usageError(face, "unrecognized option '" + arg + "'");
                return args;
            }
            if (matched == "directory") {
                if (eq != std::string::npos) {
                    folders.push_back(arg.substr(eq + 1));
                } else if (i + 1 < argc) {
                    folders.push_back(argv[++i]);
                } else {
                    args.asked = usageError(face, "option '--directory' requires an argument");
                    return args;
                }
            } else if (eq != std::string::npos) {
                args.asked = usageError(face, "option '--" + matched + "' doesn't allow an argument");
                return args;
            } else {
                help = help || matched == "help";
                version = version || matched == "version";
                args.quiet = args.quiet || matched == "quiet";
            }
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            for (size_t k = 1; k < arg.size(); ++k) {
                char c = arg[k];
                if (c == 'q') {
                    args.quiet = true;
                } else if (c == 'h') {
                    help = true;
                } else if (c == 'C') {
                    if (k + 1 < arg.size()) {
                        folders.push_back(arg.substr(k + 1));
                    } else if (i + 1 < argc) {
                        folders.push_back(argv[++i]);
                    } else {
                        args.asked = usageError(face, "option requires an argument -- 'C'");
                        return args;
                    }
                    break;
                } else {
                    args.asked = usageError(face, std::string("invalid option -- '") + c + "'");
                    return args;
                }
            }
        } else {
            args.asked = usageError(face, "extra operand '" + arg + "'");
            return args;
        }
    }
    if (help) {
        args.asked = Asked::Help;
        return args;
    }
    if (version) {
        args.asked = Asked::Version;
        return args;
    }
    for (const std::string& folder : folders) {
        std::string why;
        if (folder.empty() || !enterFolder(folder, why)) {
            args.asked = usageError(face, "cannot change to directory '" + folder + "': " +
                                              (folder.empty() ? std::string("No such file or directory") : why));
            return args;
        }
    }
    return args;
}

// What standard output could not take, said as GNU tools say it: status 1.
int writeError(const ProgramFace& face, int error) {
    std::fprintf(stderr, "%s: write error: %s\n", face.name, std::strerror(error));
    return 1;
}

}  // namespace

int runTerminal(const ProgramFace& face, int argc, char** argv) {
    Arguments args = readArguments(face, argc, argv);
    Output out;
    switch (args.asked) {
        case Asked::UsageError: return 2;
        case Asked::Help: printUsage(face); break;
        case Asked::Version: printVersion(face); break;
        case Asked::Job: break;
    }
    if (args.asked != Asked::Job) {
        // A reader that has gone (--help | head -1) wanted no more.
        int error = out.error();
        return error != 0 && !readerHasGone(stdout, error) ? writeError(face, error) : 0;
    }

    keepRunningWhenOutputCloses();
    if (face.stopsWhenAsked) stopOnInterrupt();
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    RunControl control;
    TerminalReporter reporter(face, control, out, isInteractiveTerminal(stdout), args.quiet);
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
    // Nobody reading any more is no fault of the job's; any other lost
    // output is (a full disk under >log).
    int error = out.error();
    if (error != 0 && !readerHasGone(stdout, error)) {
        writeError(face, error);
        return control.exitCode() != 0 ? control.exitCode() : 1;
    }
    return control.exitCode();
}
