#include "decode/core/program.h"

#include "decode/core/margins.h"
#include "decode/core/rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tapetone::decode {

namespace {

// Bytes in doubt either side of a run of doubtful cycles.
constexpr int MARGIN = 2;

// Two-digit upper-case hexadecimal of a byte.
std::string hex2(unsigned b) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", b & 0xFF);
  return text;
}

// Four-digit upper-case hexadecimal of a length.
std::string hex4(unsigned w) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", w);
  return text;
}

// The 16-bit little-endian value at `at` of a heard block.
int32_t word_at(const HeardBlock& block, int at) {
  return block.bytes[at] | block.bytes[at + 1] << 8;
}

// Where the bytes of a block lie in the image: a header block's from 0, a data
// block's payload from IMAGE_PAYLOAD_AT (its count bytes stand for the payload's
// first byte: a slip there moves all of it).
struct Place {
  int base = 0;  // image offset of the block's byte `skip`
  int skip = 0;  // bytes of the block before those in the image
  int end = 0;   // image offset one past the block's last byte
  double rate = 0;

  int image(int byte) const { return base + std::max(0, byte - skip); }
};

// The text of a run of doubtful cycles.
std::string doubt_text(const Doubt& d) {
  const int all = d.cycles + d.weak;
  const char* why = d.weak == 0     ? "out of tolerance"
                    : d.cycles == 0 ? "weak"
                                    : "out of tolerance or weak";
  if (all == 1) return std::string("cycle ") + why;
  return std::to_string(all) + " cycles " + why;
}

// Adds a problem, its range clipped to [0, end) and never empty.
void add(std::vector<Problem>& problems, std::string what, double seconds, int from, int to,
         int end) {
  from = std::clamp(from, 0, std::max(0, end - 1));
  to = std::clamp(to, from + 1, std::max(from + 1, end));
  problems.push_back({std::move(what), seconds, from, to});
}

// The problems of a block read from both ends: the bytes between the forward
// reading's first doubt and the first byte read clearly from the end are in
// doubt, MARGIN bytes either side too; where the two readings overlap, they
// agree, or the overlap and all after it are in doubt. A doubt the other
// reading read through clearly keeps its own bytes in doubt.
void both_ends_problems(const HeardBlock& b, const Place& at, std::vector<Problem>& problems) {
  const int count = static_cast<int>(b.doubts.size());
  const int forward = count > 0 ? b.doubts.front().from : b.size;
  const int back = b.back_from;
  if (!b.ends_agree) {
    // One of the two readings is wrong, and a reading from the end that is
    // shifted (the signal stopped a cycle early) is wrong all the way.
    const Doubt& d = b.doubts.front();
    add(problems, doubt_text(d) + ", the readings from both ends disagree", d.at / at.rate,
        at.image(std::min(back, forward) - MARGIN), at.end, at.end);
    return;
  }
  for (int k = 0; k < count; ++k) {
    const Doubt& d = b.doubts[static_cast<size_t>(k)];
    const bool last = k + 1 == count || b.doubts[static_cast<size_t>(k) + 1].from >= back;
    const int to = d.from >= back ? d.to + MARGIN
                   : last         ? std::max(back, d.to) + MARGIN
                                  : b.doubts[static_cast<size_t>(k) + 1].from - MARGIN;
    add(problems, doubt_text(d), d.at / at.rate, at.image(d.from - MARGIN), at.image(to), at.end);
  }
}

// The problems of how a block was heard. A cycle in doubt may have been a bit
// lost or gained: every byte after it may be shifted, up to the block's end,
// unless the block ended exactly where its signal did. Then a slip must have been
// undone by another one, so the bytes up to the next doubtful cycle are in doubt.
// MARGIN bytes either side are in doubt as well: a slip may show cycles late,
// and the ringing of a click may undo it a byte or two on.
void heard_problems(const HeardBlock& b, const Place& at, std::vector<Problem>& problems) {
  if (b.back_from >= 0) {
    both_ends_problems(b, at, problems);
    return;
  }
  const bool proven = b.end == BlockEnd::complete && b.count_proven;
  const int count = static_cast<int>(b.doubts.size());
  for (int k = 0; k < count; ++k) {
    const Doubt& d = b.doubts[static_cast<size_t>(k)];
    const int from = at.image(d.from - MARGIN);
    const int to = k + 1 < count ? at.image(b.doubts[static_cast<size_t>(k) + 1].from - MARGIN)
                   : proven      ? at.image(d.to + MARGIN)
                                 : at.end;
    add(problems, doubt_text(d), d.at / at.rate, from, to, at.end);
  }
  const double end_at = b.end_at / at.rate;
  // The count came out wrong: a slip may have begun anywhere, even before the
  // first cycle in doubt (a squeezed long cycle is a clean short one).
  const int slip_from = at.image(0);
  // A block cut off is in doubt from where it was cut; one that ran out within
  // its last byte is rather one that lost a bit somewhere.
  const bool last_byte = b.expected >= 0 && b.expected - b.size <= 1;
  const int cut_from = last_byte ? slip_from : at.image(b.size);
  switch (b.end) {
    case BlockEnd::complete:
    case BlockEnd::both_ends:
      break;
    case BlockEnd::lost:
      add(problems, "signal lost", end_at, cut_from, at.end, at.end);
      break;
    case BlockEnd::recording_ends:
      add(problems, "recording ends", end_at, cut_from, at.end, at.end);
      break;
    case BlockEnd::goes_on:
      add(problems, "bit cycles go on after the last byte", end_at, slip_from, at.end, at.end);
      break;
    case BlockEnd::weak_end:
      add(problems, "last cycle not closed", end_at, slip_from, at.end, at.end);
      break;
  }
}

// The problems of the header block's own bytes: the lead-in and the fill. One
// wrong fill byte is a byte misheard; several are a slip somewhere before them.
void header_problems(const HeardBlock& header, std::vector<Problem>& problems, double rate) {
  const double at = header.leader_at / rate;
  const int head = std::min(header.size, HEADER_NAME_AT);
  if (!std::equal(header.bytes, header.bytes + head, LEAD_IN)) {
    std::string heard;
    std::string lead_in;
    for (int k = 0; k < head; ++k) {
      if (k) heard += ' ', lead_in += ' ';
      heard += hex2(header.bytes[k]);
      lead_in += hex2(LEAD_IN[k]);
    }
    add(problems, "block begins " + heard + ", not " + lead_in, at, 0, HEADER_NAME_AT,
        HEADER_BLOCK_SIZE);
  }
  // A block that ended clean before it was known for a header (within the
  // lead-in) or before its last byte: the bytes never heard are in doubt.
  const bool clean_end = header.end == BlockEnd::complete || header.end == BlockEnd::both_ends;
  if (clean_end && header.size < HEADER_BLOCK_SIZE)
    add(problems, "header block ends after " + std::to_string(header.size) + " bytes",
        header.end_at / rate, header.size, HEADER_BLOCK_SIZE, HEADER_BLOCK_SIZE);
  // Read from both ends, the bytes between the readings are named already:
  // only a wrong fill byte outside them tells of a slip.
  const size_t named = problems.size();
  auto in_doubt = [&](int k) {
    if (header.back_from < 0) return false;
    for (size_t q = 0; q < named; ++q)
      if (k >= problems[q].from && k < problems[q].to) return true;
    return false;
  };
  int wrong = 0;
  int first = 0;
  int last = 0;
  for (int k = HEADER_FILL_AT; k < header.size; ++k) {
    if (header.bytes[k] == FILL || in_doubt(k)) continue;
    if (wrong++ == 0) first = k;
    last = k;
  }
  if (wrong == 1)
    add(problems,
        "fill byte " + std::to_string(first) + " is " + hex2(header.bytes[first]) + ", not " +
            hex2(FILL),
        at, first, first + 1, HEADER_BLOCK_SIZE);
  if (wrong > 1)
    add(problems,
        std::to_string(wrong) + " fill bytes are not " + hex2(FILL) + ", the first at " +
            std::to_string(first),
        at, 0, last + 1, HEADER_BLOCK_SIZE);
}

// Whether a header block's name, address and length are proven whatever befell
// the rest of it: read from the start, clean and from the lead-in on, up to and
// through FILL_PROOF fill bytes that read as FILL (a bit gained or lost before
// them would have shifted them), and no reading from the end that disagrees.
// The fill after them holds nothing of the program.
bool fields_proven(const HeardBlock& header) {
  const int proof_end = HEADER_FILL_AT + FILL_PROOF;
  if (header.size < proof_end || !std::equal(LEAD_IN, LEAD_IN + HEADER_NAME_AT, header.bytes))
    return false;
  if (!header.doubts.empty() && header.doubts.front().from - MARGIN < proof_end) return false;
  if (header.back_from >= 0 && !header.ends_agree) return false;
  return std::all_of(header.bytes + HEADER_FILL_AT, header.bytes + proof_end,
                     [](uint8_t b) { return b == FILL; });
}

}  // namespace

Program make_program(const HeardBlock* header, const HeardBlock* data, double rate) {
  Program p;
  const HeardBlock& first = header ? *header : *data;
  p.offset = first.leader_at / rate;
  p.began = leader_began(first) / rate;
  p.header_end = header ? header->end_at / rate : -1;
  p.end = (data ? data->end_at : first.end_at) / rate;
  const double nominal = 2.0 * LONG_HALF * rate / SAMPLE_RATE;
  p.speed = first.period > 0 ? nominal / first.period : 1.0;

  // The length: the header's, else the count bytes'. The image holds every
  // payload byte heard, even beyond it.
  const bool length_heard = header && header->size >= HEADER_FILL_AT;
  const bool counted = data && data->size >= COUNT_BYTES;
  const int32_t counted_length = counted ? COUNTLENGTH(data->bytes[0], data->bytes[1]) : 0;
  if (length_heard) {
    p.length = word_at(*header, HEADER_LENGTH_AT);
    p.start = word_at(*header, HEADER_START_AT);
  } else {
    p.length = counted_length;
  }
  const int heard_payload = data ? std::max(0, data->size - COUNT_BYTES) : 0;
  const int payload = std::max(p.length, heard_payload);
  p.image.assign(IMAGE_PAYLOAD_AT + static_cast<size_t>(payload), 0);
  if (header) {
    std::copy_n(header->bytes, std::min(header->size, HEADER_BLOCK_SIZE), p.image.begin());
  } else {
    // No header was heard: only the length the count bytes give, so that the
    // image still converts to a signal with this data block.
    p.image[HEADER_LENGTH_AT] = static_cast<uint8_t>(p.length & 0xFF);
    p.image[HEADER_LENGTH_AT + 1] = static_cast<uint8_t>(p.length >> 8);
  }
  std::copy_n(p.image.begin() + HEADER_NAME_AT, NAME_SIZE, p.name);
  if (heard_payload > 0)
    std::copy_n(data->bytes + COUNT_BYTES, heard_payload, p.image.begin() + IMAGE_PAYLOAD_AT);

  const int image_end = static_cast<int>(p.image.size());
  if (header && rule_on(Rule::fields_proven) && fields_proven(*header)) {
    // Its fill is the format's, whatever was heard of it.
    std::fill(p.image.begin() + HEADER_FILL_AT, p.image.begin() + HEADER_BLOCK_SIZE, FILL);
  } else if (header) {
    heard_problems(*header, {0, 0, HEADER_BLOCK_SIZE, rate}, p.problems);
    header_problems(*header, p.problems, rate);
  } else {
    // Nothing proves where the block began: a click in a leader can fake its
    // closing cycle, and the leader's own cycles then read as clean bytes.
    add(p.problems, "data block without a header", data->leader_at / rate, 0, image_end, image_end);
  }
  if (data) {
    // The block's end: as many bytes as it was read for, or as the program's
    // length and the block itself hold.
    const int block_end = data->expected >= 0
                              ? data->expected
                              : std::max(data->size, COUNT_BYTES + static_cast<int>(p.length));
    const int end = std::min(image_end, IMAGE_PAYLOAD_AT + block_end - COUNT_BYTES);
    // An empty payload: the count bytes stand for the header's length alone.
    const Place place = end > IMAGE_PAYLOAD_AT
                            ? Place{IMAGE_PAYLOAD_AT, COUNT_BYTES, end, rate}
                            : Place{HEADER_LENGTH_AT, COUNT_BYTES, HEADER_FILL_AT, rate};
    heard_problems(*data, place, p.problems);
    // A header cut short before its length: as without a header, nothing
    // proves where the data block began.
    if (header && !length_heard)
      add(p.problems, "data block after a header cut short", data->leader_at / rate,
          IMAGE_PAYLOAD_AT, image_end, image_end);
    // Which of the two lengths is right, and whether a slip at the block's
    // start moved every byte after the count bytes, nothing tells.
    if (length_heard && counted && counted_length != p.length)
      add(p.problems,
          "count bytes " + hex2(data->bytes[0]) + " " + hex2(data->bytes[1]) + " give length " +
              hex4(static_cast<unsigned>(counted_length)) + ", the header " +
              hex4(static_cast<unsigned>(p.length)),
          data->leader_at / rate, HEADER_LENGTH_AT, image_end, image_end);
  } else {
    // Nothing confirms the length; with an empty payload that is all there is.
    if (image_end > IMAGE_PAYLOAD_AT)
      add(p.problems, "no data block after the header", first.end_at / rate, IMAGE_PAYLOAD_AT,
          image_end, image_end);
    else
      add(p.problems, "no data block after the header", first.end_at / rate, HEADER_LENGTH_AT,
          HEADER_FILL_AT, HEADER_FILL_AT);
  }
  p.ok = p.problems.empty();
  set_replay(p);
  set_margin(p, header, data, rate);
  return p;
}

void set_margin(Program& p, const HeardBlock* header, const HeardBlock* data, double rate) {
  // The farther of the two blocks' weakest cycles, and its byte of the image
  // (a data block's count bytes stand for its payload's first byte).
  const Weakest none;
  const Weakest& h = header ? header->weakest : none;
  const Weakest& d = data ? data->weakest : none;
  const bool in_data = d.bit >= 0 && (h.bit < 0 || d.spreads2 > h.spreads2);
  const Weakest& w = in_data ? d : h;
  const double room = MARGIN_SIGMAS - std::sqrt(w.spreads2);
  p.margin = p.ok ? std::max(0.0, room) : std::min(0.0, room);
  p.margin_at = w.bit >= 0 ? w.at / rate : 0;
  const int byte = w.bit / BITS_PER_BYTE;
  p.margin_byte = w.bit < 0 ? -1
                  : in_data ? IMAGE_PAYLOAD_AT + std::max(0, byte - COUNT_BYTES)
                            : byte;
}

void set_replay(Program& p) {
  p.replay_from = p.replay_to = 0;
  if (p.ok) return;
  // Damage in the header block's bytes alone is heard again to that block's
  // end; with an empty payload, the data block's count bytes stand in the
  // header's length, so nothing short of both blocks will do.
  const bool header_only =
      p.header_end >= 0 && p.length > 0 &&
      std::all_of(p.problems.begin(), p.problems.end(),
                  [](const Problem& problem) { return problem.to <= IMAGE_PAYLOAD_AT; });
  p.replay_from = std::max(0.0, p.began);
  p.replay_to = std::max(p.replay_from, header_only ? p.header_end : p.end);
}

}  // namespace tapetone::decode
