// Ending a helper process: a helper ends by itself once its socket is closed, within the grace
// it is given, even when a signal had stopped it (SIGSTOP): it is continued, so it neither sits
// out the whole grace nor is killed at its end.

#include "platform/helper_process.h"

#include <signal.h>
#include <sys/wait.h>

#include "support/test_support.h"

namespace {

TEST(HelperProcessTest, AHelperEndsByItselfWithinTheGraceRunningOrStopped) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "running");
        HelperProcess helper;
        int error = 0;
        // It reads its socket to the end, then ends.
        ASSERT_TRUE(helper.start("/bin/sh", {"-c", "cat <&3 >/dev/null"}, error)) << error;
        if (stopped) {
            ASSERT_EQ(::kill(helper.pid(), SIGSTOP), 0);
            // Until it is seen stopped (its state is left to be waited for again).
            siginfo_t info{};
            ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(helper.pid()), &info, WSTOPPED | WNOWAIT),
                      0);
        }
        // A grace far longer than it needs: killed at its end, the helper did not end by itself.
        const int status = helper.stop(30 * 1000);
        EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    }
}

}  // namespace
