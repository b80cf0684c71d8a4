// waveOut audio device backend.
//
// Four buffers are queued at open; each time the device returns one (WOM_DONE) the
// callback refills the buffer at the ring position and queues it again. Buffers come
// back in the order written, so the ring position always names the one just
// returned. About 100 ms of sound is queued at any time.
//
// Threads: open and close run on the main thread, the callback on the device's.
// They share the open flag and the fill callback behind one lock, which the
// callback holds while it refills; close clears both under the lock and only then
// resets the device, so no fill runs once close has cleared them, and the lock is
// never held across a call that waits for the device's thread.
#include "platform/win32/waveout_audio.h"

#include <windows.h>
#include <mmsystem.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>

namespace bw {

namespace {

constexpr int kRate = 22050;
constexpr int kChannels = 2;
constexpr int kBlockAlign = 4;        // bytes per stereo frame
constexpr DWORD kBufferBytes = 2204;  // 551 frames
constexpr int kBufferCount = 4;

class WaveOutDevice final : public AudioDevice {
 public:
  ~WaveOutDevice() override { close(); }

  bool open(int sample_rate, AudioFill fill) override;
  void close() override;
  std::string error() const override { return error_; }

 private:
  static void CALLBACK device_callback(HWAVEOUT device, UINT msg, DWORD_PTR instance,
                                       DWORD_PTR param1, DWORD_PTR param2);
  // Fills and queues the buffer at the ring position, then moves the ring on.
  // Called with the lock held, or by open() before the callback may refill.
  void refill_buffer_locked();

  std::mutex lock_;  // guards open_, fill_ and the ring between the two threads
  HWAVEOUT device_ = nullptr;
  std::array<WAVEHDR, kBufferCount> headers_{};
  std::array<std::unique_ptr<std::int16_t[]>, kBufferCount> buffers_{};
  DWORD buffer_size_ = 0;
  int ring_ = 0;
  bool open_ = false;
  AudioFill fill_;
  std::string error_;
};

bool WaveOutDevice::open(int sample_rate, AudioFill fill) {
  if (open_) return true;
  if (sample_rate != kRate) {
    error_ = "waveout: the device plays " + std::to_string(kRate) + " Hz only, not " +
             std::to_string(sample_rate);
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    fill_ = std::move(fill);
    buffer_size_ = kBufferBytes;
  }

  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = kChannels;
  format.nSamplesPerSec = kRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = kBlockAlign;
  format.nAvgBytesPerSec = kRate * kBlockAlign;  // 88200
  format.cbSize = 0;
  const MMRESULT r = waveOutOpen(&device_, WAVE_MAPPER, &format,
                                 reinterpret_cast<DWORD_PTR>(&WaveOutDevice::device_callback),
                                 reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
  if (r != MMSYSERR_NOERROR) {
    // No device: the caller goes on without sound.
    device_ = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    fill_ = nullptr;
    error_ = "waveout: could not open the device (error " + std::to_string(r) + ")";
    return false;
  }

  // Until the open flag is set the callback leaves the ring alone, so the first
  // four buffers are queued here without the lock: holding it across the device
  // calls could wait on a callback that waits for the lock.
  for (int i = 0; i < kBufferCount; ++i) {
    buffers_[i] = std::make_unique<std::int16_t[]>(kBufferBytes / sizeof(std::int16_t));
    std::memset(&headers_[i], 0, sizeof(WAVEHDR));
  }
  ring_ = 0;
  for (int i = 0; i < kBufferCount; ++i) refill_buffer_locked();
  std::lock_guard<std::mutex> guard(lock_);
  open_ = true;
  return true;
}

void WaveOutDevice::refill_buffer_locked() {
  WAVEHDR& header = headers_[ring_];
  if (header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device_, &header, sizeof(WAVEHDR));
  std::int16_t* buffer = buffers_[ring_].get();
  if (fill_) {
    fill_(buffer, buffer_size_ / kBlockAlign);
  } else {
    std::memset(buffer, 0, buffer_size_);
  }
  header.lpData = reinterpret_cast<LPSTR>(buffer);
  header.dwBufferLength = buffer_size_;
  header.dwFlags = 0;  // a header is prepared from a clean state
  waveOutPrepareHeader(device_, &header, sizeof(WAVEHDR));
  waveOutWrite(device_, &header, sizeof(WAVEHDR));
  ring_ = (ring_ + 1) % kBufferCount;
}

void CALLBACK WaveOutDevice::device_callback(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR,
                                             DWORD_PTR) {
  if (msg != WOM_DONE || instance == 0) return;
  auto* self = reinterpret_cast<WaveOutDevice*>(instance);
  std::lock_guard<std::mutex> guard(self->lock_);
  if (!self->open_) return;  // closing: the buffers the reset returns stay returned
  self->refill_buffer_locked();
}

void WaveOutDevice::close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!open_) return;
    // Cleared before the reset, so the buffers it hands back are not refilled.
    fill_ = nullptr;
    open_ = false;
  }
  waveOutReset(device_);
  for (int i = 0; i < kBufferCount; ++i) {
    if (headers_[i].dwFlags & WHDR_PREPARED) {
      waveOutUnprepareHeader(device_, &headers_[i], sizeof(WAVEHDR));
    }
    buffers_[i].reset();
  }
  waveOutClose(device_);
  device_ = nullptr;
}

}  // namespace

std::unique_ptr<AudioDevice> make_waveout_audio_device() {
  return std::make_unique<WaveOutDevice>();
}

}  // namespace bw
