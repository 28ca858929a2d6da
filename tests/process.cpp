/*
 * Starts a program as a child process, waits for it to end and returns its exit status with the
 * bytes it wrote. Windows and POSIX each have their own run_process, and both build the command
 * from the runner prefix, the program and its arguments. Output goes to temporary files rather
 * than pipes, so the parent can wait first and read afterwards without a full pipe holding up the
 * child. On POSIX a thread can feed standard input during the wait, and a helper put in front of
 * the whole command can report peak memory through a file.
 */
#include "tests/process.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace textdump::testing {

namespace {

// The configured runner prefix, a CMake list.
std::vector<std::string> runner_prefix() {
    // An empty setting gives no words, which both versions of run_process take to mean that the
    // program is started directly.
    std::vector<std::string> words;
    std::stringstream list(TEXTDUMP_TEST_RUNNER);
    std::string word;
    while (std::getline(list, word, ';')) {
        // "a;;b" splits into "a", "" and "b"; the empty piece is dropped so that it does not
        // become an empty argument.
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    return words;
}

}  // namespace

#ifdef _WIN32
namespace {

std::wstring widen(const std::string& utf8) {
    // MultiByteToWideChar fails on a size of 0, which would be reported below as bad UTF-8.
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    // The first call only measures. Passing the size explicitly keeps a terminating zero out of
    // the length, so the second call fills the string exactly.
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length <= 0) {
        throw std::runtime_error("argument is not UTF-8: " + utf8);
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
    return wide;
}

// Appends `arg` so that the C runtime's parser, and CommandLineToArgvW, give
// it back unchanged: backslashes are literal except before a quote, where
// each one, and the quote, is escaped with a backslash.
void append_argument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) {
        line += L' ';
    }
    // An empty argument still needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // One backslash and a quote become three backslashes and the quote: two stand for the
            // backslash, the third escapes the quote.
            line.append(2 * backslashes + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    // The closing quote must not be escaped by a trailing backslash.
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// The program name is parsed by other rules: quotes only group, and
// backslashes are always literal. It cannot hold a quote.
void append_program_name(std::wstring& line, const std::wstring& name) {
    if (name.find(L'"') != std::wstring::npos) {
        throw std::runtime_error("a program name cannot hold a quote");
    }
    line += L'"';
    line += name;
    line += L'"';
}

// Sole owner of a Windows handle, closed on destruction. Null is the one empty state.
class handle {
  public:
    handle() = default;
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so it is turned into null for
    // the bool test to catch.
    explicit handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    handle(handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset(HANDLE h = nullptr) {
        if (h_ != nullptr) {
            CloseHandle(h_);
        }
        h_ = h;
    }
    HANDLE* receive() {
        reset();
        return &h_;
    }

  private:
    HANDLE h_ = nullptr;
};

// A temporary file the child writes its stream to; it goes when closed.
handle capture_file(const wchar_t* prefix) {
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameW picks an unused name and creates the file, which
    // CREATE_ALWAYS below then opens afresh.
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, prefix, 0, name) == 0) {
        throw std::runtime_error("cannot make capture files");
    }
    // TRUE makes the handle inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    handle file(CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) {
        throw std::runtime_error("cannot make capture files");
    }
    return file;
}

std::string read_from_start(HANDLE file) {
    LARGE_INTEGER start{};
    // The child's inherited handle shares this one's file position, which its writes have moved
    // on, so reading must first go back to the start.
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
    std::string contents;
    char chunk[1 << 16];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        contents.append(chunk, got);
    }
    return contents;
}

}  // namespace

// `args` must hold at least args[0], with or without a runner.
process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const process_options& options) {
    // Only a POSIX system names its standard streams as files (/dev/stdin,
    // /dev/stdout), so only there do the tests use these.
    if (options.input_through_pipe || options.output_to_closed_pipe) {
        throw std::logic_error("piped standard streams are a POSIX-only case");
    }
    std::vector<std::string> words = runner_prefix();
    std::string application = program;
    if (!words.empty()) {
        application = words.front();
        words.push_back(program);
        // The runner needs the real program path, so args[0] gives way to it: prefix {run},
        // program /b/t and args {t, x} give run /b/t x.
        words.insert(words.end(), args.begin() + 1, args.end());
    } else {
        words = args;
    }
    std::wstring line;
    append_program_name(line, widen(words.front()));
    for (std::size_t i = 1; i < words.size(); ++i) {
        append_argument(line, widen(words[i]));
    }

    const handle out = capture_file(L"tdo");
    const handle err = capture_file(L"tde");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles below are ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION info{};
    std::wstring application_path = widen(application);
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    if (!CreateProcessW(application_path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
        throw std::runtime_error("cannot start " + application);
    }
    const handle process(info.hProcess);
    const handle thread(info.hThread);
    WaitForSingleObject(process.get(), INFINITE);

    DWORD code = 0;
    process_result result;
    // Exception codes (NTSTATUS errors) are not exit statuses.
    result.status = GetExitCodeProcess(process.get(), &code) && code < 0xC0000000u
                        ? static_cast<int>(code)
                        : -1;
    result.out = read_from_start(out.get());
    result.err = read_from_start(err.get());
    return result;
}
#else
namespace {

// A file that cannot be opened reads as an empty string.
std::string read_all(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const process_options& options) {
    // A child that stops reading its input early must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    char out_path[] = "/tmp/textdump-out-XXXXXX";
    char err_path[] = "/tmp/textdump-err-XXXXXX";
    // mkstemp writes the chosen name over the X's, and the files are later read and removed by
    // that name.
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
        // If the child kept this writing end, it would never see the end of its own input.
        posix_spawn_file_actions_addclose(&actions, input_pipe[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (options.output_to_closed_pipe) {
        if (pipe(closed_pipe) != 0) {
            throw std::runtime_error("pipe");
        }
        // Closed before the start, so no reader exists by the time the child writes.
        close(closed_pipe[0]);
        posix_spawn_file_actions_adddup2(&actions, closed_pipe[1], 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    }
    if (options.standard_error_closed) {
        posix_spawn_file_actions_addclose(&actions, 2);
    } else {
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    }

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
        // Only the name is needed here: the helper receives it as its first argument.
        close(report_fd);
        // The helper gets the path to start and then the full argument list, args[0] included:
        // program /b/t with args {t, x} gives helper, report, /b/t, t, x.
        words.insert(words.begin(), {options.peak_memory_helper, report_path, path});
        path = options.peak_memory_helper;
    }
    // These pointers lead into `words`, which must not change until the child is started.
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // With no attributes given, the child inherits the ignored SIGPIPE, so a write to the closed
    // pipe fails with an error instead of killing it at once.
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
        // The parent must give up its reading end, or a write to a child that has already ended
        // could block for ever instead of failing.
        close(input_pipe[0]);
        // `options` is held by reference, which holds good because the thread is joined before the
        // function returns.
        feeder = std::thread([fd = input_pipe[1], &options] {
            const char* p = options.input.data();
            std::size_t left = options.input.size();
            while (left > 0) {
                const ssize_t done = write(fd, p, left);
                // A write may take only part of the bytes, hence the loop; an error, such as a
                // reader that has gone, ends the feeding quietly.
                if (done <= 0) {
                    break;
                }
                p += done;
                left -= static_cast<std::size_t>(done);
            }
            // Closing the last writing end is what gives the child its end of input.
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
    // A child ended by a signal has no exit status and gives -1.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = read_all(out_path);
    result.err = read_all(err_path);
    unlink(out_path);
    unlink(err_path);
    if (!options.peak_memory_helper.empty()) {
        const std::string report = read_all(report_path);
        // An empty report gives -1; text that does not start with a number makes std::stol throw.
        result.peak_memory_kib = report.empty() ? -1 : std::stol(report);
        unlink(report_path);
    }
    return result;
}
#endif

}  // namespace textdump::testing
