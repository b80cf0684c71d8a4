#include "render/render.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "image/image.h"
#include "render/scene.h"

namespace bw {

void make_tiles(int width, int height, float time, bool o, Image* image, const Scene* scene,
                std::vector<TileJob>& out) {
  out.clear();
  if (width <= 0 || height <= 0) return;
  // Narrow or low images would get zero-sized tiles that never advance.
  const int tw = std::max(1, width / 20);
  const int th = std::max(1, height / 10);
  for (int y0 = 0; y0 < height; y0 += th) {
    for (int x0 = 0; x0 < width; x0 += tw) {
      out.push_back(
          {x0, std::min(x0 + tw, width), y0, std::min(y0 + th, height), time, o, image, scene});
    }
  }
}

RenderPool::~RenderPool() {
  if (running_) stop();
}

void RenderPool::start(int workers) {
  if (running_) return;
  stop_flag_.exchange(false);
  queue_mutex_.lock();
  running_ = true;
  int n = workers;
  if (n < 0) n = static_cast<int>(std::thread::hardware_concurrency()) - 1;
  // A system that refuses more threads (a web page without shared memory) keeps
  // the workers it got, none at worst: the calling thread renders every tile then.
  try {
    for (int i = 0; i < n; ++i) workers_.emplace_back([this] { worker_loop(); });
  } catch (const std::system_error&) {
  }
}

void RenderPool::stop() {
  if (!running_) return;
  stop_flag_.exchange(true);
  queue_mutex_.unlock();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  running_ = false;
}

void RenderPool::worker_loop() {
  while (!stop_flag_.load()) {
    // Between frames the main thread holds the mutex. Blocking on it at once would put
    // the core to sleep, and waking it costs a good part of a short frame, so the
    // worker first keeps trying for a moment: back-to-back frames find it awake, and
    // a pool left idle still ends up blocked, costing nothing.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (!queue_mutex_.try_lock()) {
      if (std::chrono::steady_clock::now() >= give_up) {
        queue_mutex_.lock();
        break;
      }
      std::this_thread::yield();
    }
    take_locked_job();
  }
}

// Takes the front job and renders it; with the queue empty it yields instead of
// sleeping, so a worker is back the moment the next frame's tiles arrive.
void RenderPool::run_next_job() {
  queue_mutex_.lock();
  take_locked_job();
}

void RenderPool::take_locked_job() {
  if (next_job_ >= jobs_.size()) {
    queue_mutex_.unlock();
    std::this_thread::yield();
    return;
  }
  const TileJob job = jobs_[next_job_++];
  queue_mutex_.unlock();
  render_job(job);
  completed_jobs_.fetch_add(1);
}

void RenderPool::render_job(const TileJob& job) {
  tracer_.render_tile(*job.image, job.x0, job.x1, job.y0, job.y1, job.o);
}

void RenderPool::render(Scene& scene, Image& target, const ImageModule& images,
                        const MeshModule& meshes, float time, bool o) {
  if (target.channels != 3 || !well_formed(target)) return;
  scene.image_lookup = &images;
  scene.material_lookup = &meshes;
  tracer_.prepare(scene);

  if (!running_) {
    make_tiles(target.width, target.height, time, o, &target, &scene, jobs_);
    for (const TileJob& job : jobs_) render_job(job);
    return;
  }
  // The whole queue is filled before the mutex is released, so no worker finds it
  // empty at the start of a frame.
  completed_jobs_.exchange(0);
  make_tiles(target.width, target.height, time, o, &target, &scene, jobs_);
  next_job_ = 0;
  const int total = static_cast<int>(jobs_.size());
  queue_mutex_.unlock();
  while (completed_jobs_.load() < total) run_next_job();
  queue_mutex_.lock();
}

void render(RenderPool& pool, RenderModule& scenes, ImageModule& images, const MeshModule& meshes,
            float time, int img, int scene, bool o) {
  Image* target = images.image(img);
  Scene* sc = scenes.scene(scene);
  if (!target || !sc) return;
  pool.render(*sc, *target, images, meshes, time, o);
}

}  // namespace bw
