/*
 * Renders each song into two circular stereo loops of eight seconds. The arpeggio goes in one loop
 * and gets the ping-pong echo; the drums, bass, pads and lead go in the other. The two loops are
 * then summed, soft-clipped with tanh and normalized to 16-bit samples. Every voice writes through
 * Loop::add, which wraps frame indices, so any tail that runs past the end sounds again at the
 * start. Each render_song call makes its own Noise, so every song's snares and hats draw the same
 * sequence in the order they are triggered. wav_bytes wraps any interleaved sample vector in a
 * 44-byte PCM header.
 */
#include "tools/demo_assets/synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bw::demo {
namespace {

// Shared by every voice's time-to-frame conversion and by the WAV header, whose byte rate is kRate
// * 4.
constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;
constexpr double kStep = 0.125;  // one sixteenth note at 120 beats per minute
// kSteps is 64 steps of 0.125 s each, which is 8 s, or at(8.0) = 176400 frames per loop.
constexpr int kStepsPerBar = 16;
constexpr int kBars = 4;  // every piece is a loop of four bars, eight seconds
constexpr int kSteps = kStepsPerBar * kBars;

// Equal temperament around MIDI 69 = 440 Hz: note 57 gives 220 Hz and note 45 gives 110 Hz.
double note_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Fixed-seed noise so that the files are the same bytes on every run.
struct Noise {
  std::uint32_t state = 0x2545F491u;
  double next() {
    // A linear congruential step; the unsigned arithmetic wraps modulo 2^32.
    state = state * 1664525u + 1013904223u;
    // The top 24 bits (0 to 16777215) divided by 2^23 give 0 to just under 2, and subtracting 1
    // gives a value in [-1, 1).
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

// A stereo loop; sound that runs past the end continues at the start, so the loop is seamless.
struct Loop {
  std::vector<double> left, right;
  explicit Loop(int frames) : left(frames, 0.0), right(frames, 0.0) {}
  int frames() const { return static_cast<int>(left.size()); }
  void add(long frame, double l, double r) {
    const long n = frames();
    // The double modulo keeps the index in [0, n) even for negative frames. With n = 176400, frame
    // 176500 lands on 100 and frame -5 lands on 176395. The loop must have at least one frame.
    const long i = ((frame % n) + n) % n;
    left[i] += l;
    right[i] += r;
  }
};

// Rounds to the nearest frame; for example at(0.125) is 2756.25 rounded down to 2756.
long at(double seconds) { return std::lround(seconds * kRate); }

// Drums -------------------------------------------------------------------------------

void kick(Loop& out, double t0, double gain) {
  double phase = 0.0;
  const int len = at(0.35);
  for (int i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The pitch falls from 158 Hz at the onset toward 48 Hz. Phase is accumulated rather than
    // computed from t, so the sweep has no jumps.
    const double hz = 48.0 + 110.0 * std::exp(-t * 28.0);
    phase += 2.0 * kPi * hz / kRate;
    const double v = std::sin(phase) * std::exp(-t * 7.5) * gain;
    // The start frame plus the offset may pass the loop end; add wraps it to the start.
    out.add(at(t0) + i, v, v);
  }
}

void snare(Loop& out, Noise& noise, double t0, double gain) {
  const int len = at(0.25);
  double low = 0.0;
  for (int i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double n = noise.next();
    // A one-pole low-pass with coefficient 0.45.
    low += (n - low) * 0.45;  // takes the harshest top off the noise
    // A 185 Hz tone that dies faster than the noise and gives the hit its pitch.
    const double body = std::sin(2.0 * kPi * 185.0 * t) * std::exp(-t * 30.0) * 0.5;
    const double v = (low * std::exp(-t * 16.0) * 0.8 + body) * gain;
    // The left channel is 0.9 of the right, so the snare sits slightly right.
    out.add(at(t0) + i, v * 0.9, v);
  }
}

void hat(Loop& out, Noise& noise, double t0, double gain, double pan) {
  const int len = at(0.06);
  double prev = 0.0;
  for (int i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double n = noise.next();
    // The difference of successive noise samples.
    const double high = n - prev;  // a crude high-pass keeps only the hiss
    prev = n;
    const double v = high * std::exp(-t * 70.0) * gain;
    // pan runs from -1 to 1. For example, -0.3 scales left by 1.3 and right by 0.7.
    out.add(at(t0) + i, v * (1.0 - pan), v * (1.0 + pan));
  }
}

// Tonal voices --------------------------------------------------------------------------

// A band-limited enough saw for these low pitches: a sum of the first harmonics.
double saw(double phase, int harmonics) {
  double v = 0.0;
  // Harmonic k has amplitude 1/k. The result is scaled by 0.6 to leave headroom.
  for (int k = 1; k <= harmonics; ++k) v += std::sin(phase * k) / k;
  return v * 0.6;
}

void bass(Loop& out, double t0, double seconds, int midi, double gain) {
  const int len = at(seconds);
  const double hz = note_hz(midi);
  double low = 0.0;
  for (int i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The second term is a sine at half the note's frequency, an octave below.
    const double raw = saw(2.0 * kPi * hz * t, 8) + 0.5 * std::sin(kPi * hz * t);
    // The filter coefficient falls from 0.30 at the onset to 0.05, so the tone darkens as it
    // sounds.
    const double cutoff = 0.05 + 0.25 * std::exp(-t * 12.0);
    low += (raw - low) * cutoff;
    // A 2.5 ms attack and an exponential decay. The last factor ramps to zero over the final 5 ms
    // before `seconds`; the loop ends at at(seconds), so that factor stays positive.
    const double env = std::min(1.0, t * 400.0) * std::exp(-t * 2.5) *
                       std::min(1.0, (seconds - t) * 200.0);
    const double v = low * env * gain;
    out.add(at(t0) + i, v, v);
  }
}

// A soft pad chord: detuned saws, slow attack and release, spread across the stereo field.
void pad(Loop& out, double t0, double seconds, const int* notes, int count, double gain) {
  // Runs 0.6 s past `seconds` to hold the release. The release of one bar's chord overlaps the
  // next bar, and the last bar's release wraps into the first.
  const int len = at(seconds + 0.6);
  for (int n = 0; n < count; ++n) {
    const double hz = note_hz(notes[n]);
    double low_l = 0.0, low_r = 0.0;
    for (int i = 0; i < len; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // The left and right saws are detuned by ±0.3% and offset by one radian of phase, which
      // widens the chord.
      const double l = saw(2.0 * kPi * hz * 0.997 * t, 6);
      const double r = saw(2.0 * kPi * hz * 1.003 * t + 1.0, 6);
      low_l += (l - low_l) * 0.08;
      low_r += (r - low_r) * 0.08;
      // A linear 0.35 s attack. After `seconds` the level falls linearly to zero over the 0.6 s
      // release.
      double env = std::min(1.0, t / 0.35);
      if (t > seconds) env *= std::max(0.0, 1.0 - (t - seconds) / 0.6);
      out.add(at(t0) + i, low_l * env * gain, low_r * env * gain);
    }
  }
}

// A plucked bell for arpeggios: two-operator FM with a quick decay.
void pluck(Loop& out, double t0, int midi, double gain, double pan, double brightness) {
  const int len = at(0.5);
  const double hz = note_hz(midi);
  for (int i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The modulator runs at twice the note's frequency. Its index, `brightness`, decays faster
    // than the carrier, so the tone mellows as it fades.
    const double mod = std::sin(2.0 * kPi * hz * 2.0 * t) * brightness * std::exp(-t * 9.0);
    const double v = std::sin(2.0 * kPi * hz * t + mod) * std::exp(-t * 7.0) *
                     std::min(1.0, t * 800.0) * gain;
    out.add(at(t0) + i, v * (1.0 - pan), v * (1.0 + pan));
  }
}

// A singing lead: a soft square with vibrato that sets in after the attack.
void lead(Loop& out, double t0, double seconds, int midi, double gain) {
  const int len = at(seconds + 0.15);
  const double hz = note_hz(midi);
  double phase = 0.0, low = 0.0;
  for (int i = 0; i < len; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // Pitch wobbles ±0.6% at 5.5 Hz, and the depth fades in over the first third of a second.
    const double vib = 1.0 + 0.006 * std::sin(2.0 * kPi * 5.5 * t) * std::min(1.0, t * 3.0);
    phase += 2.0 * kPi * hz * vib / kRate;
    // Odd harmonics at amplitudes 1, 1/3 and 1/8 give a rounded square wave.
    const double raw = std::sin(phase) + std::sin(phase * 3.0) / 3.0 + std::sin(phase * 5.0) / 8.0;
    low += (raw - low) * 0.35;
    double env = std::min(1.0, t * 60.0);
    // After the held time the note fades to zero over the extra 0.15 s that len provides.
    if (t > seconds) env *= std::max(0.0, 1.0 - (t - seconds) / 0.15);
    out.add(at(t0) + i, low * env * gain * 0.9, low * env * gain);
  }
}

// A ping-pong echo applied around the loop, so the echoes of the last bar reach the first.
void echo(std::vector<double>& l, std::vector<double>& r, double delay_s, double feedback) {
  const long n = static_cast<long>(l.size());
  const long d = at(delay_s);
  std::vector<double> el(n, 0.0), er(n, 0.0);
  // Each echo sample is read d frames back around the circle. Within a pass, indices at or past d
  // read values already updated in that pass, so repeats chain forward. Indices below d read the
  // previous pass's values from the loop's end. Four passes let repeats that cross the end
  // recirculate; with feedback 0.38 each repeat is quieter than the last.
  for (int pass = 0; pass < 4; ++pass) {
    for (long i = 0; i < n; ++i) {
      const long j = ((i - d) % n + n) % n;
      el[i] = (r[j] + er[j]) * feedback;  // crosses over: left hears the right's echo
      er[i] = (l[j] + el[j]) * feedback;
    }
  }
  // The dry signals stay unchanged during the passes, and the echoes are added only once at the
  // end.
  for (long i = 0; i < n; ++i) {
    l[i] += el[i];
    r[i] += er[i];
  }
}

struct Note {
  // step and length are counted in sixteenth-note steps from the loop start.
  int step, length, midi;
};

struct Song {
  const char* name;
  int chords[kBars][3];
  int roots[kBars];
  int drums;    // 0 none, 1 four to the floor, 2 half time
  double hats;  // hat loudness, 0 for none
  double pad_gain, bass_gain, arp_gain;
  int arp_octave;     // semitones added to the arpeggio
  double brightness;  // of the arpeggio bell
  std::vector<Note> melody;
};

Piece render_song(const Song& s) {
  // The arpeggio has its own loop so that only it passes through the echo.
  Loop main(at(kSteps * kStep)), arp(at(kSteps * kStep));
  Noise noise;
  for (int bar = 0; bar < kBars; ++bar) {
    // Each bar lasts 16 × 0.125 = 2 s.
    const double bar_t = bar * kStepsPerBar * kStep;
    pad(main, bar_t, kStepsPerBar * kStep, s.chords[bar], 3, s.pad_gain);
    for (int st = 0; st < kStepsPerBar; ++st) {
      const double t = bar_t + st * kStep;
      // Drums.
      if (s.drums == 1) {
        // Kicks fall on steps 0, 4, 8 and 12, the quarter notes. Snares fall on steps 4 and 12,
        // beats two and four.
        if (st % 4 == 0) kick(main, t, 0.9);
        if (st == 4 || st == 12) snare(main, noise, t, 0.45);
      } else if (s.drums == 2) {
        // In half time the snare sits on step 8, beat three, and the kicks on steps 0 and 10.
        if (st == 0 || st == 10) kick(main, t, 0.9);
        if (st == 8) snare(main, noise, t, 0.5);
      }
      // Hats play on every eighth note. The off-beat eighths (steps 2, 6, 10, 14) are full
      // loudness and panned right; the on-beat ones are at 0.55 and panned left.
      if (s.hats > 0.0 && st % 2 == 0)
        hat(main, noise, t, s.hats * (st % 4 == 2 ? 1.0 : 0.55), st % 4 == 2 ? 0.3 : -0.3);
      // Bass on the off-beat eighths and the downbeat.
      if (s.bass_gain > 0.0 && st % 2 == 0) {
        // The bass plays on every even step. Steps 6 and 14 jump up an octave. Each note lasts 1.8
        // steps, 0.225 s, so consecutive notes overlap slightly.
        const int octave = (st % 8 == 6) ? 12 : 0;
        bass(main, t, kStep * 1.8, s.roots[bar] + octave, s.bass_gain);
      }
      // Arpeggio: up and down the chord, one note per sixteenth.
      if (s.arp_gain > 0.0) {
        static const int order[8] = {0, 1, 2, 1, 0, 2, 1, 2};
        // order walks the chord's three notes, and steps 5 to 7 of each half bar add another
        // octave. In the intro, bar 0 has chord {57, 60, 64} and arp_octave 12; at step 5, order
        // gives index 2, so the note is 64 + 12 + 12 = 88.
        const int n = s.chords[bar][order[st % 8]] + s.arp_octave + ((st % 8) >= 5 ? 12 : 0);
        const double accent = (st % 4 == 0) ? 1.0 : 0.7;
        pluck(arp, t, n, s.arp_gain * accent, (st % 2) ? 0.35 : -0.35, s.brightness);
      }
    }
  }
  // Each lead note ends 0.02 s early, leaving a small gap between notes. For example, {8, 8, 72}
  // starts at 1.0 s and holds 0.98 s before its 0.15 s release.
  for (const Note& n : s.melody) lead(main, n.step * kStep, n.length * kStep - 0.02, n.midi, 0.22);

  // The echo delay is three sixteenths, 0.375 s.
  echo(arp.left, arp.right, 3 * kStep, 0.38);
  const int frames = main.frames();
  std::vector<double> l(frames), r(frames);
  // Starting above zero keeps scale finite if a loop is silent.
  double peak = 1e-9;
  for (int i = 0; i < frames; ++i) {
    l[i] = std::tanh((main.left[i] + arp.left[i]) * 0.9);
    r[i] = std::tanh((main.right[i] + arp.right[i]) * 0.9);
    peak = std::max(peak, std::max(std::fabs(l[i]), std::fabs(r[i])));
  }
  Piece p;
  p.name = s.name;
  p.samples.resize(static_cast<std::size_t>(frames) * 2);
  // Normalizes so the loudest sample becomes 0.85 of full scale, which is 27852 after rounding.
  const double scale = 0.85 * 32767.0 / peak;
  for (int i = 0; i < frames; ++i) {
    // The samples are interleaved: left at even indices, right at odd ones.
    p.samples[2 * i] = static_cast<std::int16_t>(std::lround(l[i] * scale));
    p.samples[2 * i + 1] = static_cast<std::int16_t>(std::lround(r[i] * scale));
  }
  return p;
}

}  // namespace

std::vector<Piece> make_music() {
  // Chords as three MIDI notes per bar, with the bass root below them.
  std::vector<Song> songs;
  // The values follow Song's field order. The intro has no drums and no bass, only hats, pad and
  // arpeggio.
  songs.push_back({"music_intro.wav",
                   {{57, 60, 64}, {57, 60, 65}, {55, 60, 64}, {55, 59, 62}},
                   {45, 41, 48, 43},
                   0,
                   0.10,
                   0.16,
                   0.0,
                   0.16,
                   12,
                   0.8,
                   {}});
  songs.push_back({"music_drive.wav",
                   {{57, 60, 64}, {57, 60, 65}, {55, 60, 64}, {55, 59, 62}},
                   {33, 29, 36, 31},
                   1,
                   0.16,
                   0.10,
                   0.35,
                   0.13,
                   12,
                   1.4,
                   {{0, 6, 76},
                    {6, 2, 74},
                    {8, 8, 72},
                    {16, 6, 77},
                    {22, 2, 76},
                    {24, 8, 72},
                    {32, 6, 76},
                    {38, 2, 79},
                    {40, 8, 76},
                    {48, 4, 74},
                    {52, 4, 71},
                    {56, 8, 67}}});
  songs.push_back({"music_glass.wav",
                   {{57, 62, 65}, {58, 62, 65}, {57, 60, 65}, {55, 60, 64}},
                   {38, 34, 41, 36},
                   2,
                   0.12,
                   0.12,
                   0.30,
                   0.15,
                   24,
                   2.2,
                   {}});
  songs.push_back({"music_finale.wav",
                   {{55, 60, 64}, {55, 59, 62}, {57, 60, 64}, {57, 60, 65}},
                   {36, 31, 33, 29},
                   1,
                   0.18,
                   0.12,
                   0.35,
                   0.11,
                   12,
                   1.2,
                   {{0, 4, 72},
                    {4, 4, 76},
                    {8, 8, 79},
                    {16, 4, 79},
                    {20, 4, 74},
                    {24, 8, 71},
                    {32, 4, 72},
                    {36, 4, 76},
                    {40, 8, 81},
                    {48, 4, 81},
                    {52, 4, 77},
                    {56, 8, 72}}});
  // Each song is rendered on its own, with fresh loops and fresh noise.
  std::vector<Piece> pieces;
  for (const Song& s : songs) pieces.push_back(render_song(s));
  return pieces;
}

std::vector<std::uint8_t> wav_bytes(const std::vector<std::int16_t>& samples) {
  // Each sample takes two bytes. The RIFF size field is 36 plus the data size, which is the file
  // size minus the first 8 bytes.
  const std::uint32_t data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out(44 + static_cast<std::size_t>(data_size));
  std::size_t pos = 0;
  // Each lambda writes at pos and advances it; the numbers are written little-endian, low byte
  // first.
  auto text = [&](const char* s) {
    for (int i = 0; i < 4; ++i) out[pos++] = static_cast<std::uint8_t>(s[i]);
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[pos++] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto u16 = [&](std::uint16_t v) {
    out[pos++] = static_cast<std::uint8_t>(v);
    out[pos++] = static_cast<std::uint8_t>(v >> 8);
  };
  text("RIFF");
  u32(36 + data_size);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(2);  // stereo
  u32(kRate);
  u32(kRate * 4);  // bytes per second
  u16(4);          // block align
  u16(16);         // bits per sample
  text("data");
  u32(data_size);
  // The cast to unsigned keeps the two's-complement bit pattern of negative samples.
  for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
  return out;
}

}  // namespace bw::demo
