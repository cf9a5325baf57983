#include "Fakes.h"
#include "camera/VideoCaptureCamera.h"
#include "cli/CommandLine.h"
#include "core/Json.h"
#include "mqtt/MqttPublisher.h"
#include "platform/Clocks.h"
#include "platform/Files.h"
#include "platform/HighGuiDisplay.h"
#include "platform/StopSignals.h"
#include "snapshots/SnapshotFolder.h"
#include "web/WebView.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>
#include <tuple>

namespace {

// Parses a command line given as one string of space-separated words; also
// returns what it printed.
std::pair<CommandLine, std::string> parse(const std::string& line) {
    std::istringstream words("trailcam " + line);
    const std::vector<std::string> args{std::istream_iterator<std::string>(words), {}};
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    CapturedStream printed;  // a braced list is evaluated in order: parse first, then read
    return {parseCommandLine(static_cast<int>(argv.size()), argv.data(), printed.file, printed.file),
            printed.text()};
}

// Every setting in one line: flags as 0/1, the rest as given.
std::string summary(const Settings& s) {
    std::ostringstream o;
    const SourceSettings& in = s.source;
    const ViewSettings& v = s.views;
    o << in.device << ' ' << in.size << ' ' << in.fps << ' ' << s.snapshots.folder << ' ' << s.record.base
      << ' ' << s.loop.reconnectSeconds << ' ' << s.snapshots.minFreeMb << ' ' << v.liveFolder << '|'
      << in.input << ' ' << in.inputFps << ' ' << in.threads << ' ' << s.web.host << ':' << s.web.port << ' '
      << (s.web.allowedHosts.empty() ? "" : s.web.allowedHosts.back() + ' ') << s.listDevices << in.demo
      << v.headless << s.record.enabled << s.snapshots.panorama << s.loop.saveOnExit << v.show;
    return o.str();
}

}  // namespace

TEST(CommandLine, ReadsEachOptionAndRefusesMalformedValues) {
    for (const auto& [line, expected] : std::vector<std::pair<std::string, std::string>>{
             {"", "1 [640 x 480] 0 img 7 0 0 | 30 0 :0 0000000"},
             {"-d 0 -s 1280x720 --fps 7.5 -o night --record-to rec/a --save-on-exit --reconnect 5 --live www",
              "0 [1280 x 720] 7.5 night rec/a 5 0 www| 30 0 :0 0000010"},
             {"--device /dev/v4l/by-id/usb-cam --list-devices --headless --record --fps .5",
              "/dev/v4l/by-id/usb-cam [640 x 480] 0.5 img 7 0 0 | 30 0 :0 1011000"},
             {"--min-free 100 -i f/%05d.jpg --input-fps 2 --show --threads 3 --http 8080 --demo --panorama",
              "1 [640 x 480] 0 img 7 0 100 |f/%05d.jpg 2 3 127.0.0.1:8080 0100101"},
             {"--http [::1]:0 --http-host a --http-host sky.lan",
              "1 [640 x 480] 0 img 7 0 0 | 30 0 ::1:0 sky.lan 0000000"}}) {
        const auto [parsed, printed] = parse(line);
        EXPECT_FALSE(parsed.exitStatus) << line << ": " << printed;
        EXPECT_EQ(summary(parsed.settings), expected) << line;
    }
    for (const char* line : {"--size 640",
                             "--size 0x480",
                             "--size 640x480x3",
                             "--device=",
                             "--fps fast",
                             "--fps 0",
                             "--reconnect -1",
                             "--bogus",
                             "--output=",
                             "extra",
                             "--http 70000",
                             "--http a:b",
                             "--input=",
                             "--live=",
                             "--record-to=",
                             "--record --input a",
                             "--record --http 1",
                             "--record --live d",
                             "--record --panorama",
                             "--demo --device 0",
                             "--show",
                             "--http-host a",
                             "--input-start 2026-12-07T22:00:00Z",
                             "--input a --input-start 2026-02-30T00:00:00Z",
                             "--clip-before 2",
                             "--record --clips c",
                             "--control brightness",
                             "--control Brightness=1",
                             "--auto-exposure maybe",
                             "--gain 3 --demo",
                             "--input x --exposure 5",
                             "--exposure 5 --auto-exposure on",
                             "--demo --list-controls",
                             "--mqtt ftp://h",
                             "--station roof",
                             "--keep-days 0",
                             "--max-disk 20GB",
                             "--record --mqtt mqtt://h",
                             "--timelapse sometimes",
                             "--keogram-every 5"}) {
        const auto [parsed, printed] = parse(line);
        EXPECT_EQ(parsed.exitStatus, 2) << line;
        EXPECT_EQ(printed.rfind("trailcam: ", 0), 0u) << printed;
        EXPECT_EQ(printed.substr(printed.find('\n')), "\nTry 'trailcam --help' for more information.\n");
    }
    // A long value is refused like any malformed one, without a regular
    // expression's recursion running out of stack; a folder is no password file.
    const std::string longValue(100000, '1');
    for (const std::string& line : std::vector<std::string>{
             "--mqtt mqtt://" + longValue, "--http " + longValue, "--fps " + longValue, "--size " + longValue,
             "--control a=" + longValue, "--max-disk " + longValue,
             "--mqtt mqtt://h --mqtt-password-file /tmp", "--clip-max 5"})
        EXPECT_EQ(parse(line).first.exitStatus, 2) << line.substr(0, 40);
    EXPECT_EQ(parse("--clips c --clip-max 2.5").first.settings.clips.maxSeconds, 2.5);
    const Settings knowWhen =
        parse(
            "--input v --input-start 2026-12-07T22:00:00.250Z --metadata --time-map --clips c "
            "--clip-before 1.5 --clip-after 7 --event-diff 900 --clip-memory 8")
            .first.settings;
    const ClipSettings& c = knowWhen.clips;
    using Controls = std::vector<std::pair<std::string, int64_t>>;
    EXPECT_EQ(parse("--exposure 100 --gain 3 --control brightness=-5 --control white_balance_automatic=0")
                  .first.settings.source.controls,
              (Controls{{"auto_exposure", 1},
                        {"exposure_time_absolute", 100},
                        {"gain", 3},
                        {"brightness", -5},
                        {"white_balance_automatic", 0}}));
    EXPECT_EQ(parse("--auto-exposure on").first.settings.source.controls, (Controls{{"auto_exposure", 3}}));
    const Settings station =
        parse("--keep-days 30 --max-disk 2G --mqtt mqtts://[::1] --station roof").first.settings;
    const MqttSettings& mqtt = station.mqtt;
    EXPECT_TRUE(station.retention.keepDays == 30.0 && station.retention.maxBytes == int64_t{2} << 30 &&
                mqtt.host == "::1" && mqtt.port == 8883 && mqtt.tls && mqtt.givenStation == "roof");
    const Settings plain = parse("").first.settings;
    EXPECT_TRUE(plain.mqtt.host.empty() && !plain.retention.keepDays && !plain.retention.maxBytes &&
                plain.clips.folder.empty() && !plain.products.keogram && plain.products.timelapse.empty() &&
                plain.clips.eventDiff == 2000)
        << "no feature without its option";
    EXPECT_EQ(parse("--timelapse").first.settings.products.timelapseSettings.shows,
              TimelapseSettings::Shows::frame);
    EXPECT_EQ(parse("--timelapse both").first.settings.products.timelapseSettings.shows,
              TimelapseSettings::Shows::both);
    EXPECT_EQ(MqttPublisher::stationName("roof/cam #2"), "roof_cam__2");
    // Two stations whose names read the same in topics are two clients.
    EXPECT_NE(MqttPublisher::clientId("roof_cam__2", "roof/cam #2"),
              MqttPublisher::clientId("roof_cam__2", "roof cam  2"));
    EXPECT_EQ(MqttPublisher::clientId("roof", "roof").rfind("trailcam-roof-", 0), 0u);
    {
        TempWorkingDir dir;
        std::ofstream("password") << "s3cret\r\nsecond line\n";
        EXPECT_EQ(MqttPublisher::passwordFrom("password"), "s3cret") << "a file saved with CRLF";
    }
    EXPECT_TRUE(knowWhen.source.inputStart == 1796680800250 && knowWhen.snapshots.metadata &&
                knowWhen.snapshots.timeMap && c.folder == "c" && c.beforeSeconds == 1.5 &&
                c.afterSeconds == 7 && c.eventDiff == 900 && c.memoryBytes == 8 << 20);
    const auto [help, helpText] = parse("--help");
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(helpText.find("-d,--device DEV=1"), std::string::npos);
    std::istringstream helpLines(helpText);
    for (std::string line; std::getline(helpLines, line);)  // an option a line, none wrapped
        EXPECT_TRUE(line.size() <= 110 && (line.rfind("  -", 0) == 0 || line.rfind("   ", 0) != 0)) << line;
    EXPECT_EQ(parse("--version").second, "trailcam " TRAILCAM_VERSION "\n");
}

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

// The snapshot folder: one run at a time, the folder it had to make gone
// again when nothing was written in it; snapshots and what goes beside them
// written whole, or said why not; no room below the minimum.
TEST(Platform, SnapshotFolderKeepsOthersOutAndSaysWhatItCouldNotWrite) {
    TempWorkingDir dir;
    CapturedStream err;
    {
        SnapshotFolder first("night/img", 0, err.file), second("night/img", 0, err.file);
        EXPECT_TRUE(first.open());
        EXPECT_EQ(second.open().reason(), "another trailcam is using it");
    }
    EXPECT_FALSE(std::filesystem::exists("night"));
    const cv::Mat trail = movingDotImage(3, {800, 600});
    {
        SnapshotFolder folder("night/img", 0, err.file);
        ASSERT_TRUE(folder.open());
        folder.addCompanion("-small.png",
                            [](const SnapshotDue& d) { return cv::Mat(d.trail, cv::Rect(0, 0, 8, 8)); });
        struct Written : TrailListener {
            std::vector<int32_t> numbers;
            void snapshotWritten(const SnapshotDue& due) override { numbers.push_back(due.number); }
        } told;
        ListenerSet announcements({&told});
        folder.announceTo(&announcements);
        folder.snapshotDue({12, trail, SnapshotReason::exit, 0, {}, {}});
        std::filesystem::create_directory("night/img/13.jpg");  // a write that fails
        folder.snapshotDue({13, trail, SnapshotReason::countdown, 0, {}, {}});
        std::filesystem::remove("night/img/13.jpg"), std::filesystem::remove("night/img/13-small.png");
        EXPECT_EQ(told.numbers, std::vector<int32_t>{12});
        EXPECT_TRUE(folder.taken(12) && !folder.taken(13) && !folder.finalSnapshotLost());
        EXPECT_EQ(folder.newest(), 12);
    }
    std::vector<uchar> encoded;
    cv::imencode(".jpg", trail, encoded);
    std::ostringstream file;
    file << std::ifstream("night/img/12.jpg").rdbuf();
    EXPECT_EQ(file.str(), std::string(encoded.begin(), encoded.end())) << "the trail as JPEG, with defaults";
    EXPECT_EQ(cv::imread("night/img/12-small.png").size(), cv::Size(8, 8));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("night/img"), {}), 2) << "no lock file left";

    std::ofstream("blocked") << "a file where the folder should be";
    SnapshotFolder blocked("blocked/img", 0, err.file), tight(".", int64_t{1} << 60, err.file);
    blocked.snapshotDue({1, trail, SnapshotReason::endOfInput, 0, {}, {}});
    EXPECT_TRUE(blocked.finalSnapshotLost());
    EXPECT_FALSE(tight.hasRoom());
    const std::vector<std::string> said = err.lines();
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[0], "cannot write snapshot night/img/13.jpg: Is a directory");
    EXPECT_EQ(said[1], "cannot write snapshot blocked/img/1.jpg: Not a directory");
    EXPECT_TRUE(std::regex_match(
        said[2], std::regex(R"(snapshot skipped: \d+ MB free for \., less than the 1099511627776 MB asked)")))
        << said[2];
}

// With metadata, a snapshot comes with its sidecar, and its own EXIF dates
// its start in UTC, read back with exiv2.
TEST(Platform, SnapshotSidecarAndExifSayWhenTheTrailHappened) {
    TempWorkingDir dir;
    CapturedStream err;
    SnapshotFolder folder("img", 0, err.file);
    const SnapshotMetadata metadata("rtsp://cam/live", "1.2.3");
    folder.describeWith(&metadata);
    const TrailSpan span{1796681600100, 1796681905250, 9001, true, 1796681605100, 2345};
    folder.snapshotDue({7, movingDotImage(1), SnapshotReason::countdown, 0, span, {}});
    folder.snapshotDue(
        {8, movingDotImage(2), SnapshotReason::endOfInput, 0, {1796681905250, 1796681905250, 1}, {}});
    std::ostringstream sidecars;
    sidecars << std::ifstream("img/7.json").rdbuf() << std::ifstream("img/8.json").rdbuf();
    EXPECT_EQ(
        sidecars.str(),
        "{\"number\":7,\"start\":\"2026-12-07T22:13:20.100Z\",\"end\":\"2026-12-07T22:18:25.250Z\","
        "\"images\":9001,\"armed\":\"2026-12-07T22:13:25.100Z\",\"armed_diff\":2345,\"reason\":\"countdown\","
        "\"source\":\"rtsp://cam/live\",\"width\":64,\"height\":48,\"version\":\"1.2.3\"}\n"
        "{\"number\":8,\"start\":\"2026-12-07T22:18:25.250Z\",\"end\":\"2026-12-07T22:18:25.250Z\","
        "\"images\":1,\"armed\":null,\"armed_diff\":null,\"reason\":\"end of input\","
        "\"source\":\"rtsp://cam/live\",\"width\":64,\"height\":48,\"version\":\"1.2.3\"}\n");
    auto image = Exiv2::ImageFactory::open("img/7.jpg");
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    EXPECT_EQ(exif["Exif.Photo.DateTimeOriginal"].toString(), "2026:12:07 22:13:20");
    EXPECT_EQ(exif["Exif.Photo.SubSecTimeOriginal"].toString(), "100");
    EXPECT_EQ(exif["Exif.Photo.OffsetTimeOriginal"].toString(), "+00:00");
    EXPECT_NE(
        exif["Exif.Image.ImageDescription"].toString().find("9001 images from 2026-12-07T22:13:20.100Z"),
        std::string::npos);
    EXPECT_EQ(folder.list().size(), 2u) << "the sidecars are no snapshots";
    EXPECT_EQ(err.text(), "");
    // A replay of a folder named in Latin-1 ("nuit d'été"), and a quote and
    // a control character: the sidecar is still JSON, in valid UTF-8.
    const SnapshotMetadata latin1("nuit d'\xe9t\xe9/\"a\"\x01", "1.2.3");
    const std::string sidecar = latin1.sidecar({9, movingDotImage(3), SnapshotReason::exit, 0, span, {}});
    const auto parsed = parseJson(sidecar);
    ASSERT_TRUE(parsed) << sidecar;
    EXPECT_EQ((*parsed)["source"], "nuit d'\xef\xbf\xbdt\xef\xbf\xbd/\"a\"\x01");
    EXPECT_EQ(jsonString("caf\xc3\xa9 \xff\xfe"), "\"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd\"");
}
