// The Windows audio device: waveOut, 16-bit stereo at 22050 Hz, through a ring of
// four 2204-byte buffers (551 frames, about 25 ms each) that the device's callback
// refills from the fill callback as each one finishes playing.
#pragma once

#include <memory>

#include "platform/audio_device.h"

namespace bw {

std::unique_ptr<AudioDevice> make_waveout_audio_device();

}  // namespace bw
