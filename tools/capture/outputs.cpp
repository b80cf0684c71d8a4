/*
 * Turns captured frames, mixed sound and video into files, with frames and WAV data built as byte
 * vectors in memory and handed to write_file_atomically. ffmpeg runs as a child process through
 * spawn and wait_for. A VideoEncoder needs its calls in order: start launches ffmpeg reading raw
 * BGR frames from a pipe, add writes each frame into that pipe, and finish closes the pipe and
 * checks the exit status. mux_video then runs a second ffmpeg that joins that video with an
 * optional WAV into a temporary file beside the output, which is renamed into place only on
 * success.
 */
#include "tools/capture/outputs.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/common/atomic_file.h"

// posix_spawnp passes this environment to the child, so ffmpeg is searched for and runs with this
// process's PATH.
extern char** environ;

namespace bw::capture {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// A temporary name beside `path` that keeps its extension (ffmpeg chooses the
// container by it).
fs::path temp_beside(const fs::path& path) {
  // For "clips/out.mp4" in process 1234 this gives "clips/.tmp-1234-out.mp4"; a bare "out.mp4"
  // gives "./.tmp-1234-out.mp4".
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  return dir / (".tmp-" + std::to_string(getpid()) + "-" + path.filename().string());
}

// write may take only part of the buffer, so the loop resumes after what was written; EINTR is
// retried and any other failure throws.
void write_all(int fd, const std::uint8_t* p, std::size_t n, const std::string& what) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail(what + ": " + std::strerror(errno));
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// libpng's write callback: every compressed chunk is appended to the vector registered as the io
// pointer.
void png_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// libpng's error handler must not return, so it throws; the catch in encode_png frees the structs
// before passing the exception on.
void png_error_to_exception(png_structp, png_const_charp message) {
  throw std::runtime_error(message);
}

std::vector<std::uint8_t> encode_png(const Frame& frame) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_to_exception,
                                            nullptr);
  if (!png) fail("png: out of memory");
  png_infop info = png_create_info_struct(png);
  // Everything after the structs exist sits inside the try, so any failure frees both before
  // rethrowing.
  try {
    if (!info) fail("png: out of memory");
    png_set_write_fn(png, &out, png_to_vector, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width),
                 static_cast<png_uint_32>(frame.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Fast compression: capture writes thousands of frames.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    // Set after the header, this makes libpng reorder each row from BGR to RGB as it writes, so
    // the frame's rows go out as they are.
    png_set_bgr(png);
    // Rows are taken as tightly packed: width 640 gives 1920 bytes per row, with no padding.
    const std::size_t stride = static_cast<std::size_t>(frame.width) * 3;
    for (int y = 0; y < frame.height; ++y) {
      png_write_row(png, const_cast<png_bytep>(frame.bgr + stride * static_cast<std::size_t>(y)));
    }
    png_write_end(png, info);
  } catch (...) {
    png_destroy_write_struct(&png, &info);
    throw;
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

// P6 stores RGB, so the bytes of every pixel are reversed; the header for 320 x 200 is "P6\n320
// 200\n255\n", 15 bytes.
std::vector<std::uint8_t> encode_ppm(const Frame& frame) {
  const std::string header = "P6\n" + std::to_string(frame.width) + " " +
                             std::to_string(frame.height) + "\n255\n";
  const std::size_t pixels = static_cast<std::size_t>(frame.width) *
                             static_cast<std::size_t>(frame.height);
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.resize(header.size() + pixels * 3);
  std::uint8_t* dst = out.data() + header.size();
  for (std::size_t i = 0; i < pixels; ++i) {
    dst[3 * i + 0] = frame.bgr[3 * i + 2];
    dst[3 * i + 1] = frame.bgr[3 * i + 1];
    dst[3 * i + 2] = frame.bgr[3 * i + 0];
  }
  return out;
}

// Runs a program found on PATH with the given arguments; stdin from `stdin_fd`
// (-1: /dev/null), its output dropped when `quiet`. Returns its pid.
pid_t spawn(const std::vector<std::string>& args, int stdin_fd, bool quiet = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns its error number instead of setting errno, hence strerror(rc).
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) fail("cannot run " + args[0] + ": " + std::strerror(rc));
  return pid;
}

// Gives the exit status, or -1 when the child ended by a signal or waitpid failed, so callers
// treat -1 as failure.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Frame 42 gives "frame_000042.png"; numbers past 999999 simply take more digits.
fs::path frame_path(const fs::path& dir, std::int64_t number, FrameFormat format) {
  char name[64];
  std::snprintf(name, sizeof name, "frame_%06lld.%s", static_cast<long long>(number),
                format == FrameFormat::Png ? "png" : "ppm");
  return dir / name;
}

void write_frame(const fs::path& path, const Frame& frame, FrameFormat format) {
  write_file_atomically(path, format == FrameFormat::Png ? encode_png(frame) : encode_ppm(frame));
}

// A fixed 44-byte header followed by the samples, two bytes each.
void write_wav(const fs::path& path, const std::vector<std::int16_t>& samples, int rate) {
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out(44 + static_cast<std::size_t>(data_bytes));
  std::size_t at = 0;
  auto tag = [&](const char* t) {
    std::memcpy(out.data() + at, t, 4);
    at += 4;
  };
  auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at++] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  tag("RIFF");
  le(36 + data_bytes, 4);
  tag("WAVE");
  tag("fmt ");
  le(16, 4);
  le(1, 2);  // PCM
  le(2, 2);  // channels
  le(static_cast<std::uint32_t>(rate), 4);
  // Byte rate is rate x 2 channels x 2 bytes: 22050 Hz gives 88200.
  le(static_cast<std::uint32_t>(rate) * 4, 4);
  le(4, 2);  // block align
  le(16, 2);
  tag("data");
  le(data_bytes, 4);
  // Each sample goes out as its two's-complement bits, low byte first.
  for (std::int16_t s : samples) le(static_cast<std::uint16_t>(s), 2);
  write_file_atomically(path, out);
}

// Closing the pipe ends ffmpeg's input so it can exit, and waiting reaps it; its status is ignored
// here.
VideoEncoder::~VideoEncoder() {
  if (fd_ >= 0) ::close(fd_);
  if (pid_ > 0) wait_for(pid_);
}

void VideoEncoder::start(const fs::path& out, int width, int height, int fps) {
  int fds[2];
  if (pipe(fds) != 0) fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  // The child must not inherit the write end: if ffmpeg held its own input open it would never see
  // the end of input.
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  const std::vector<std::string> args = {
      "ffmpeg",    "-hide_banner",
      "-loglevel", "error",
      "-nostdin",  "-y",
      "-f",        "rawvideo",
      "-pix_fmt",  "bgr24",
      "-s",        std::to_string(width) + "x" + std::to_string(height),
      "-r",        std::to_string(fps),
      "-i",        "pipe:0",
      "-c:v",      "libx264",
      "-preset",   "veryfast",
      "-crf",      "18",
      "-pix_fmt",  "yuv420p",
      out.string()};
  try {
    pid_ = spawn(args, fds[0]);
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[0]);
  fd_ = fds[1];
  width_ = width;
  height_ = height;
}

// Raw video has no frame boundaries, so every frame must have the size given to start, or all
// later frames are misread.
void VideoEncoder::add(const Frame& frame) {
  const std::size_t n = static_cast<std::size_t>(frame.width) *
                        static_cast<std::size_t>(frame.height) * 3;
  write_all(fd_, frame.bgr, n, "ffmpeg stopped taking frames");
}

// fd_ and pid_ are reset so the destructor does nothing more; a never-started encoder gives -1 and
// fails.
void VideoEncoder::finish() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const int code = pid_ > 0 ? wait_for(pid_) : -1;
  pid_ = -1;
  if (code != 0) fail("ffmpeg failed to encode the video");
}

bool have_ffmpeg() {
  try {
    // Output goes to /dev/null; when ffmpeg is not on PATH spawn throws and the answer is false.
    const pid_t pid = spawn({"ffmpeg", "-version"}, -1, true);
    return wait_for(pid) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

void mux_video(const fs::path& video, const fs::path& wav, const fs::path& out) {
  const fs::path tmp = temp_beside(out);
  std::vector<std::string> args = {"ffmpeg",   "-hide_banner", "-loglevel", "error",
                                   "-nostdin", "-y",           "-i",        video.string()};
  if (!wav.empty()) {
    args.insert(args.end(), {"-i", wav.string(), "-c:a", "aac", "-b:a", "192k"});
  }
  // The video stream is copied without re-encoding; only the sound is encoded.
  args.insert(args.end(), {"-c:v", "copy", tmp.string()});
  const int code = wait_for(spawn(args, -1));
  std::error_code ec;
  // Both a zero exit status and an existing temporary file are required before the output is
  // replaced.
  if (code != 0 || !fs::exists(tmp, ec)) {
    fs::remove(tmp, ec);
    fail("ffmpeg failed to write " + out.string());
  }
  // The temporary file sits in the same directory as `out`, so the rename replaces it in one step.
  fs::rename(tmp, out, ec);
  if (ec) {
    fs::remove(tmp, ec);
    fail("cannot write " + out.string() + ": " + ec.message());
  }
}

}  // namespace bw::capture
