/*
 * Captures the computer's own sound for a meeting and carries on when the default output changes.
 * start() opens the capture's session, reports the format and calls open_on(), which puts a
 * silence renderer and a loopback stream on one device. Samples go straight from the stream to
 * block_, while a loss is posted to the device worker, where lost() drops the stream and hands
 * over to follower_. Its steps are open_default_output(), the followed handler and gave_up().
 * close() ends the capture and gives the remaining objects to the caller.
 */
#include "meetings/loopback_capture.h"

#include <algorithm>
#include <optional>

#include "core/log.h"

namespace talvo {

// The stream goes before the session it was opened from. Empty members are skipped, so what a
// half-finished start left behind is released the same way.
void SystemAudioObjects::release() {
    // Each on its own; failures are ignored.
    if (silence_stream) silence_stream->stop();
    silence_stream.reset();
    silence_session.reset();
    capture_session.reset();
}

LoopbackCapture::LoopbackCapture(DeviceWorker& worker, Block block)
    : worker_(worker),
      block_(std::move(block)),
      follower_(worker, DeviceFollower::Steps{
                            [this] { return open_default_output(); },
                            [this] {
                                log("Loopback stream: following the new default output");
                                if (handlers_.followed) handlers_.followed();
                            },
                            [this](const std::string& error) { gave_up(error); },
                        }) {}

void LoopbackCapture::start(Handlers handlers) {
    handlers_ = std::move(handlers);
    active_ = true;
    std::string error;
    // A failed start leaves the sessions it had opened in objects_, where they stay until close()
    // hands them over.
    auto unavailable = [&](const std::string& why) {
        log("Loopback stream error: " + why);
        if (handlers_.unavailable) handlers_.unavailable(why, true);
    };
    // 1. The capture's own connection to the sound system.
    objects_.capture_session = platform::open_sound_session(&error);
    if (!objects_.capture_session) return unavailable(error);
    // 2. and 3. The loopback capture of the default output and its format.
    const std::optional<platform::LoopbackDevice> device =
        objects_.capture_session->default_loopback();
    if (!device) return unavailable(platform::NO_LOOPBACK_ERROR);
    format_ = CaptureFormat{true, device->rate, device->channels};
    if (handlers_.format) handlers_.format(format_);
    // 4. and 5. The silence renderer and the capture stream.
    if (error = open_on(*device); !error.empty()) return unavailable(error);
    if (handlers_.started) handlers_.started();
}

std::string LoopbackCapture::open_on(const platform::LoopbackDevice& device) {
    // 4. The silence renderer, on the output device whose sound is captured.
    {
        std::string silence_error;
        // On a change of output the old renderer still belongs to the former device, so it goes
        // first, while its session is kept for the new one. A failure in this block is logged and
        // does not stop the capture.
        if (objects_.silence_stream) objects_.silence_stream->stop();
        objects_.silence_stream.reset();
        if (!objects_.silence_session)
            objects_.silence_session = platform::open_sound_session(&silence_error);
        if (objects_.silence_session) {
            objects_.silence_stream =
                objects_.silence_session->open_silence(device.output, device.rate, &silence_error);
            if (objects_.silence_stream) silence_error = objects_.silence_stream->start();
        }
        if (!silence_error.empty()) log("Silence renderer: " + silence_error);
    }
    // 5. The capture stream; the end of its device comes back to the device thread.
    std::string error;
    const int channels = device.channels;
    stream_ = objects_.capture_session->open_loopback(
        device,
        [this, channels](const int16_t* samples, std::size_t frames) {
            block_(samples, frames, channels);
        },
        &error);
    if (!stream_) return error;
    // Ties each loss report to its stream: once stream 2 stands, a late report carrying 1 fails
    // the comparison in lost() and leaves stream 2 running.
    const unsigned capture_no = ++capture_no_;
    stream_->set_lost_callback([this, capture_no](const std::string& reason) {
        worker_.post([this, capture_no, reason] { lost(capture_no, reason); });
    });
    if (error = stream_->start(); !error.empty()) {
        stream_.reset();
        return error;
    }
    return {};
}

void LoopbackCapture::lost(unsigned capture_no, const std::string& reason) {
    // A second report for the same stream finds stream_ already empty, and one that arrives after
    // close() finds active_ false.
    if (capture_no != capture_no_ || !stream_ || !active_) return;
    log("Loopback stream lost: " + reason);
    stream_.reset();
    if (handlers_.lost) handlers_.lost();
    follower_.lost();
}

// Takes the output from the new device but the rate and channels from format_: a meeting begun at
// 48000 Hz with 2 channels asks for the same on an output that runs at 44100 Hz.
std::string LoopbackCapture::open_default_output() {
    if (!active_) return platform::NO_LOOPBACK_ERROR;
    const std::optional<platform::LoopbackDevice> device =
        objects_.capture_session ? objects_.capture_session->default_loopback() : std::nullopt;
    if (!device) return platform::NO_LOOPBACK_ERROR;
    // The meeting's chunks keep the format they began with; the sound system converts.
    return open_on(platform::LoopbackDevice{device->output, format_.rate, format_.channels});
}

void LoopbackCapture::gave_up(const std::string& error) {
    log("Loopback stream error: " + error);
    if (objects_.silence_stream) objects_.silence_stream->stop();
    objects_.silence_stream.reset();
    if (handlers_.unavailable) handlers_.unavailable(error, false);
}

SystemAudioObjects LoopbackCapture::close() {
    follower_.cancel();
    active_ = false;
    handlers_ = Handlers();
    // The stream closes here, while the session that opened it is still held in objects_.
    if (stream_) stream_->stop();
    stream_.reset();
    SystemAudioObjects objects = std::move(objects_);
    objects_ = SystemAudioObjects();
    return objects;
}

}  // namespace talvo
