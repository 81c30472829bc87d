// A progress bar on R's console for one long job of a .Call routine, drawn
// only from the thread that entered the routine, inside the library's
// interrupt checks (zel_work::InterruptPacer calls its two hooks there), and
// only once the job has run `delay` seconds:
//
//   vx_r::ProgressBar bar(vx_r::progressDelay(progress, "VX_routine"));
//   vx_r::runInCpp([&] {
//       return vx_r::showing(bar, [&] {          // ends the bar's line
//           bar.phase("building tree");
//           if (!job.build(config, vx_r::ProgressBar::interrupted, &bar)) return false;
//           bar.phase("searching", rows);
//           bar.hook(options.pacing);            // rows finished reach it
//           return zelAllKnn(..., options, vx_r::ProgressBar::interrupted, &bar);
//       });
//   });
//
// It is written to standard error (REprintf, so sink(type = "message") and
// capture.output(type = "message") see it), one line redrawn after '\r',
// e.g.
//
//   searching     [=============>                ]  45%  3 s, about 4 s left
//
// The time left is the phase's pace so far carried to its end, shown once
// the phase has run a second and finished a hundredth of its work.
//
// It holds plain values only, so that R may jump over it.
//
// For the tests that interrupt a job at a moment it reports, and for
// nothing else: while the R option Veltharix.phase_report is
// list(file = <path>, phase = <label>, check = <n>) (read when the bar is
// made), the n-th interrupt check of that phase appends its label to the
// file as one line, then waits (a minute at most) for the SIGINT the test
// sends on reading it, and leaves it pending: a later check must find it,
// and appends "interrupted <label of the phase it finds it in>". A routine
// that reports phases but draws no bar makes one with a negative delay.
// Without the option a check costs one more test of a number.

#ifndef VELTHARIX_R_PROGRESS_H
#define VELTHARIX_R_PROGRESS_H

#include <Rinternals.h>

#include <chrono>

#include "veltharix.h"

namespace vx_r {

class ProgressBar {
public:
    explicit ProgressBar(double delaySeconds);

    // The work shown from now on; total 0 when it is not counted.
    void phase(const char *label, long long total = 0);
    // Makes the pacing report the work finished to this bar.
    void hook(ZELinterruptPacing &pacing);

    // ZELinterruptPacing::progress, with the bar as its data.
    static void report(void *bar, long long done, long long total);
    // The interrupt callback, with the bar as its data: draws the bar when
    // it is due (and reports the phase, see above), then asks R
    // (vx_r::userInterrupted).
    static bool interrupted(void *bar);

    // Ends the bar's line if the bar is shown (or the job ran past the
    // delay): at 100% first when the job completed. Nothing otherwise.
    void finish(bool completed);

private:
    using Clock = std::chrono::steady_clock;

    void drawIfDue(bool force);
    // The test hook's part of a check (see above): true when it waited.
    bool reportPhase();
    void appendToReport(const char *prefix) const;
    double elapsed(Clock::time_point now) const;

    double delay_;
    Clock::time_point start_;
    Clock::time_point phaseStart_;
    Clock::time_point lastDraw_;
    const char *label_ = "";
    long long done_ = 0;
    long long total_ = 0;
    bool shown_ = false;
    bool changed_ = true;
    int drawnPercent_ = -1;
    char reportFile_[1024] = "";
    char reportPhase_[64] = "";
    int reportAt_ = 0;
    int phaseChecks_ = 0;
};

// The seconds before the bar shows, from a routine's `progress` argument
// (a number; negative: never); anything else refused, named after routine.
double progressDelay(SEXP progress, const char *routine);

// Runs work (true when it completed, false when interrupted) and ends the
// bar's line, at 100% when it completed; also when work throws.
template <class Work>
bool showing(ProgressBar &bar, Work &&work) {
    bool completed = false;
    try {
        completed = work();
    } catch (...) {
        bar.finish(false);
        throw;
    }
    bar.finish(completed);
    return completed;
}

}  // namespace vx_r

#endif
