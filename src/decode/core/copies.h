// Copies of one program merged: blocks with the same header (the same ten name
// bytes, address and length), on one recording or on several, make one image,
// each byte taken from a copy that heard it clearly. Where two clear readings
// disagree, the blocks are two programs of one name and stay apart.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "decode/core/program.h"

namespace tapetone::decode {

// Bytes of an image, from `from` to `to` (one past the last).
struct Span {
  int from = 0;
  int to = 0;
};

// Where one copy was heard, and its verdict on its own.
struct CopyPlace {
  int recording = 0;  // the recording's number in the run, from 0
  double offset = 0;  // seconds from that recording's start to the copy's first leader
  bool ok = false;
};

// A program as heard from all its copies.
struct Merged {
  // The first copy's program (name, address, length, offset, speed, channel
  // figures) with the merged image and the margin of the surest copy that was
  // ok alone; its verdict and problems once merged_program has made them.
  Program program;
  // The bytes that no copy heard clearly, in order and apart.
  std::vector<Span> doubt;
  // Its name, address and length were heard clearly, so later copies may join.
  bool keyed = false;
  std::vector<CopyPlace> copies;
  // Each copy's own problems, in the order of `copies`.
  std::vector<std::vector<Problem>> problems;
};

// Every program of a run so far, in the order in which their first copies were
// heard. Only one image is kept for each program, not one for each copy.
struct Copies {
  std::vector<Merged> programs;
  // The programs that later copies may join, by name, address and length.
  std::unordered_map<std::string, std::vector<size_t>> keyed;
};

// The bytes of a program's image that its problems put in doubt, in order and
// apart: none for an ok program.
std::vector<Span> doubtful_bytes(const Program& program);

// What a copy did to the programs: which one it is (its place in
// Copies::programs, which stays its number for the run), and whether it
// changed that program's verdict or the bytes in doubt (always so for a new one).
struct CopyAdded {
  size_t program = 0;
  bool changed = false;
};

// Takes a program heard on recording `recording`, with the bytes it puts in
// doubt (in order and apart): merged into the first program of its name,
// address and length with which it has no clearly heard byte in disagreement,
// or else a program of its own. A program whose name, address or length is in
// doubt is always one of its own, and nothing joins it.
CopyAdded copies_add(Copies& copies, const Program& program, const std::vector<Span>& doubt,
                     int recording);

// The program that `merged` makes: `ok` when every byte was heard clearly by a
// copy; otherwise damaged, with the problems of its copies cut to the bytes
// still in doubt ("copy 2: ..." where there are several copies).
Program merged_program(const Merged& merged);

// The program that `merged` makes, as merged_program does, each copy's problems
// under `labels[k]` for the copy heard on recording k (as copies_add numbered it).
Program merged_program(const Merged& merged, const std::vector<std::string>& labels);

}  // namespace tapetone::decode
