#pragma once

#include "core/Camera.h"

#include <opencv2/videoio.hpp>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

// A camera read through OpenCV's video capture: a device index ("1"), a
// device path or anything else OpenCV opens by name, such as a stream URL.
class VideoCaptureCamera : public Camera {
public:
    // stop (may be null) is watched while a device is being opened; what
    // OpenCV says while opening goes to err without passwords.
    VideoCaptureCamera(cv::VideoCapture& capture, std::string device, const volatile std::sig_atomic_t* stop,
                       FILE* err)
        : capture_(capture), device_(std::move(device)), stop_(stop), err_(err) {}
    // False when it did not open, or a stop was asked for while it was opening.
    bool open();
    bool isOpened() const override;
    void configure(const CameraMode& mode) override;
    CameraMode reported() const override;
    // Stamps each image with the wall clock (millis()) as it is read.
    void read(Frame& frame) override;
    // Only a V4L2 camera that sends Motion-JPEG can hand its images over
    // undecoded (CAP_PROP_CONVERT_RGB off).
    bool deliverCompressed() override;
    void release() override;
    // Opens the device again, silently, and repeats what was asked of it before.
    bool reopen() override;
    // An open that a stop cut short may still be running, inside OpenCV;
    // the process must then end without waiting for it.
    bool openAbandoned() const { return abandoned_; }

private:
    bool openWatched(bool tellMessages);

    cv::VideoCapture& capture_;
    std::string device_;
    const volatile std::sig_atomic_t* stop_;
    FILE* err_;
    std::optional<CameraMode> asked_;
    bool abandoned_ = false;
};

// The text with the user name and password taken out of every URL in it
// ("rtsp://admin:secret@cam/live" becomes "rtsp://cam/live").
std::string withoutUserInfo(const std::string& text);
