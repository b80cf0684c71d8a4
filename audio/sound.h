// Sounds and the cross-fading mixer.
//
// Music pieces are decoded whole at load time into `sound_table`. Exactly one
// piece plays at a time and loops; a play request fades it out while the
// requested piece fades in on top, and the request becomes the playing piece
// once the old one is silent. Samples are always played as stereo 16-bit at
// 22050 frames per second, whatever the file said.
//
// Threads: load and play run on the script's thread; mix_audio and fill_frames
// run on the audio device's thread. They meet only in `current_sound` and
// `pending_sound`, two indices replaced by atomic exchange, and in each record's
// position and volume, which both sides write without a lock (a play landing in
// the middle of a buffer takes effect from that frame on). Records never move:
// the table has a fixed room of 1024, so a load can append while the mixer runs.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bw {

class DataStore;
struct WavReader;

// How a file that opened will sound unlike itself, or "" when it plays as it is.
// The mixer takes the samples two at a time as one stereo frame at 22050 frames a
// second, whatever the file says: another rate or channel count changes the speed
// and pitch, mono alternates its samples between left and right, and an encoding
// without a conversion plays as silence.
std::string wav_surprise(const WavReader& reader);

// One decoded piece. Position and volume are shared with the mixer's thread.
struct Sound {
  std::atomic<std::int32_t> position{0};  // next stereo frame to play
  std::atomic<float> volume{0.0f};        // current gain, normally 0 to 1
  std::vector<std::int16_t> samples;      // interleaved left, right; never changed once loaded

  // Whole stereo frames; an unpaired last sample is never played.
  std::int32_t frame_count() const;
};

inline constexpr std::size_t kSoundCapacity = 1024;  // records, handle 0 included
inline constexpr std::size_t kSilenceSamples = 128;  // handle 0: 64 frames of silence
inline constexpr std::size_t kMixFrames = 551;       // one device buffer, about 25 ms
inline constexpr int kMixRate = 22050;               // frames per second
inline constexpr float kFadeStep = 1.0f / 22050.0f;  // gain change per frame
inline constexpr std::int32_t kSwitchClamp = 32000;  // sum limit while two pieces overlap

class SoundModule {
 public:
  // Registration: the table holds the silent placeholder 0 and nothing plays.
  SoundModule();
  SoundModule(const SoundModule&) = delete;
  SoundModule& operator=(const SoundModule&) = delete;

  // Decodes the file `name` of `source` into a new record and returns its handle;
  // 0 when the file is missing or empty, is not an accepted WAV file, or the table
  // is full. Main thread only. `why` (when given) gets the reason of a failure (empty
  // when the store has already said it), `surprise` what will sound unlike the file
  // when the load succeeds (see wav_surprise), else "".
  std::int32_t load(DataStore& source, const std::string& name, std::string* why = nullptr,
                    std::string* surprise = nullptr);
  // The same for bytes already in memory.
  std::int32_t load_bytes(const std::uint8_t* data, std::size_t size, std::string* why = nullptr,
                          std::string* surprise = nullptr);

  // Restarts `snd` at frame 0 with volume 0 (play) or `vol` (play_vol) and asks
  // the mixer to switch to it; a request not yet taken over is replaced. An
  // invalid handle does nothing. Main thread only.
  void play(std::int32_t snd);
  void play_vol(std::int32_t snd, double vol);

  // Fades the playing piece out to silence the way a switch does (one kFadeStep a
  // frame), by asking for the silent placeholder 0. Main thread only.
  void fade_out() { play(0); }

  // Mixes `frames` stereo frames into `buffer` (2 × frames int16, interleaved).
  // The device always gets buffers of kMixFrames from fill_frames. Device thread.
  void mix_audio(std::int16_t* buffer, std::size_t frames);

  // Fills any number of stereo frames for a device, running the mixer in its own
  // kMixFrames buffers and keeping what is left of one for the next call, so the
  // output does not depend on the sizes the device asks for. Device thread.
  void fill_frames(std::int16_t* out, std::size_t frames);

  // Teardown, after the device is closed: nothing plays, every sample array is
  // released and the table is emptied (no handle is valid afterwards).
  void release_sounds();

  // Between two runs of a demo under a still open device: the table is emptied as
  // by release_sounds and holds the silent placeholder 0 again, as at registration,
  // so the next run's first load gets handle 1 and fade_out works. The caller keeps
  // the device from mixing meanwhile.
  void restart();

  // The record behind `snd`, or null when the handle is not in the table.
  Sound* find_sound(std::int32_t snd);
  const Sound* find_sound(std::int32_t snd) const;

  std::size_t sound_count() const { return count_; }

  DataStore* store = nullptr;  // where Sound.load reads its files
  std::int32_t current_sound() const { return current_sound_.load(); }
  std::int32_t pending_sound() const { return pending_sound_.load(); }

 private:
  std::unique_ptr<Sound[]> sound_table_;  // kSoundCapacity records, never reallocated
  std::size_t count_ = 0;                 // records in use; written by the main thread only
  std::atomic<std::int32_t> current_sound_{-1};
  std::atomic<std::int32_t> pending_sound_{-1};

  // fill_frames' carry-over: one mixed buffer and how much of it was handed out.
  std::array<std::int16_t, 2 * kMixFrames> carry_{};
  std::size_t carry_used_ = kMixFrames;

  void add_placeholder();  // record 0: kSilenceSamples of silence
};

class CTinyJS;
struct NativeEntry;

// The registration step's natives, in their order, with `mod` as their userdata.
void register_sound_natives(CTinyJS& js, SoundModule& mod);
std::span<const NativeEntry> sound_native_table();  // what it registers

}  // namespace bw
