// The run-time error report: how a failed operation ends the program.
//
// Every file and console operation that fails throws RunError; main() catches
// it once and shows "Runtime error NNN at SSSS:OOOO." before ending the process
// with NNN as its exit code. Nothing else reports failures.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

namespace patentes {

// Error numbers of the run-time report. The operating system's codes pass
// through unchanged; the run-time's own start at 100.
enum ErrorCode : std::uint8_t {
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_READ_SHORT = 100,   // a record read returned fewer than 512 bytes
  ERROR_WRITE_SHORT = 101,  // a record write stored fewer than 512 bytes
  ERROR_FILE_NOT_OPEN = 103,
  ERROR_INVALID_NUMBER = 106,    // readInt met a run that is no integer
  ERROR_CORRUPT_INDEX = 150,     // a record that this program cannot have written
  ERROR_INDEX_LOCKED = 152,      // another program has the index open
  ERROR_JOURNAL_MISMATCH = 153,  // the journal beside the index is none of this index's
  ERROR_OUT_OF_MEMORY = 203,     // the system gave no memory for what a command holds
};

// A failure on its way to the report. `segment` and `offset` name the place
// where it was detected: a number for the source file and the line.
struct RunError {
  std::uint8_t code;
  std::uint16_t segment;
  std::uint16_t offset;
};

// The RunError of `code` at the caller's place, for a failure that arrives
// as something else (main() turns std::bad_alloc into ERROR_OUT_OF_MEMORY).
RunError runErrorHere(std::uint8_t code,
                      std::source_location where = std::source_location::current());

// Throws RunError with `code` and the caller's place. Never returns.
[[noreturn]] void fail(std::uint8_t code,
                       std::source_location where = std::source_location::current());

// Returns "Runtime error NNN at SSSS:OOOO." for `error`.
std::string formatRunError(const RunError& error);

}  // namespace patentes
