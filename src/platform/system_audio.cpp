// What the sound systems of both platforms share: whether loopback capture exists.
#include "platform/system_audio.h"

namespace talvo::platform {

bool loopback_available() {
    std::unique_ptr<SoundSession> session = open_sound_session(nullptr);
    return session && session->default_loopback().has_value();
}

}  // namespace talvo::platform
