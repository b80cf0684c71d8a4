/*
 * Implements the shared test helpers. TempDir makes a unique folder with mkdtemp and deletes it
 * recursively on destruction. The file helpers throw on failure. run_program forks, points the
 * child's stdout and stderr at two pipes, reads both until each closes, then waits for the child.
 * The demo helpers lay out a data/ folder and run the player on it, and the put functions append
 * little-endian integers.
 */
#include "tests/support/testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace bw::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "bwtest-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, which is why the name is edited through data() and
  // read back afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("testsupport: mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

void write_file(const fs::path& path, const Bytes& bytes) {
  // Parent folders are made first, so a name like "data/img/x" needs no earlier setup.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("testsupport: cannot write " + path.string());
}

Bytes read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("testsupport: cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& cwd) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("testsupport: pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("testsupport: fork failed");
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Stdin comes from /dev/null, so a program that reads input sees end of file instead of
    // waiting on the test's own stdin.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // Exit status 127 marks a failed chdir or execv, and the caller sees it as exit_code 127.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must close its write ends, or read would never return 0 and the loop would not end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult r;
  // Polling both pipes together means a child that fills one pipe cannot stall while the other is
  // being read.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // End of file or a read error retires that pipe; the loop stops once both are retired.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void write_demo(const TempDir& dir, const std::string& main_js, const DemoFiles& files) {
  write_file(dir / "data/main.js", main_js);
  for (const auto& [name, text] : files) write_file(dir / ("data/" + name), text);
}

RunResult play_demo(const std::string& player, const std::string& main_js, const DemoFiles& files) {
  TempDir dir;
  write_demo(dir, main_js, files);
  return run_program(player, {dir.slash()});
}

// Only the low 16 bits are kept: put16(b, 0x1234) appends 0x34 then 0x12.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

void put64(Bytes& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v));
  put32(b, static_cast<std::uint32_t>(v >> 32));
}

Bytes random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes b(n);
  // Only the low byte of each 64-bit draw is kept, and the same seed always yields the same bytes.
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

}  // namespace bw::test
