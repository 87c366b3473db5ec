// Measuring rendered sound: 16-bit PCM WAV files read and written, the
// level over a stretch of time, where a sound starts, and its pitch (by a
// Hann-windowed Goertzel scan, or by autocorrelation for very low notes).
#pragma once

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "proc.h"

namespace sndtest {

struct Pcm {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

inline uint32_t le32(const std::string& d, size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}
inline uint16_t le16(const std::string& d, size_t at) {
  uint16_t v;
  std::memcpy(&v, d.data() + at, 2);
  return v;
}

// 16-bit PCM only; false for anything else.
inline bool read_wav(const std::string& path, Pcm& pcm) {
  const std::string d = read_file(path);
  if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return false;
  bool fmt = false;
  for (size_t at = 12; at + 8 <= d.size();) {
    const uint32_t size = le32(d, at + 4);
    const size_t body = at + 8;
    if (d.compare(at, 4, "fmt ") == 0 && body + 16 <= d.size()) {
      if (le16(d, body) != 1 || le16(d, body + 14) != 16) return false;
      pcm.channels = le16(d, body + 2);
      pcm.rate = static_cast<int>(le32(d, body + 4));
      fmt = true;
    } else if (d.compare(at, 4, "data") == 0 && fmt) {
      // A file still being written may claim more than it holds.
      const size_t n = std::min<size_t>(size, d.size() - body) / 2;
      pcm.samples.resize(n);
      std::memcpy(pcm.samples.data(), d.data() + body, n * 2);
      return pcm.channels > 0;
    }
    at = body + size + (size & 1);
  }
  return false;
}

inline std::string wav_bytes(const Pcm& pcm) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  const auto data = static_cast<uint32_t>(pcm.samples.size() * 2);
  const auto ch = static_cast<uint16_t>(pcm.channels);
  return "RIFF" + u32(36 + data) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(ch) +
         u32(static_cast<uint32_t>(pcm.rate)) + u32(static_cast<uint32_t>(pcm.rate) * ch * 2) +
         u16(static_cast<uint16_t>(ch * 2)) + u16(16) + "data" + u32(data) +
         std::string(reinterpret_cast<const char*>(pcm.samples.data()), data);
}

// A tone of `hz` (a different one in each channel: hz times the channel's
// number), so that a swap of channels or samples shows.
inline Pcm tone(int rate, int channels, double seconds, double hz) {
  Pcm p;
  p.rate = rate;
  p.channels = channels;
  const auto frames = static_cast<size_t>(seconds * rate);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      p.samples.push_back(static_cast<int16_t>(
          12000 * std::sin(2 * M_PI * hz * (c + 1) * static_cast<double>(i) / rate)));
  return p;
}

// The channels averaged.
inline std::vector<double> mono(const Pcm& p) {
  std::vector<double> m;
  if (p.channels <= 0) return m;
  for (size_t i = 0; i + static_cast<size_t>(p.channels) <= p.samples.size(); i += p.channels) {
    double s = 0;
    for (int c = 0; c < p.channels; ++c) s += p.samples[i + c];
    m.push_back(s / p.channels);
  }
  return m;
}

struct Signal {
  std::vector<double> x;
  int rate = 0;
  double seconds() const { return rate > 0 ? static_cast<double>(x.size()) / rate : 0; }
  size_t at(double t) const {
    const double i = std::max(0.0, t * rate);
    return std::min(x.size(), static_cast<size_t>(i));
  }
};

inline Signal signal_of(const Pcm& p) { return Signal{mono(p), p.rate}; }

inline double rms(const Signal& s, double t0, double t1) {
  const size_t a = s.at(t0), b = s.at(t1);
  if (b <= a) return 0;
  double e = 0;
  for (size_t i = a; i < b; ++i) e += s.x[i] * s.x[i];
  return std::sqrt(e / static_cast<double>(b - a));
}

// The first time from `from` on where 5 ms of sound reach the level; -1 if
// none does.
inline double onset(const Signal& s, double from, double level) {
  for (double t = from; t + 0.005 <= s.seconds(); t += 0.005)
    if (rms(s, t, t + 0.005) >= level) return t;
  return -1;
}

// A stretch [t0, t0 + len) of the sound, Hann-windowed for a spectrum.
struct Segment {
  std::vector<double> x;
  int rate = 0;
};

inline Segment segment(const Signal& s, double t0, double len) {
  Segment seg;
  seg.rate = s.rate;
  const size_t a = s.at(t0), b = s.at(t0 + len);
  const double n = b > a + 1 ? static_cast<double>(b - a - 1) : 1;
  for (size_t i = a; i < b; ++i)
    seg.x.push_back(s.x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i - a) / n)));
  return seg;
}

// Magnitude of the frequency hz in the segment (Goertzel).
inline double magnitude(const Segment& seg, double hz) {
  const double coeff = 2 * std::cos(2 * M_PI * hz / seg.rate);
  double q1 = 0, q2 = 0;
  for (double v : seg.x) {
    const double q0 = coeff * q1 - q2 + v;
    q2 = q1;
    q1 = q0;
  }
  return std::sqrt(std::max(0.0, q1 * q1 + q2 * q2 - coeff * q1 * q2));
}

// The frequency in [lo, hi] that maximises score(f): scanned in steps of
// `step`, then refined around the best in steps of a twentieth of it.
template <class Score>
double best_frequency(double lo, double hi, double step, Score score) {
  double best = -1, best_hz = lo;
  auto scan = [&](double from, double to, double by) {
    for (double f = from; f <= to; f += by) {
      const double v = score(f);
      if (v > best) {
        best = v;
        best_hz = f;
      }
    }
  };
  scan(lo, hi, step);
  const double centre = best_hz;
  scan(centre - step, centre + step, step / 20);
  return best_hz;
}

// The frequency in [lo, hi] whose first three harmonics together are
// strongest: the pitch of a note whose second harmonic may be louder than
// its fundamental.
inline double pitch(const Signal& s, double t0, double len, double lo, double hi) {
  const Segment seg = segment(s, t0, len);
  return best_frequency(lo, hi, 2, [&](double f) {
    return magnitude(seg, f) * magnitude(seg, 2 * f) * magnitude(seg, 3 * f);
  });
}

// The single strongest frequency in [lo, hi].
inline double strongest(const Signal& s, double t0, double len, double lo, double hi) {
  const Segment seg = segment(s, t0, len);
  return best_frequency(lo, hi, 10, [&](double f) { return magnitude(seg, f); });
}

// The period (seconds) in [min_lag, max_lag] at which the sound best
// repeats itself: for notes too low for a spectrum of a second's length.
inline double period_of(const Signal& s, double t0, double len, double min_lag, double max_lag) {
  const size_t a = s.at(t0), b = s.at(t0 + len);
  const auto lo = static_cast<size_t>(min_lag * s.rate), hi = static_cast<size_t>(max_lag * s.rate);
  double best = -1e300;
  size_t best_lag = 0;
  for (size_t lag = lo; lag <= hi; ++lag) {
    double sum = 0, norm0 = 0, norm1 = 0;
    for (size_t i = a; i + lag < b; ++i) {
      sum += s.x[i] * s.x[i + lag];
      norm0 += s.x[i] * s.x[i];
      norm1 += s.x[i + lag] * s.x[i + lag];
    }
    const double r = norm0 > 0 && norm1 > 0 ? sum / std::sqrt(norm0 * norm1) : 0;
    if (r > best) {
      best = r;
      best_lag = lag;
    }
  }
  return static_cast<double>(best_lag) / s.rate;
}

// Semitones from `expected` to `hz` (0 = the same note).
inline double semitones(double hz, double expected) { return 12 * std::log2(hz / expected); }

}  // namespace sndtest
