// The life of a run: the job starts once, after activation and the start
// timer; the exit status tells whether it finished.
#include <gtest/gtest.h>

#include "jobframe/program.h"
#include "jobframe/run_control.h"

TEST(RunControl, FinishedRun) {
    RunControl rc;
    EXPECT_FALSE(rc.startTimerFired()) << "no start before the first activation";
    EXPECT_TRUE(rc.activated());
    EXPECT_EQ(rc.state(), RunState::Armed);
    EXPECT_FALSE(rc.activated()) << "activation arms the start timer only once";
    EXPECT_TRUE(rc.startTimerFired());
    EXPECT_EQ(rc.state(), RunState::Running);
    EXPECT_FALSE(rc.startTimerFired());
    EXPECT_FALSE(rc.closeRequested()) << "a running job cannot be closed midway";
    // The finish has to be noted before the return: a return without it leaves the run Failed, as
    // the next test shows.
    rc.jobFinished();
    rc.jobReturned();
    EXPECT_EQ(rc.state(), RunState::Finished);
    EXPECT_TRUE(rc.closeRequested());
    EXPECT_EQ(rc.state(), RunState::Closed);
    EXPECT_EQ(rc.exitCode(), 0);
}

// A job that returns without jobFinished() has failed, and neither a new activation nor another
// timer tick may start it again.
TEST(RunControl, FailedRunIsNeverRestartedAndExitsOne) {
    RunControl rc;
    rc.activated();
    rc.startTimerFired();
    rc.jobReturned();
    EXPECT_EQ(rc.state(), RunState::Failed);
    EXPECT_FALSE(rc.activated());
    EXPECT_FALSE(rc.startTimerFired());
    rc.jobFinished();  // too late: the job has returned
    EXPECT_TRUE(rc.closeRequested());
    EXPECT_EQ(rc.exitCode(), 1);
}

TEST(RunControl, ClosedBeforeTheJobRanIsNotSuccess) {
    RunControl rc;
    rc.activated();
    // An armed run can be closed at once, unlike a running one, and a timer that fires afterwards
    // must not start the job.
    EXPECT_TRUE(rc.closeRequested());
    EXPECT_FALSE(rc.startTimerFired());
    EXPECT_EQ(rc.exitCode(), 1);
}

// What counts is how the last character sorts against '.', so a slash gains a stop although it is
// no letter. Empty text has no last character and stays empty.
TEST(ExceptionDisplay, AppendsAFullStopAfterLettersOnly) {
    EXPECT_EQ(exceptionDisplayText("Out of memory"), "Out of memory.");
    EXPECT_EQ(exceptionDisplayText("Done."), "Done.");
    EXPECT_EQ(exceptionDisplayText("Really!"), "Really!");  // '!' sorts before '.'
    EXPECT_EQ(exceptionDisplayText("a/"), "a/.");           // '/' sorts after '.'
    EXPECT_EQ(exceptionDisplayText(""), "");
}

TEST(ApplicationTitle, FileNameWithoutFolderAndExtensionFirstLetterKept) {
    EXPECT_EQ(applicationTitle("C:\\Games\\Zub\\Zubunpack.exe"), "Zubunpack");
    EXPECT_EQ(applicationTitle("ZUBREPACK.EXE"), "Zubrepack");
    // Either slash ends the folder part, and a small first letter is not raised; only the letters
    // after it are lowered.
    EXPECT_EQ(applicationTitle("/opt/zub/zubRePack"), "zubrepack");
    // Only the last dot starts the extension, so the earlier one stays in the title.
    EXPECT_EQ(applicationTitle("my.Tool.exe"), "my.tool");
}
