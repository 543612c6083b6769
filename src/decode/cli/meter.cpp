#include "decode/cli/meter.h"

#include <algorithm>
#include <cmath>

#include "decode/cli/system.h"
#include "decode/core/program.h"
#include "decode/report/guidance.h"
#include "decode/report/report.h"

namespace tapetone::decode {

namespace {

// The bar spans BAR_DB decibels below full scale in BAR_CELLS cells.
constexpr int BAR_CELLS = 10;
constexpr double BAR_DB = 60;
// A sample at or above this is taken to be clipped.
constexpr float CLIP = 0.999f;

// The cell of the bar a magnitude reaches, 0 for silence.
int cell_of(float magnitude) {
  if (magnitude <= 0) return 0;
  const double db = 20 * std::log10(magnitude);
  return std::clamp(static_cast<int>(std::lround((db + BAR_DB) / BAR_DB * BAR_CELLS)), 0,
                    BAR_CELLS);
}

}  // namespace

void meter_hear(Meter& m, const float* samples, int64_t frames, int channels, double seconds) {
  float top = 0;
  for (int64_t k = 0; k < frames * channels; ++k) top = std::max(top, std::fabs(samples[k]));
  m.level = std::max(m.level, top);
  if (top >= m.held || seconds - m.held_at > METER_HOLD) {
    m.held = top;
    m.held_at = seconds;
  }
  if (top >= CLIP) m.clipped_at = seconds;
}

std::string meter_text(const Meter& m, const Hearing& h, double seconds, int width) {
  std::string line = clock_text(seconds, 0) + " [";
  const int filled = cell_of(m.level);
  const int peak = cell_of(m.held);
  for (int k = 1; k <= BAR_CELLS; ++k)
    line += k == peak && peak > 0 ? '|' : k <= filled ? '#' : ' ';
  line += "] ";
  char number[32];
  if (m.held > 0)
    std::snprintf(number, sizeof number, "%ld dB", std::lround(20 * std::log10(m.held)));
  else
    std::snprintf(number, sizeof number, "silence");
  line += number;
  if (m.clipped_at >= 0 && seconds - m.clipped_at <= METER_HOLD) line += " CLIPPING";
  if (h.tone) {
    std::snprintf(number, sizeof number, " %.3fx", h.speed);
    line += number;
    if (h.polarity) line += h.inverted ? " inverted" : " normal";
    if (h.named) {
      std::string name(reinterpret_cast<const char*>(h.name), NAME_SIZE);
      while (!name.empty() && (name.back() == ' ' || name.back() == 0)) name.pop_back();
      for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
      // Between its header and its data block a program is not being read.
      line += (h.data_leader ? " leader of \"" : " reading \"") + name + "\"";
    } else {
      line += h.in_block ? " reading" : " leader";
    }
    if (h.percent >= 0 && !h.data_leader) line += " " + std::to_string(h.percent) + "%";
  }
  if (width > 0 && static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(width));
  return line;
}

namespace {

// Goes from the live line's end down over `lines` lines under it, clearing
// each, and back to the live line's start.
void clear_below(FILE* out, int lines) {
  for (int k = 0; k < lines; ++k) std::fputs("\n\033[K", out);
  if (lines > 0) std::fprintf(out, "\033[%dA", lines);
  std::fputs("\r", out);
}

}  // namespace

void meter_draw(Meter& m, FILE* out, const Hearing& h, double seconds, const LiveFigures& live) {
  if (!m.shown || (m.drawn && seconds - m.drawn_at < METER_EVERY)) return;
  const int width = terminal_width(out) - 1;
  const std::string line = meter_text(m, h, seconds, width);
  std::fprintf(out, "\r%s\033[K", line.c_str());
  // The guidance on the lines below, the cursor back at the start of the first.
  const std::vector<std::string> guidance =
      h.tone ? guidance_lines(live) : std::vector<std::string>{};
  for (const std::string& text : guidance)
    std::fprintf(out, "\n%.*s\033[K", std::max(0, width), text.c_str());
  const int shown = static_cast<int>(guidance.size());
  for (int k = shown; k < m.guided; ++k) std::fputs("\n\033[K", out);
  const int below = std::max(shown, m.guided);
  if (below > 0) std::fprintf(out, "\033[%dA", below);
  std::fputs("\r", out);
  m.guided = shown;
  std::fflush(out);
  m.drawn = true;
  m.drawn_at = seconds;
  m.level = 0;
}

void meter_clear(Meter& m, FILE* out) {
  if (!m.drawn) return;
  std::fputs("\r\033[K", out);
  clear_below(out, m.guided);
  std::fflush(out);
  m.drawn = false;
  m.guided = 0;
}

}  // namespace tapetone::decode
