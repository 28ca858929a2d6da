#include "tests/process.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace textdump::testing {

namespace {

std::string read_all(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The configured runner prefix, a CMake list.
std::vector<std::string> runner_prefix() {
    std::vector<std::string> words;
    std::stringstream list(TEXTDUMP_TEST_RUNNER);
    std::string word;
    while (std::getline(list, word, ';')) {
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    return words;
}

}  // namespace

#ifndef _WIN32
process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const process_options& options) {
    // A child that stops reading its input early must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    char out_path[] = "/tmp/textdump-out-XXXXXX";
    char err_path[] = "/tmp/textdump-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    if (out_fd < 0 || err_fd < 0) {
        throw std::runtime_error("cannot make capture files");
    }

    int input_pipe[2] = {-1, -1};
    int closed_pipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input_through_pipe) {
        if (pipe(input_pipe) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_adddup2(&actions, input_pipe[0], 0);
        posix_spawn_file_actions_addclose(&actions, input_pipe[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (options.output_to_closed_pipe) {
        if (pipe(closed_pipe) != 0) {
            throw std::runtime_error("pipe");
        }
        close(closed_pipe[0]);
        posix_spawn_file_actions_adddup2(&actions, closed_pipe[1], 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    }
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);

    std::vector<std::string> words = runner_prefix();
    std::string path = program;
    if (!words.empty()) {
        path = words.front();
        words.push_back(program);
        words.insert(words.end(), args.begin() + 1, args.end());
    } else {
        words = args;
    }
    char report_path[] = "/tmp/textdump-peak-XXXXXX";
    if (!options.peak_memory_helper.empty()) {
        const int report_fd = mkstemp(report_path);
        if (report_fd < 0) {
            throw std::runtime_error("cannot make a report file");
        }
        close(report_fd);
        words.insert(words.begin(), {options.peak_memory_helper, report_path, path});
        path = options.peak_memory_helper;
    }
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + path);
    }
    if (closed_pipe[1] >= 0) {
        close(closed_pipe[1]);
    }
    std::thread feeder;
    if (options.input_through_pipe) {
        close(input_pipe[0]);
        feeder = std::thread([fd = input_pipe[1], &options] {
            const char* p = options.input.data();
            std::size_t left = options.input.size();
            while (left > 0) {
                const ssize_t done = write(fd, p, left);
                if (done <= 0) {
                    break;
                }
                p += done;
                left -= static_cast<std::size_t>(done);
            }
            close(fd);
        });
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    if (feeder.joinable()) {
        feeder.join();
    }
    close(out_fd);
    close(err_fd);

    process_result result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = read_all(out_path);
    result.err = read_all(err_path);
    unlink(out_path);
    unlink(err_path);
    if (!options.peak_memory_helper.empty()) {
        const std::string report = read_all(report_path);
        result.peak_memory_kib = report.empty() ? -1 : std::stol(report);
        unlink(report_path);
    }
    return result;
}
#endif

}  // namespace textdump::testing
