// Runs a program as a separate process and collects what it did.
#pragma once

#include <string>
#include <vector>

namespace textdump::testing {

struct process_result {
    int status = -1;  // exit status; -1 if it did not exit normally
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error, byte for byte
    // Peak resident memory in KiB, with options.peak_memory_helper; else -1.
    long peak_memory_kib = -1;
};

struct process_options {
    // Bytes fed to standard input through a pipe; standard input is empty
    // otherwise.
    std::string input;
    bool input_through_pipe = false;
    // Standard output is a pipe whose reading end is already closed.
    bool output_to_closed_pipe = false;
    // The program starts with no standard error at all (POSIX only).
    bool standard_error_closed = false;
    // When set, the program is started through this measure_peak_memory
    // executable, and its peak resident memory is reported.
    std::string peak_memory_helper;
};

// Runs `program` with `args` (args[0] is the program name the process sees),
// through the configured runner prefix if there is one.
process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const process_options& options = {});

}  // namespace textdump::testing
