#include "Fakes.h"
#include "camera/VideoCaptureCamera.h"
#include "platform/Clocks.h"
#include "platform/Files.h"
#include "platform/HighGuiDisplay.h"
#include "platform/StopSignals.h"
#include "web/WebView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <tuple>

TEST(Platform, AdaptersReadMillisecondsWaitForKeysAndFindFreeSpace) {
    using namespace std::chrono;
    const auto system = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(static_cast<double>(millis()), static_cast<double>(system), 100.0);

    CapturedStream err;
    HighGuiDisplay headless(err.file, true);
    headless.show("frame", movingDotImage(1));
    const auto start = steady_clock::now();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(headless.pollKey(3), -1);
    EXPECT_GE(steady_clock::now() - start, milliseconds(30)) << "the loop must not spin";
    EXPECT_EQ(err.text(), "") << "headless is the user's choice, not a notice";
    // A snapshot folder not made yet is judged by the file system it will be on.
    EXPECT_GT(freeBytesFor("not/yet/made"), 0);
}

// Every stop signal asks for an orderly end; SIGTERM and SIGHUP go on doing
// so however often they come (a closed terminal sends SIGHUP twice), while
// the Ctrl-C handler steps aside, so that a second Ctrl-C ends at once.
// (That they interrupt a wait for a character is checked end to end.)
TEST(Platform, StopSignalsAskForAnOrderlyEndAndOnlyCtrlCStepsAside) {
    installStopSignals();
    for (const int signal : {SIGTERM, SIGHUP, SIGTERM, SIGHUP, SIGINT}) {
        std::raise(signal);  // ends the test at once if the handler were missing
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        EXPECT_TRUE(stopRequested == 1 && (action.sa_handler == SIG_DFL) == (signal == SIGINT)) << signal;
        stopRequested = 0;
    }
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

// What the tool prints or serves of a source has no password in it; the web
// view answers only to names of its own address (against DNS rebinding).
TEST(Platform, SourcesLoseTheirPasswordsAndTheWebViewItsStrangers) {
    for (const auto& [source, shown] : std::vector<std::pair<std::string, std::string>>{
             {"rtsp://admin:secret@cam.lan:554/live?user=a@b", "rtsp://cam.lan:554/live?user=a@b"},
             {"http://user:p@ss@10.0.0.9/video", "http://10.0.0.9/video"},
             {"open http://u:x@h/a failed; tried https://v@k", "open http://h/a failed; tried https://k"},
             {"/dev/v4l/by-id/usb-cam@1", "/dev/v4l/by-id/usb-cam@1"},
             {"1", "1"}})
        EXPECT_EQ(withoutUserInfo(source), shown);
    const std::vector<std::string> lan{"Sky.lan"};
    for (const auto& [host, loopback, allowed, answered] :
         std::vector<std::tuple<std::string, bool, std::vector<std::string>, bool>>{
             {"localhost:8080", true, {}, true},
             {"127.0.0.5", true, {}, true},
             {"[::1]:80", true, {}, true},
             {"cam.localhost", true, {}, true},
             {"", true, {}, true},
             {"attacker.example:8080", true, {}, false},
             {"localhost.attacker.example", true, {}, false},
             {"192.168.1.4", true, {}, false},
             {"SKY.lan:8080", true, lan, true},
             {"attacker.example", false, {}, true},
             {"attacker.example", false, lan, false},
             {"192.168.1.4:8080", false, lan, true}})
        EXPECT_EQ(hostAllowed(host, loopback, allowed), answered) << host << ' ' << loopback;
    EXPECT_EQ(webAddress("::1", 8080), "http://[::1]:8080/");
    EXPECT_EQ(webAddress("0.0.0.0", 80), "http://0.0.0.0:80/");
}
