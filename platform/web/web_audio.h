// The browser's audio device: an AudioContext at the mixer's rate and an
// AudioWorklet that plays the blocks the page asks the mixer for. The page's
// script (web/brindlewick-web.js) keeps the worklet a little ahead of the
// context's clock, calling back into bw_web_audio_fill between frames.
#pragma once

#include <memory>

#include "platform/audio_device.h"

namespace bw {

std::unique_ptr<AudioDevice> make_web_audio_device();

}  // namespace bw
