/*
 * Times a job and redraws one console line as it advances. The library's progress hook merely
 * stores counts in the bar, and the interrupt callback later draws from them, so drawing is paced
 * by the checks. Console writes go through R_ToplevelExec, which keeps an R error from jumping
 * over C++ frames. The label, counts and phase start are replaced by phase(), while the delay and
 * the time shown run from construction.
 */
#include "r/progress.h"

#include <R.h>
#include <R_ext/GraphicsEngine.h>  // R_interrupts_pending, which R's SIGINT handler sets
#include <R_ext/Print.h>
#include <Rinternals.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "r/boundary.h"
#include "r/interrupt.h"

namespace vx_r {

namespace {

const int kBarWidth = 30;

struct Line {
    char text[160];
};

// Flushed because the line has no newline of its own while the bar is being redrawn.
void writeLine(void *line) {
    REprintf("%s", static_cast<Line *>(line)->text);
    R_FlushConsole();
}

// The seconds the phase still needs at the pace it has kept, or a negative
// number while that pace says too little (under a second, or under 1 % of
// the work done).
double secondsLeft(double phaseSeconds, long long done, long long total) {
    // The 1 % test also turns away done = 0, which would divide by zero below.
    if (total <= 0 || done >= total || phaseSeconds < 1.0 || 100.0 * static_cast<double>(done) < total) return -1;
    // For example, 25 of 100 done in 10 s gives 10 * 75 / 25 = 30 s.
    return phaseSeconds * static_cast<double>(total - done) / static_cast<double>(done);
}

}  // namespace

double progressDelay(SEXP progress, const char *routine) {
    // An integer NA becomes a real NA in Rf_asReal, so the NaN test refuses it too.
    if ((TYPEOF(progress) != REALSXP && TYPEOF(progress) != INTSXP) || XLENGTH(progress) != 1 ||
        std::isnan(Rf_asReal(progress)))
        refuse("%s: progress must be a single number (seconds before the bar shows; negative: never)", routine);
    return Rf_asReal(progress);
}

ProgressBar::ProgressBar(double delaySeconds)
    : delay_(delaySeconds), start_(Clock::now()), phaseStart_(start_), lastDraw_(start_) {
    SEXP report = Rf_GetOption1(Rf_install("Veltharix.phase_report"));
    // Any malformed option returns early with reportAt_ still 0, which keeps the test hook off.
    if (TYPEOF(report) != VECSXP || XLENGTH(report) != 3) return;
    SEXP file = VECTOR_ELT(report, 0);
    SEXP phase = VECTOR_ELT(report, 1);
    SEXP check = VECTOR_ELT(report, 2);
    auto oneString = [](SEXP s) { return TYPEOF(s) == STRSXP && XLENGTH(s) == 1 && STRING_ELT(s, 0) != NA_STRING; };
    if (!oneString(file) || !oneString(phase) || (TYPEOF(check) != INTSXP && TYPEOF(check) != REALSXP) ||
        XLENGTH(check) != 1 || !(Rf_asInteger(check) >= 1))
        return;
    // Both strings are copied into the bar's own arrays, cut to fit, so nothing here depends on R
    // keeping the option's value alive.
    std::snprintf(reportFile_, sizeof reportFile_, "%s", R_ExpandFileName(CHAR(STRING_ELT(file, 0))));
    std::snprintf(reportPhase_, sizeof reportPhase_, "%s", CHAR(STRING_ELT(phase, 0)));
    reportAt_ = Rf_asInteger(check);
}

// The label is kept as a pointer, so its text must outlive the bar's use of it; string literals
// do.
void ProgressBar::phase(const char *label, long long total) {
    label_ = label;
    phaseStart_ = Clock::now();
    done_ = 0;
    total_ = total;
    changed_ = true;
    phaseChecks_ = 0;
}

void ProgressBar::hook(ZELinterruptPacing &pacing) {
    pacing.progress = report;
    pacing.progressData = this;
}

void ProgressBar::report(void *bar, long long done, long long total) {
    ProgressBar &self = *static_cast<ProgressBar *>(bar);
    self.done_ = done;
    self.total_ = total;
}

bool ProgressBar::interrupted(void *bar) {
    ProgressBar &self = *static_cast<ProgressBar *>(bar);
    // Returns before R is asked, since asking would consume the interrupt that a later check has
    // to find.
    if (self.reportAt_ > 0 && self.reportPhase()) return false;
    self.drawIfDue(false);
    const bool stop = userInterrupted(nullptr);
    if (stop && self.reportAt_ > 0) self.appendToReport("interrupted ");
    return stop;
}

bool ProgressBar::reportPhase() {
    // The label is compared first, so other phases' checks are not counted. With reportAt_ = 3 the
    // third check fires, and the fourth no longer matches.
    if (std::strcmp(label_, reportPhase_) != 0 || ++phaseChecks_ != reportAt_) return false;
    appendToReport("");
    // The flag R's SIGINT handler sets; read, never cleared, here.
    const volatile int *pending = &R_interrupts_pending;
    const Clock::time_point giveUp = Clock::now() + std::chrono::minutes(1);
    while (*pending == 0 && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void ProgressBar::appendToReport(const char *prefix) const {
    // Opened and closed for each line, so that a test polling the file sees it at once.
    if (std::FILE *to = std::fopen(reportFile_, "a")) {
        std::fprintf(to, "%s%s\n", prefix, label_);
        std::fclose(to);
    }
}

void ProgressBar::finish(bool completed) {
    if (delay_ < 0) return;
    // A job that outran the delay between checks still gets its final line, though no bar was
    // shown before.
    if (!shown_ && elapsed(Clock::now()) < delay_) return;
    if (completed) {
        done_ = total_;
        drawIfDue(true);
    }
    if (shown_) {
        Line line;
        std::snprintf(line.text, sizeof line.text, "\n");
        R_ToplevelExec(writeLine, &line);
    }
    shown_ = false;
}

double ProgressBar::elapsed(Clock::time_point now) const {
    return std::chrono::duration<double>(now - start_).count();
}

// Redrawn when what it shows changes (the phase, the percentage) and once
// a second for the time, never more often than that needs: a draw is a
// console write, and the checks come every few milliseconds.
void ProgressBar::drawIfDue(bool force) {
    if (delay_ < 0) return;
    const Clock::time_point now = Clock::now();
    const double seconds = elapsed(now);
    if (!force && seconds < delay_) return;
    const int percent = total_ > 0 ? static_cast<int>(100.0 * static_cast<double>(done_) / static_cast<double>(total_))
                                   : -1;
    // An unforced redraw is skipped only if phase, percentage and the last second all give no
    // reason for one.
    if (!force && shown_ && !changed_ && percent == drawnPercent_ && now - lastDraw_ < std::chrono::seconds(1))
        return;
    Line line;
    char bar[kBarWidth + 1];
    if (percent >= 0) {
        // At 45 %, 45 * 30 / 100 = 13 cells are '=' and the next is '>'; at 100 % all 30 are '='
        // and no '>' is drawn.
        const int filled = percent * kBarWidth / 100;
        for (int i = 0; i < kBarWidth; i++) bar[i] = i < filled ? '=' : (i == filled ? '>' : ' ');
        bar[kBarWidth] = '\0';
        const double left = secondsLeft(std::chrono::duration<double>(now - phaseStart_).count(), done_, total_);
        char remaining[48] = "";
        if (left >= 0) std::snprintf(remaining, sizeof remaining, ", about %.0f s left", std::ceil(left));
        // The padding to 24 columns blanks the end of a longer text left by the previous draw.
        std::snprintf(line.text, sizeof line.text, "\r%-13s [%s] %3d%%  %.0f s%-24s", label_, bar, percent, seconds,
                      remaining);
    } else {
        // With no total, blanks as wide as the bar and percentage overwrite those of an earlier
        // phase and keep the seconds in the same column.
        std::snprintf(line.text, sizeof line.text, "\r%-13s  %*s        %.0f s  ", label_, kBarWidth, "", seconds);
    }
    R_ToplevelExec(writeLine, &line);
    shown_ = true;
    changed_ = false;
    drawnPercent_ = percent;
    lastDraw_ = now;
}

}  // namespace vx_r
