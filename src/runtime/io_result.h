// The I/O result codes that file and console operations leave, and the pending
// I/O result of the run that the failure test reads.
#pragma once

#include <cstdint>

namespace tapetone {

// The pending I/O result of the run: 0, or the code that the last failing
// operation left. Operations set it; only the failure test clears it.
inline uint16_t io_result = 0;

// The codes that have a meaning of their own. A platform error that none of
// them names leaves the platform's own number.
namespace io {
constexpr uint16_t insufficient_memory = 1;
constexpr uint16_t file_not_found = 2;
constexpr uint16_t invalid_filename = 3;
constexpr uint16_t too_many_open_files = 4;
constexpr uint16_t access_denied = 5;
constexpr uint16_t invalid_file_handle = 6;
constexpr uint16_t invalid_drive = 15;
constexpr uint16_t read_past_end = 100;
constexpr uint16_t disk_full = 101;
constexpr uint16_t file_not_assigned = 102;
constexpr uint16_t file_not_open = 103;
constexpr uint16_t not_open_for_input = 104;
constexpr uint16_t not_open_for_output = 105;
constexpr uint16_t invalid_input = 106;
// The device errors.
constexpr uint16_t write_protected = 150;
constexpr uint16_t bad_unit = 151;
constexpr uint16_t drive_not_ready = 152;
constexpr uint16_t bad_command = 153;
constexpr uint16_t data_error = 154;
constexpr uint16_t bad_request_length = 155;
constexpr uint16_t seek_error = 156;
constexpr uint16_t unrecognised_medium = 157;
constexpr uint16_t sector_not_found = 158;
constexpr uint16_t out_of_paper = 159;
constexpr uint16_t write_fault = 160;
constexpr uint16_t read_fault = 161;
constexpr uint16_t general_failure = 162;
// Run-time faults.
constexpr uint16_t out_of_memory = 203;
constexpr uint16_t invalid_pointer = 204;
}  // namespace io

}  // namespace tapetone
