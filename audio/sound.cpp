#include "audio/sound.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

#include "audio/vorbis.h"
#include "audio/wav.h"
#include "data/datastore.h"

namespace bw {

static_assert(std::bit_cast<std::uint32_t>(kFadeStep) == 0x383E37C6u,
              "the fade step is the single-precision value nearest 1/22050");

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Gains are not limited to [0, 1] (a start volume can be anything, and a fade-in
// overshoots 1 by a hair on its last step), so products can leave the 16-bit
// range. They saturate there instead of wrapping into a click of opposite sign.
std::int16_t scale_to_s16(std::int16_t sample, float volume) {
  const float v = static_cast<float>(sample) * volume;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  if (v != v) return 0;
  return static_cast<std::int16_t>(v);
}

// The incoming piece's term while two pieces overlap. Held within ±65536, which
// cannot change the ±32000 sum limit applied to it, so that the truncation to an
// integer stays defined for any gain.
std::int32_t scale_term(std::int16_t sample, float volume) {
  const float v = static_cast<float>(sample) * volume;
  if (v >= 65536.0f) return 65536;
  if (v <= -65536.0f) return -65536;
  if (v != v) return 0;
  return static_cast<std::int32_t>(v);
}

std::int16_t clamp_switch(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp(v, -kSwitchClamp, kSwitchClamp));
}

// Rising gain: one step up, and exactly 1 once it got there.
float fade_in(float v) { return v < 1.0f ? v + kFadeStep : 1.0f; }

}  // namespace

std::int32_t Sound::frame_count() const {
  const std::size_t frames = samples.size() / 2;
  return static_cast<std::int32_t>(
      std::min<std::size_t>(frames, std::numeric_limits<std::int32_t>::max()));
}

SoundModule::SoundModule() : sound_table_(std::make_unique<Sound[]>(kSoundCapacity)) {
  add_placeholder();
}

void SoundModule::add_placeholder() {
  sound_table_[0].samples.assign(kSilenceSamples, 0);
  count_ = 1;
}

// ---- loading and play requests (main thread) ----

std::int32_t SoundModule::load(DataStore& source, const std::string& name, std::string* why,
                               std::string* surprise) {
  const std::vector<std::uint8_t>& bytes = source.get_file(name);
  if (bytes.empty()) {
    if (why) *why = source.why_missing(name);
    return 0;
  }
  return load_bytes(bytes.data(), bytes.size(), why, surprise);
}

std::string wav_surprise(const WavReader& r) {
  const std::string heard = std::to_string(r.sample_rate) + " Hz " +
                            (r.channels == 1   ? std::string("mono")
                             : r.channels == 2 ? std::string("stereo")
                                               : std::to_string(r.channels) + " channels");
  if (!wav_has_conversion(r))
    return "its encoding (format tag " + std::to_string(r.translated_format_tag) + ", " +
           std::to_string(8 * r.bytes_per_sample) +
           " bits a sample) has no conversion here: it will play as silence";
  if (r.sample_rate == static_cast<std::uint32_t>(kMixRate) && r.channels == 2) return {};
  if (r.sample_rate == 0)
    return "the file says its rate is 0 Hz; it will play at the mixer's 22050 frames a second";
  // Two samples make one output frame, kMixRate frames a second: the file's own
  // time runs at channels * rate samples a second.
  const double speed = 2.0 * kMixRate / (static_cast<double>(r.channels) * r.sample_rate);
  std::string how;
  if (speed == 1.0) {
    how = "at its own speed";
  } else if (speed == 0.5) {
    how = "at half speed, an octave low";
  } else if (speed == 2.0) {
    how = "at double speed, an octave high";
  } else {
    const double semitones = 12.0 * std::log2(speed);
    char text[96];
    std::snprintf(text, sizeof text, "at %.3g times its speed, %.1f semitones %s", speed,
                  std::fabs(semitones), semitones > 0 ? "high" : "low");
    how = text;
  }
  std::string where;
  if (r.channels == 1) where = ", its samples alternating between the left and the right channel";
  else if (r.channels > 2) where = ", its channels taken two at a time as left and right";
  return "the file is " + heard + "; the mixer plays every file as 22050 Hz stereo, so it " +
         "will play " + how + where;
}

std::int32_t SoundModule::load_bytes(const std::uint8_t* data, std::size_t size, std::string* why,
                                     std::string* surprise) {
  if (count_ >= kSoundCapacity) {
    if (why) *why = "the sound table is full (" + std::to_string(kSoundCapacity - 1) + " sounds)";
    return 0;
  }
  const std::span<const std::uint8_t> bytes(data, size);
  if (is_ogg(bytes)) {
    // Decoded whole and converted to the mixer's format: an ordinary record.
    Sound& rec = sound_table_[count_];
    std::string reason;
    if (!load_vorbis(bytes, rec, reason)) {
      if (why) *why = "Ogg Vorbis: " + reason;
      return 0;
    }
    rec.position.store(0, kRelaxed);
    rec.volume.store(0.0f, kRelaxed);
    return static_cast<std::int32_t>(count_++);
  }
  std::optional<WavReader> reader = open_wav(WavMemoryStream::over(data, size), why);
  if (!reader) return 0;
  if (surprise) *surprise = wav_surprise(*reader);
  // The record is out of the mixer's reach until a play call names it.
  const std::int32_t handle = static_cast<std::int32_t>(count_);
  Sound& rec = sound_table_[count_];
  rec.position.store(0, kRelaxed);
  rec.volume.store(0.0f, kRelaxed);
  // Bounded by the file's own size: open_wav counts only the samples present.
  rec.samples.assign(static_cast<std::size_t>(reader->total_sample_count), 0);
  decode_wav_s16(*reader, rec.samples.data(), rec.samples.size());
  release_wav(reader);
  ++count_;
  return handle;
}

Sound* SoundModule::find_sound(std::int32_t snd) {
  if (snd < 0 || static_cast<std::size_t>(snd) >= count_) return nullptr;
  return &sound_table_[static_cast<std::size_t>(snd)];
}

const Sound* SoundModule::find_sound(std::int32_t snd) const {
  return const_cast<SoundModule*>(this)->find_sound(snd);
}

void SoundModule::play(std::int32_t snd) { play_vol(snd, 0.0); }

void SoundModule::play_vol(std::int32_t snd, double vol) {
  Sound* rec = find_sound(snd);
  if (!rec) return;
  rec->position.store(0, kRelaxed);
  rec->volume.store(static_cast<float>(vol), kRelaxed);
  // The exchange publishes the record (and its samples) to the mixer.
  pending_sound_.exchange(snd);
}

// ---- mixing (device thread) ----

void SoundModule::mix_audio(std::int16_t* out, std::size_t frames) {
  // From silence, a request is taken over at once.
  if (current_sound_.load() == -1) current_sound_.exchange(pending_sound_.exchange(-1));

  const std::int32_t cur = current_sound_.load();
  if (cur == -1) {
    std::memset(out, 0, frames * 2 * sizeof(std::int16_t));
  } else {
    Sound* c = &sound_table_[static_cast<std::size_t>(cur)];
    const std::int16_t* cs = c->samples.data();
    std::int32_t cframes = c->frame_count();
    for (std::size_t i = 0; i < frames; ++i) {
      float v = c->volume.load(kRelaxed);
      if (pending_sound_.load() != -1) {
        if (v > 0.0f) {
          v -= kFadeStep;
          c->volume.store(v, kRelaxed);
        } else {
          // The old piece is silent: the request becomes the playing piece, at the
          // gain it has now.
          c->volume.store(0.0f, kRelaxed);
          const std::int32_t next = pending_sound_.exchange(-1);
          current_sound_.exchange(next);
          if (next == -1) {
            std::memset(out + 2 * i, 0, (frames - i) * 2 * sizeof(std::int16_t));
            break;
          }
          c = &sound_table_[static_cast<std::size_t>(next)];
          cs = c->samples.data();
          cframes = c->frame_count();
          v = c->volume.load(kRelaxed);
        }
      } else {
        v = fade_in(v);
        c->volume.store(v, kRelaxed);
      }
      if (cframes == 0) {  // a file with no whole frame plays as silence
        out[2 * i] = 0;
        out[2 * i + 1] = 0;
        continue;
      }
      std::int32_t pos = c->position.load(kRelaxed);
      if (pos < 0 || pos >= cframes) pos = 0;
      out[2 * i] = scale_to_s16(cs[2 * pos], v);
      out[2 * i + 1] = scale_to_s16(cs[2 * pos + 1], v);
      if (++pos == cframes) pos = 0;
      c->position.store(pos, kRelaxed);
    }
  }

  // The requested piece rises on top of the whole buffer, unless the switch has
  // already happened in it.
  const std::int32_t req = pending_sound_.load();
  if (req == -1) return;
  Sound* p = &sound_table_[static_cast<std::size_t>(req)];
  const std::int16_t* ps = p->samples.data();
  const std::int32_t pframes = p->frame_count();
  for (std::size_t i = 0; i < frames; ++i) {
    const float v = fade_in(p->volume.load(kRelaxed));
    p->volume.store(v, kRelaxed);
    std::int32_t left = 0, right = 0;
    if (pframes > 0) {
      std::int32_t pos = p->position.load(kRelaxed);
      if (pos < 0 || pos >= pframes) pos = 0;
      left = scale_term(ps[2 * pos], v);
      right = scale_term(ps[2 * pos + 1], v);
      if (++pos == pframes) pos = 0;
      p->position.store(pos, kRelaxed);
    }
    out[2 * i] = clamp_switch(out[2 * i] + left);
    out[2 * i + 1] = clamp_switch(out[2 * i + 1] + right);
  }
}

void SoundModule::fill_frames(std::int16_t* out, std::size_t frames) {
  while (frames > 0) {
    if (carry_used_ == kMixFrames) {
      mix_audio(carry_.data(), kMixFrames);
      carry_used_ = 0;
    }
    const std::size_t n = std::min(frames, kMixFrames - carry_used_);
    std::memcpy(out, carry_.data() + 2 * carry_used_, n * 2 * sizeof(std::int16_t));
    carry_used_ += n;
    out += 2 * n;
    frames -= n;
  }
}

// ---- teardown ----

void SoundModule::release_sounds() {
  current_sound_.exchange(-1);
  pending_sound_.exchange(-1);
  for (std::size_t i = 0; i < count_; ++i) {
    Sound& rec = sound_table_[i];
    std::vector<std::int16_t>().swap(rec.samples);
    rec.position.store(0, kRelaxed);
    rec.volume.store(0.0f, kRelaxed);
  }
  count_ = 0;
  carry_used_ = kMixFrames;
}

void SoundModule::restart() {
  release_sounds();
  add_placeholder();
}

}  // namespace bw
