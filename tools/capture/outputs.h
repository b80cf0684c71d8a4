// What capture writes: frame files (PNG or PPM), the mixed sound as a WAV file, and
// a video through the system's ffmpeg. Every file is written under a temporary name
// and renamed into place when complete, so a failed run never leaves half a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace bw::capture {

enum class FrameFormat { Png, Ppm };

// One frame as BGR rows top to bottom (the player's own byte order).
struct Frame {
  int width = 0;
  int height = 0;
  const std::uint8_t* bgr = nullptr;
};

// Writes `frame` as an 8-bit RGB PNG or a binary P6 PPM (maxval 255) at `path`.
// Throws std::runtime_error on failure, leaving nothing at `path`.
void write_frame(const std::filesystem::path& path, const Frame& frame, FrameFormat format);

// "DIR/frame_000042.png": the 1-based frame number in six digits.
std::filesystem::path frame_path(const std::filesystem::path& dir, std::int64_t number,
                                 FrameFormat format);

// Writes interleaved stereo samples as RIFF WAVE, PCM 16-bit, 2 channels, at `rate`.
void write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
               int rate);

// An ffmpeg process that encodes raw BGR frames from a pipe into a video file.
class VideoEncoder {
 public:
  VideoEncoder() = default;
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Starts ffmpeg writing `out` (video only) for frames of width x height at fps.
  // Throws std::runtime_error when ffmpeg cannot be started.
  void start(const std::filesystem::path& out, int width, int height, int fps);
  bool started() const { return pid_ > 0; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Sends one frame; throws when ffmpeg has gone away.
  void add(const Frame& frame);
  // Closes the pipe and waits; throws when ffmpeg failed.
  void finish();

 private:
  int fd_ = -1;
  int pid_ = -1;
  int width_ = 0;
  int height_ = 0;
};

// True when an `ffmpeg` program can be run.
bool have_ffmpeg();

// Muxes a video-only file and a WAV file into `out` with ffmpeg (the audio encoded
// as AAC), or copies the video alone when `wav` is empty. Throws on failure.
void mux_video(const std::filesystem::path& video, const std::filesystem::path& wav,
               const std::filesystem::path& out);

}  // namespace bw::capture
