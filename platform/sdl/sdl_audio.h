// The Linux audio device: SDL2 audio, 16-bit stereo, pulling from the fill callback
// on SDL's audio thread.
#pragma once

#include <memory>

#include "platform/audio_device.h"

namespace bw {

std::unique_ptr<AudioDevice> make_sdl_audio_device();

}  // namespace bw
