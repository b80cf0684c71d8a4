// Per-frame-like script work in our interpreter and, running the same scripts (in
// what both dialects share), in Duktape; the closing table gives our time over
// Duktape's per loop iteration. Also the million-iteration memory run.
#include <benchmark/benchmark.h>
#include <duktape.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "js/internal.h"
#include "js/tinyjs.h"

namespace {

// Both per-iteration figures divide by this: a 10 ms call is 500 ns per script iteration.
constexpr int kLoop = 20000;  // script iterations per timed call

// name becomes the suffix of the registered name (BM_Ours/curve_eval); setup runs once, untimed,
// before the loop.
struct Script {
  const char* name;
  const char* setup;  // defines run(n)
};

// Written in the common subset: no leading minus after an operator, every call with
// exactly its parameter count, no chains after literals.
const Script kScripts[] = {
    {"arith_member",
     "var o = {x: 1.5, y: 2.5, z: 0, n: 0};\n"
     "function run(n) { for (var i = 0; i < n; i++) { o.z = o.x * i + o.y - o.z * 0.5; o.n = o.n + (i % 7) * 3; } }"},
    {"native_calls",
     "var acc = 0;\n"
     "function run(n) { for (var i = 0; i < n; i++) { acc = nat(i, acc) + Math.sin(i * 0.01); } }"},
    {"small_arrays",
     "var keep = 0;\n"
     "function run(n) { for (var i = 0; i < n; i++) { var v = [i, i + 1.5, i * 2.0]; var w = [v[0] * 0.5, v[1], v[2] + 1]; keep = w[2] + v.length; } }"},
    {"string_building",
     "var str = \"\";\n"
     "function run(n) { for (var i = 0; i < n; i++) { str = \"frame \" + i + \": \" + (i * 3) + \"/\" + n; if (str.length > 40) str = \"\"; } }"},
    {"curve_eval",
     "var keys = [[0, 0, 1], [1, 2, 0], [2, 1, 0 - 1], [3, 3, 0]];\n"
     "function curve(t) { var i = 0; while (i < 2 && t > keys[i + 1][0]) i++; var k0 = keys[i]; var k1 = keys[i + 1];\n"
     "  var u = (t - k0[0]) / (k1[0] - k0[0]); var u2 = u * u; var u3 = u2 * u;\n"
     "  return (2 * u3 - 3 * u2 + 1) * k0[1] + (u3 - 2 * u2 + u) * k0[2] + (3 * u2 - 2 * u3) * k1[1] + (u3 - u2) * k1[2]; }\n"
     "var total = 0;\n"
     "function run(n) { for (var i = 0; i < n; i++) { total = total + curve((i % 300) * 0.01); } }"},
};

// ---- ours ----

void our_nat(bw::CScriptVar* c, void*) {
  // Reads parameters by the names in the addNative signature; nat(4, 2) returns 2 + 0.5 = 2.5, as
  // duk_nat does.
  c->getReturnVar()->setDouble(c->getParameter("a")->getDouble() * 0.5 +
                               c->getParameter("b")->getDouble() * 0.25);
}

// A fresh interpreter per run keeps scripts from sharing globals; the natives are added before
// setup runs.
void BM_Ours(benchmark::State& state, const Script* s) {
  bw::CTinyJS js;
  bw::registerFunctions(&js);
  bw::registerMathFunctions(&js);
  js.addNative("function nat(a, b)", our_nat, nullptr);
  js.execute(s->setup);
  // Built once, outside timing; it reads run(20000);.
  const std::string call = "run(" + std::to_string(kLoop) + ");";
  for (auto _ : state) js.execute(call);
  // Seconds per script iteration (elapsed time over kLoop * iterations); RatioReporter only checks
  // that this counter exists and uses CPU time instead.
  state.counters["ns_per_iter"] = benchmark::Counter(
      static_cast<double>(kLoop) * state.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Duktape ----

duk_ret_t duk_nat(duk_context* ctx) {
  // Arguments sit at stack indexes 0 and 1; returning 1 makes the pushed number the call's result.
  duk_push_number(ctx, duk_to_number(ctx, 0) * 0.5 + duk_to_number(ctx, 1) * 0.25);
  return 1;
}

void BM_Duktape(benchmark::State& state, const Script* s) {
  duk_context* ctx = duk_create_heap_default();
  duk_push_c_function(ctx, duk_nat, 2);
  duk_put_global_string(ctx, "nat");
  // peval leaves the result or the error on the stack; the pop after it removes either, keeping
  // the stack depth constant across calls.
  if (duk_peval_string(ctx, s->setup) != 0) state.SkipWithError(duk_safe_to_string(ctx, -1));
  duk_pop(ctx);
  const std::string call = "run(" + std::to_string(kLoop) + ");";
  for (auto _ : state) {
    if (duk_peval_string(ctx, call.c_str()) != 0) state.SkipWithError(duk_safe_to_string(ctx, -1));
    duk_pop(ctx);
  }
  duk_destroy_heap(ctx);
  state.counters["ns_per_iter"] = benchmark::Counter(
      static_cast<double>(kLoop) * state.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- memory ----

std::size_t g_peak_values = 0;
// Called at i = 0, 10000, ..., 990000: 100 samples, so peaks between them go unseen.
void sample(bw::CScriptVar*, void*) {
  if (bw::live_values() > g_peak_values) g_peak_values = bw::live_values();
}

// ru_maxrss is the peak resident size so far, KiB on Linux; it never falls, so growth is zero when
// this run stays under an earlier peak.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A frame loop that builds small arrays and strings every iteration, a million times.
void BM_MillionIterationsMemory(benchmark::State& state) {
  // Runs once (Iterations(1)); the interpreter lives inside it, so its whole lifetime falls in the
  // run.
  for (auto _ : state) {
    bw::CTinyJS js;
    bw::registerFunctions(&js);
    bw::registerMathFunctions(&js);
    js.addNative("function sample()", sample, nullptr);
    // The global outlives runs, so it is zeroed before sampling starts.
    g_peak_values = 0;
    long before = peak_rss_kib();
    js.execute(
        "var frame = 0; var label = \"\";\n"
        "function pose(t) { return [Math.sin(t), Math.cos(t), t * 0.5]; }\n"
        "for (var i = 0; i < 1000000; i++) {\n"
        "  var p = pose(i * 0.001); var q = [p[0] + 1, p[1], p[2]];\n"
        "  label = \"frame \" + i + \" x=\" + q[0];\n"
        "  var scene = {pos: p, rot: q, name: label};\n"
        "  if (i % 10000 == 0) sample();\n"
        "  frame++;\n"
        "}\n");
    state.counters["peak_rss_KiB"] = static_cast<double>(peak_rss_kib());
    state.counters["rss_growth_KiB"] = static_cast<double>(peak_rss_kib() - before);
    state.counters["peak_live_values"] = static_cast<double>(g_peak_values);
  }
}

// Collects per-iteration times to print our time over Duktape's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints as usual, then keeps the per-iteration CPU time of each run that has ns_per_iter; the
  // memory benchmark has none and is skipped.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("ns_per_iter");
      if (it == r.counters.end()) continue;
      std::string name = r.benchmark_name();
      // BM_Ours/arith_member splits at the first slash into interpreter and script.
      std::size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      // CPU time: the machine may be shared, and both interpreters run on one thread.
      double per_iter = r.iterations
                            ? r.cpu_accumulated_time / static_cast<double>(r.iterations) / kLoop
                            : 0.0;
      // Example: 0.5 s CPU over 50 calls is 0.01 s per call, / 20000 = 500 ns. A later run with
      // the same names overwrites the entry.
      times_[name.substr(slash + 1)][name.substr(0, slash)] = per_iter * 1e9;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-16s %12s %12s %8s\n", "script", "ours ns/it", "duktape", "ratio");
    std::printf("(CPU time per loop iteration; ratio = ours / Duktape)\n");
    for (auto& [script, t] : times_) {
      // operator[] gives 0 for a side that never reported; the ratio is 0 when Duktape's time is
      // 0. 500 over 250 prints 2.00.
      double ours = t["BM_Ours"], duk = t["BM_Duktape"];
      std::printf("%-16s %12.1f %12.1f %8.2f\n", script.c_str(), ours, duk,
                  duk > 0 ? ours / duk : 0.0);
    }
  }

 private:
  // Script, then interpreter prefix, to nanoseconds per loop iteration.
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Pointers into kScripts stay valid for all runs; the prefixes must match the keys Finalize
  // reads.
  for (const Script& s : kScripts) {
    benchmark::RegisterBenchmark((std::string("BM_Ours/") + s.name).c_str(), BM_Ours, &s)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("BM_Duktape/") + s.name).c_str(), BM_Duktape, &s)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_MillionIterationsMemory", BM_MillionIterationsMemory)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The reporter sees every result and prints the ratio table from Finalize.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
