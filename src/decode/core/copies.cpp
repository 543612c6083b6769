#include "decode/core/copies.h"

#include <algorithm>
#include <string>

namespace tapetone::decode {

namespace {

// The bytes that make two blocks copies of one program: the name, the address
// and the length (not the zero byte between them).
constexpr Span KEY_SPANS[] = {{HEADER_NAME_AT, HEADER_NAME_AT + NAME_SIZE},
                              {HEADER_START_AT, HEADER_FILL_AT}};

// A program's name, address and length as one string of bytes.
std::string key_of(const Program& p) {
  std::string key(reinterpret_cast<const char*>(p.name), NAME_SIZE);
  for (const int32_t value : {p.start, p.length}) {
    key += static_cast<char>(value & 0xFF);
    key += static_cast<char>(value >> 8 & 0xFF);
  }
  return key;
}

// True when no byte of [from, to) lies in `doubt`.
bool clear(const std::vector<Span>& doubt, int from, int to) {
  for (const Span& s : doubt)
    if (s.from < to && from < s.to) return false;
  return true;
}

// One flag a byte of an image of `size` bytes: 1 where `doubt` holds it.
std::vector<uint8_t> doubt_flags(const std::vector<Span>& doubt, size_t size) {
  std::vector<uint8_t> flags(size, 0);
  for (const Span& s : doubt) {
    const auto from = static_cast<size_t>(std::max(0, s.from));
    const auto to = std::min(size, static_cast<size_t>(std::max(0, s.to)));
    if (from < to)
      std::fill(flags.begin() + static_cast<long>(from), flags.begin() + static_cast<long>(to), 1);
  }
  return flags;
}

// The bytes in doubt in both `a` and `b` (each in order and apart).
std::vector<Span> both(const std::vector<Span>& a, const std::vector<Span>& b) {
  std::vector<Span> out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int from = std::max(a[i].from, b[j].from);
    const int to = std::min(a[i].to, b[j].to);
    if (from < to) out.push_back({from, to});
    if (a[i].to < b[j].to)
      ++i;
    else
      ++j;
  }
  return out;
}

// True when every byte that both `merged` and the copy heard clearly is the
// same in both.
bool agrees(const Merged& merged, const Program& copy, const std::vector<uint8_t>& copy_doubt) {
  const std::vector<uint8_t>& image = merged.program.image;
  if (image.size() != copy.image.size()) return false;
  const std::vector<uint8_t> doubt = doubt_flags(merged.doubt, image.size());
  for (size_t k = 0; k < image.size(); ++k)
    if (!doubt[k] && !copy_doubt[k] && image[k] != copy.image[k]) return false;
  return true;
}

// Takes into `merged` the bytes the copy heard clearly and it did not; true
// when that changed its bytes in doubt (and so its verdict, or its image).
bool merge(Merged& merged, const Program& copy, const std::vector<Span>& copy_doubt) {
  const std::vector<uint8_t> copy_flags = doubt_flags(copy_doubt, copy.image.size());
  for (const Span& s : merged.doubt)
    for (int k = s.from; k < s.to; ++k)
      if (!copy_flags[static_cast<size_t>(k)])
        merged.program.image[static_cast<size_t>(k)] = copy.image[static_cast<size_t>(k)];
  std::vector<Span> doubt = both(merged.doubt, copy_doubt);
  const bool same =
      doubt.size() == merged.doubt.size() &&
      std::equal(doubt.begin(), doubt.end(), merged.doubt.begin(),
                 [](const Span& a, const Span& b) { return a.from == b.from && a.to == b.to; });
  merged.doubt = std::move(doubt);
  return !same;
}

// Adds to `out` the problems of one copy where they touch the bytes in
// `doubt`, each cut to those bytes and its text under `prefix`.
void add_problems(const std::vector<Problem>& problems, const std::vector<Span>& doubt,
                  const std::string& prefix, std::vector<Problem>& out) {
  for (const Problem& problem : problems)
    for (const Span& s : doubt) {
      const int from = std::max(problem.from, s.from);
      const int to = std::min(problem.to, s.to);
      if (from < to) out.push_back({prefix + problem.what, problem.at, from, to});
    }
}

// The program that `merged` makes, the problems of its copy k under `labels[k]`.
Program labelled(const Merged& m, const std::vector<std::string>& labels) {
  Program p = m.program;
  p.problems.clear();
  for (size_t k = 0; k < m.problems.size(); ++k)
    add_problems(m.problems[k], m.doubt, labels[k], p.problems);
  p.ok = m.doubt.empty();
  set_replay(p);
  return p;
}

}  // namespace

std::vector<Span> doubtful_bytes(const Program& p) {
  const int size = static_cast<int>(p.image.size());
  std::vector<Span> spans;
  for (const Problem& problem : p.problems) {
    const int from = std::clamp(problem.from, 0, size);
    const int to = std::clamp(problem.to, from, size);
    if (from < to) spans.push_back({from, to});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.from < b.from; });
  std::vector<Span> doubt;
  for (const Span& s : spans) {
    if (!doubt.empty() && s.from <= doubt.back().to)
      doubt.back().to = std::max(doubt.back().to, s.to);
    else
      doubt.push_back(s);
  }
  return doubt;
}

CopyAdded copies_add(Copies& copies, const Program& p, const std::vector<Span>& doubt,
                     int recording) {
  const CopyPlace place{recording, p.offset, p.ok};
  const bool keyed = std::all_of(std::begin(KEY_SPANS), std::end(KEY_SPANS),
                                 [&](const Span& s) { return clear(doubt, s.from, s.to); });
  if (keyed) {
    const std::vector<uint8_t> flags = doubt_flags(doubt, p.image.size());
    std::vector<size_t>& same = copies.keyed[key_of(p)];
    for (const size_t k : same) {
      Merged& m = copies.programs[k];
      if (!agrees(m, p, flags)) continue;
      const bool changed = merge(m, p, doubt);
      // The program's margin is that of the surest copy that was ok alone.
      if (p.ok && p.margin > m.program.margin) {
        m.program.margin = p.margin;
        m.program.margin_at = p.margin_at;
        m.program.margin_byte = p.margin_byte;
      }
      m.copies.push_back(place);
      m.problems.push_back(p.problems);
      return {k, changed};
    }
    same.push_back(copies.programs.size());
  }
  Merged m;
  m.program = p;
  m.program.problems.clear();
  m.doubt = doubt;
  m.keyed = keyed;
  m.copies.push_back(place);
  m.problems.push_back(p.problems);
  copies.programs.push_back(std::move(m));
  return {copies.programs.size() - 1, true};
}

Program merged_program(const Merged& m) {
  std::vector<std::string> labels(m.copies.size());
  if (m.copies.size() > 1)
    for (size_t k = 0; k < m.copies.size(); ++k) labels[k] = "copy " + std::to_string(k + 1) + ": ";
  return labelled(m, labels);
}

Program merged_program(const Merged& m, const std::vector<std::string>& labels) {
  std::vector<std::string> per_copy(m.copies.size());
  for (size_t k = 0; k < m.copies.size(); ++k) {
    const auto at = static_cast<size_t>(m.copies[k].recording);
    if (at < labels.size()) per_copy[k] = labels[at];
  }
  return labelled(m, per_copy);
}

}  // namespace tapetone::decode
