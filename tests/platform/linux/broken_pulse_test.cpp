// Run with a file that is not a library first on the library path as libpulse.so.0: the
// microphone and the system audio fail with the reason the library could not be loaded,
// as any other failure of the sound server, and nothing crashes.
#include <gtest/gtest.h>

#include "platform/audio_input.h"
#include "platform/system_audio.h"

namespace talvo::platform {
namespace {

TEST(BrokenPulseLibrary, StreamsFailWithTheReason) {
    std::string error;
    EXPECT_EQ(open_default_input(
                  {}, [](const float*, std::size_t) {}, &error),
              nullptr);
    EXPECT_EQ(error.rfind("Cannot load libpulse.so.0: ", 0), 0u) << error;
    EXPECT_NE(error.find("broken-libraries/libpulse.so.0"), std::string::npos) << error;

    std::string session_error;
    EXPECT_EQ(open_sound_session(&session_error), nullptr);
    EXPECT_EQ(session_error, error);
    EXPECT_FALSE(loopback_available());
}

}  // namespace
}  // namespace talvo::platform
