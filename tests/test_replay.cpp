#include "Fakes.h"
#include "camera/ControlledCamera.h"
#include "camera/PooledDecoding.h"
#include "camera/VideoCaptureCamera.h"
#include "cvio.h"
#include "input/openInput.h"
#include "platform/MjpegVideo.h"
#include "platform/V4l2Controls.h"
#include "trail/TrailLoop.h"
#include "views/StatusPrinter.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

// Workers finish out of order (earlier images take longer); the loop still
// gets them in order, and never more than a few ahead are held.
TEST(Replay, DecodedImagesArriveInOrder) {
    std::atomic<int> decoded{0};
    RecordedInput input(
        [&decoded](int64_t i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(12 - i % 4 * 3));
            return ++decoded, RecordedInput::Item{cv::Mat(1, 1, CV_8UC1, cv::Scalar::all(double(i))), 100 * i,
                                                  "", i == 12};
        },
        12, 3, stderr);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_LT(decoded.load(), 12) << "only a few images are decoded ahead of the reader";
    Frame frame;
    for (int i = 0; i <= 12; ++i) {
        input.read(frame);
        EXPECT_EQ(frame.image.empty() ? -1 : frame.image.at<uchar>(0), i < 12 ? i : -1);
        EXPECT_TRUE(frame.image.empty() || frame.millis == 100 * i) << "each image carries its own time";
    }
}

// A folder as people keep them: mixed-case extensions, numbers that sort
// naturally, a broken file and an image of another size. Image i lights one
// pixel of its own. Every image lands in a snapshot: start-up's three reads
// make the first trail, which s4 (another size) ends; s4 alone is the
// second, s5 to s20 the third, written at the end.
TEST(Replay, FolderReplaysInNameOrderAndEveryImageLandsInASnapshot) {
    TempWorkingDir dir;
    std::filesystem::create_directory("night");
    const char* const extensions[] = {".jpg", ".JPEG", ".Jpg", ".png", ".PNG", ".tif", ".TIFF", ".bmp"};
    std::vector<std::string> files;
    for (int i = 1; i <= 20; ++i) {
        files.push_back("night/s" + std::to_string(i) + extensions[i <= 3 ? i - 1 : 3 + i % 5]);
        cv::Mat image(i == 4 ? 60 : 48, i == 4 ? 80 : 64, CV_8UC3, cv::Scalar::all(0));
        image.at<cv::Vec3b>(i, 2 * i) = cv::Vec3b(200, 100, 50);
        cv::imwrite(files.back(), image);
    }
    std::ofstream(files[7], std::ios::trunc) << "not an image";
    std::ofstream("night/notes.txt") << "ignored";
    const cv::Mat startTrail =
        cv::max(cv::max(cv::imread(files[0]), cv::imread(files[1])), cv::imread(files[2]));
    const cv::Mat sizeChange = cv::imread(files[3]);
    const int startGrowth = static_cast<int>(cv::sum(startTrail - cv::imread(files[0]))[0]);

    CapturedStream out, err;
    auto input = openRecordedInput("night", 10, 3, err.file);
    ASSERT_TRUE(input) << input.reason();
    SimulatedClock processorClock;
    ScriptedDisplay display;
    MemorySnapshots snapshots;
    StatusPrinter printer(out.file, err.file);
    CaptureState capture(**input, processorClock, out.file);
    CaptureSource source(capture);
    TrailLoop loop({display, snapshots, stdin}, {false, true, 0}, {&printer, &snapshots});
    EXPECT_EQ(loop.run(source), 0);

    // Ticks at 0.3 s and 1.3 s of the recording.
    const std::string changed = "camera image changed size from ";
    EXPECT_EQ(
        out.lines(),
        (std::vector<std::string>{
            "setup", "setup done", "captured",
            cv::format("freq=2  frameCounter=2  diff=%d  trackCounter=0  save=0  saveTimeout=0", startGrowth),
            "img 0", changed + "64x48 to 80x60, starting a new trail", "img 1",
            changed + "80x60 to 64x48, starting a new trail",
            "freq=7  frameCounter=7  diff=1400  trackCounter=2  save=0  saveTimeout=0", "img 2",
            "closing app"}));
    EXPECT_EQ(err.text(), "cannot decode " + files[7] + ": skipped\n");
    cv::Mat trail(48, 64, CV_8UC3, cv::Scalar::all(0));
    for (int i = 5; i <= 20; ++i)
        trail.at<cv::Vec3b>(i, 2 * i) = i == 8 ? cv::Vec3b() : cv::Vec3b(200, 100, 50);
    ASSERT_EQ(snapshots.made.size(), 3u);
    EXPECT_TRUE(samePixels(snapshots.made[0].trail, startTrail));
    EXPECT_TRUE(samePixels(snapshots.made[1].trail, sizeChange));
    EXPECT_TRUE(samePixels(snapshots.made[2].trail, trail));
    EXPECT_EQ(snapshots.made[2].reason, SnapshotReason::endOfInput);
}

namespace {

// A Motion-JPEG camera: it hands over JPEG bytes, 100 ms apart, of a busy
// scene (one bad image among them when asked), then nothing.
struct CompressedCamera : SyntheticCamera {
    int badAt = -1;
    bool deliverCompressed() override { return true; }
    void read(Frame& frame) override {
        SyntheticCamera::read(frame);
        if (frame.image.empty()) return;
        std::vector<uchar> bytes;
        cv::imencode(".jpg", frame.image, bytes);
        if (reads == badAt) bytes.assign(100, 0x55);  // no JPEG at all
        frame.image = cv::Mat(bytes, true).reshape(1, 1);
    }
};

// Image i as a serial decoder sees it.
cv::Mat sent(const SyntheticCamera& camera, int i) {
    std::vector<uchar> bytes;
    cv::imencode(".jpg", camera.scene(i), bytes);
    return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

cv::Mat busyScene(int i) {
    cv::Mat image(120, 160, CV_8UC3);
    cv::RNG(i).fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

}  // namespace

// Decoded on two threads, the images reach the reader in order, equal to a
// serial decode byte for byte, each with the time it was read (so a run on
// them prints and writes what a serial run does); at most
// threads + 2 are read ahead of the reader; a bad one is skipped, said once.
TEST(LiveDecoding, PooledImagesArriveInOrderEqualToASerialDecode) {
    CompressedCamera camera;
    camera.scene = busyScene;
    camera.budget = 30;
    camera.step = 100;
    camera.badAt = 7;
    CapturedStream err;
    PooledDecoding pooled(camera, 2, err.file);
    pooled.configure({{160, 120}, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(camera.reads, 2 + 2) << "read ahead of the reader";
    Frame frame;
    for (int i = 0; i < 29; ++i) {
        pooled.read(frame);
        ASSERT_FALSE(frame.image.empty()) << i;
        EXPECT_TRUE(samePixels(frame.image, sent(camera, i < 6 ? i + 1 : i + 2))) << i;
        EXPECT_EQ(frame.millis, 100 * (i < 6 ? i : i + 1)) << i;
        std::vector<uchar> bytes;  // the camera's own, kept for clips and the timelapse
        cv::imencode(".jpg", camera.scene(i < 6 ? i + 1 : i + 2), bytes);
        ASSERT_TRUE(frame.jpeg) << i;
        EXPECT_TRUE(*frame.jpeg == bytes) << i;
    }
    pooled.read(frame);
    EXPECT_TRUE(frame.image.empty());
    EXPECT_EQ(err.text(), "the camera sent images that do not decode: skipped\n");
}

// Controls are set, in order, right after the size and rate, and again after
// a reconnect; one the camera refuses is said once for its reason.
TEST(CameraControls, SetAfterTheSizeAndRateAndAgainAfterAReconnect) {
    std::vector<std::string> log;
    struct LoggingCamera : SyntheticCamera {
        std::vector<std::string>* log = nullptr;
        void configure(const CameraMode& mode) override {
            SyntheticCamera::configure(mode);
            log->push_back(cv::format("size %dx%d", mode.size.width, mode.size.height));
        }
        bool reopen() override {
            return SyntheticCamera::reopen(), configure(asked), true;
        }  // as a real one does
    } camera;
    camera.log = &log;
    CapturedStream err;
    ControlledCamera controlled(
        camera, {{"auto_exposure", 1}, {"exposure_time_absolute", 100}, {"gain", 3}, {"brightness", -5}},
        [&log](const std::string& name, int64_t value) -> Result<> {
            log.push_back(name + "=" + std::to_string(value));
            if (name == "gain") return Failure{"Permission denied"};
            return {};
        },
        err.file);
    controlled.configure({{640, 480}, 0});
    EXPECT_TRUE(controlled.reopen());
    const std::vector<std::string> once{"size 640x480", "auto_exposure=1", "exposure_time_absolute=100",
                                        "gain=3", "brightness=-5"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(log, twice);
    EXPECT_EQ(err.text(), "camera control gain=3 not set: Permission denied\n");
    // What it works with, read back: the exposure only when it is not automatic.
    std::map<std::string, int64_t> device{{"auto_exposure", 1}, {"exposure_time_absolute", 250}, {"gain", 7}};
    const ControlledCamera told(camera, {}, nullptr, err.file, [&device](const std::string& name) {
        return device.count(name) ? std::optional<int64_t>(device[name]) : std::nullopt;
    });
    EXPECT_TRUE(told.exposureSeconds() == 0.025 && told.gain() == 7.0);
    device["auto_exposure"] = 3;
    EXPECT_FALSE(told.exposureSeconds());
    for (const auto& [label, name] : std::vector<std::pair<std::string, std::string>>{
             {"White Balance, Automatic", "white_balance_automatic"},
             {"Exposure Time, Absolute", "exposure_time_absolute"},
             {"Focus (absolute)", "focus_absolute"},
             {"Brightness", "brightness"}})
        EXPECT_EQ(v4l2ControlName(label), name);
    EXPECT_EQ(v4l2DevicePath("1"), "/dev/video1");
    EXPECT_EQ(v4l2DevicePath("/dev/v4l/by-id/cam"), "/dev/v4l/by-id/cam");
    EXPECT_EQ(v4l2DevicePath("rtsp://cam/live"), "");
}

// What the tool prints or serves of a source has no password in it.
TEST(CameraNames, SourcesLoseTheirPasswords) {
    for (const auto& [source, shown] : std::vector<std::pair<std::string, std::string>>{
             {"rtsp://admin:secret@cam.lan:554/live?user=a@b", "rtsp://cam.lan:554/live?user=a@b"},
             {"http://user:p@ss@10.0.0.9/video", "http://10.0.0.9/video"},
             {"open http://u:x@h/a failed; tried https://v@k", "open http://h/a failed; tried https://k"},
             {"/dev/v4l/by-id/usb-cam@1", "/dev/v4l/by-id/usb-cam@1"},
             {"1", "1"}})
        EXPECT_EQ(withoutUserInfo(source), shown);
}

// A Motion-JPEG video replayed: each image carries the JPEG the video stores
// for it, byte for byte, as OpenCV decodes them; another codec carries none.
TEST(Replay, AMotionJpegVideosImagesCarryTheirStoredBytes) {
    TempWorkingDir dir;
    std::vector<std::vector<uchar>> stored;
    {
        MjpegVideo video;
        ASSERT_TRUE(video.open("sky.avi", {160, 120}, 10));
        for (int i = 0; i < 12; ++i) {
            stored.emplace_back();
            cv::imencode(".jpg", busyScene(i), stored.back(), {cv::IMWRITE_JPEG_QUALITY, 60 + i});
            ASSERT_TRUE(video.add(stored.back()));
        }
        ASSERT_TRUE(video.close());
    }
    {
        cv::VideoWriter lossless("lossless.avi", cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'),
                                 10, {160, 120});
        ASSERT_TRUE(lossless.isOpened());
        for (int i = 0; i < 3; ++i)
            lossless.write(busyScene(i));
    }
    CapturedStream err;
    for (const auto& [name, images, jpegs] : {std::tuple{"sky.avi", 12, true}, {"lossless.avi", 3, false}}) {
        auto input = openRecordedInput(name, 10, 2, err.file, int64_t{0});
        ASSERT_TRUE(input) << input.reason();
        Frame frame;
        for (int i = 0; i < images; ++i) {
            (*input)->read(frame);
            ASSERT_FALSE(frame.image.empty()) << name << " " << i;
            EXPECT_EQ(frame.millis, 100 * i) << name << " " << i;
            EXPECT_EQ(frame.jpeg != nullptr, jpegs) << name << " " << i;
            EXPECT_TRUE(!frame.jpeg || *frame.jpeg == stored[static_cast<size_t>(i)]) << i;
        }
        (*input)->read(frame);
        EXPECT_TRUE(frame.image.empty() && !frame.jpeg) << name;
    }
    EXPECT_EQ(err.text(), "");
}
