// Runs play::Limiter, exactly as the Player will, over float WAV files (as
// lv2render writes them) and prints per file: the peak before and after, the
// deepest gain reduction, how long the gain stays below 1 (and below -1 dB,
// -3 dB), and when it last acts. tools/measure_limiter.sh builds and runs it.
//   measure_limiter [--headroom DB] file.wav...
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "play/Limiter.h"

static bool readWav(const char* path, std::vector<float>& data, int& channels, double& rate) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  std::vector<unsigned char> b;
  unsigned char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + got);
  fclose(f);
  auto u16 = [&](size_t o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8; };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  size_t o = 12;
  while (o + 8 <= b.size()) {
    const uint32_t size = u32(o + 4);
    if (!memcmp(&b[o], "fmt ", 4)) {
      channels = int(u16(o + 10));
      rate = u32(o + 12);
    } else if (!memcmp(&b[o], "data", 4)) {
      const size_t count = (b.size() - o - 8) / 4 < size / 4 ? (b.size() - o - 8) / 4 : size / 4;
      data.resize(count);
      memcpy(data.data(), &b[o + 8], count * 4);
      return true;
    }
    o += 8 + size + (size & 1);
  }
  return false;
}

int main(int argc, char** argv) {
  double headroomDb = 0.0;
  int first = 1;
  if (argc > 2 && !strcmp(argv[1], "--headroom")) {
    headroomDb = atof(argv[2]);
    first = 3;
  }
  printf("%-28s %9s %9s %9s %8s %8s %8s %8s\n", "file", "in dBFS", "out dBFS", "GR dB", "GR>0 s", "GR>1dB", "GR>3dB",
         "last s");
  for (int k = first; k < argc; ++k) {
    std::vector<float> x;
    int ch = 1;
    double rate = 44100;
    if (!readWav(argv[k], x, ch, rate) || ch < 1 || ch > 2) {
      fprintf(stderr, "%s: cannot read\n", argv[k]);
      return 1;
    }
    const size_t frames = x.size() / size_t(ch);
    const float g = float(pow(10.0, headroomDb / 20.0));
    std::vector<float> l(frames), r(frames);
    double in = 0, out = 0;
    for (size_t i = 0; i < frames; ++i) {
      l[i] = x[i * ch] * g;
      r[i] = ch > 1 ? x[i * ch + 1] * g : 0.0f;
      in = fmax(in, fmax(fabs(l[i]), fabs(r[i])));
    }
    play::Limiter lim;
    lim.init(rate);
    double deepest = 1.0;
    size_t below = 0, below1 = 0, below3 = 0, last = 0;
    for (size_t i = 0; i < frames; ++i) {
      float* p[2] = {&l[i], &r[i]};
      lim.process(p, ch, 1);
      const double gain = lim.gain();
      deepest = fmin(deepest, gain);
      if (gain < 1.0) {
        ++below;
        last = i + 1;
      }
      below1 += gain < pow(10.0, -1.0 / 20);
      below3 += gain < pow(10.0, -3.0 / 20);
      out = fmax(out, fmax(fabs(l[i]), fabs(r[i])));
    }
    std::string name = argv[k];
    name = name.substr(name.find_last_of('/') + 1);
    printf("%-28s %+9.2f %+9.2f %9.2f %8.3f %8.3f %8.3f %8.3f\n", name.c_str(), 20 * log10(in), 20 * log10(out),
           20 * log10(deepest), below / rate, below1 / rate, below3 / rate, last / rate);
  }
  return 0;
}
