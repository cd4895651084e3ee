// The program's environment and the launching of other programs:
// command_line, memory_available and execute_program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process.h"
#include "bifs/args.h"
#include "bifs/bifs.h"
#include "bifs/exec.h"
#include "bifs/files.h"
#include "bifs/paths.h"
#include "bifs/time.h"
#include "vm/errors.h"
#include "vm/interp.h"
#include "vm/operands.h"
#include "vm/state.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "window/batch.h"
#include "window/toolkit/xp_wait.h"

extern char** environ;

namespace {

constexpr int32_t err_not_available = 10005;
constexpr int exit_code_not_chained = 44;
// The command is copied into a buffer of this many characters, and only
// this many of its first characters are searched for an extension.
constexpr size_t command_max = 329;
constexpr size_t extension_scan = 99;
constexpr size_t result_name_max = 99;
// The shell line of the original platform held 249 characters including its
// 15-character prefix; the same part of the command survives here.
constexpr size_t shell_command_max = 249 - 15;
// How long a wait for a started program sleeps between two looks at it,
// when no window event wakes it earlier.
constexpr int child_poll_ms = 5;

void reap_unwaited() {
    std::erase_if(exec_bifs.unwaited, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

// Starts argv[0] with the arguments; the child inherits none of our
// descriptors: its standard input, output and error are /dev/null (a child
// left running under "&" must not hold our caller's pipeline open), and
// everything from 3 up is closed. Returns the pid, or -1 when it could not
// start.
pid_t start_process(const std::string& program, const std::vector<std::string>& args, bool search_path) {
    // What the program has written so far comes before what the child writes.
    batch_flush_rows();
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // What the program has written so far comes before anything the child does.
    std::fflush(stdout);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int r = search_path ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                        : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

bool child_ended(pid_t pid) {
    int status;
    pid_t r;
    do r = waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    return r != 0;  // ended, or not ours to wait for any more
}

// Waits for the child's end, keeping windows alive meanwhile.
void wait_for_child(pid_t pid) {
    // Should a window event end the wait by an error, the child is reaped later.
    exec_bifs.unwaited.push_back(pid);
    while (!child_ended(pid)) {
        pump_messages();
        if (child_ended(pid)) break;
        xp_wait_events(child_poll_ms);
    }
    std::erase(exec_bifs.unwaited, pid);
}

// Splits a command line the way the original platform's programs split
// theirs: blanks and tabs separate; double quotes group and are removed;
// backslashes count only in front of a double quote.
std::vector<std::string> split_arguments(const std::string& line) {
    std::vector<std::string> args;
    size_t i = 0, n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            size_t slashes = 0;
            while (i < n && line[i] == '\\') { ++slashes; ++i; }
            if (i < n && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(slashes, '\\');
                if (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

bool ends_with_extension(const std::string& s) {
    if (s.size() < 4) return false;
    std::string e = s.substr(s.size() - 4);
    for (auto& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return e == ".EXE" || e == ".COM" || e == ".BAT";
}

bool is_file(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Starts the program of a command line on the direct path. A name written
// with its Windows extension also finds the same program without it, as
// programs are usually installed here.
pid_t start_direct(const std::string& line) {
    std::vector<std::string> args = split_arguments(line);
    if (args.empty()) return -1;
    std::string program = args[0];
    std::vector<std::string> names{program};
    if (ends_with_extension(program)) names.push_back(program.substr(0, program.size() - 4));
    bool has_dir = program.find_first_of("/\\:") != std::string::npos;
    for (const auto& name : names) {
        std::string p = host_path(name);
        if (has_dir || is_file(p)) {
            if (!has_dir && p.find('/') == std::string::npos) p = "./" + p;
            pid_t pid = start_process(p, args, false);
            if (pid > 0) return pid;
        } else {
            pid_t pid = start_process(name, args, true);
            if (pid > 0) return pid;
        }
    }
    return -1;
}

// Ends the whole process at once with `code`, without the clean-up of a
// normal end (a test's end hook still sees it).
[[noreturn]] void exit_at_once(int code) {
    batch_finish();   // what the program wrote is not lost with the rest
    if (process_hook.end != process_end_default) process_hook.end(end_path::immediate_exit, code, std::string());
    debug_log("end: exit code %d", code);
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace

// -> S the chain argument string, or name NUL a1 NUL ... an NUL
void bif_command_line() {
    vmaddr out = string_operand();
    if (vm.next_program_data) {
        std::string data(vm.next_program_data_len, '\0');
        vm_read_bytes(data.data(), vm.next_program_data, vm.next_program_data_len);
        string_set_bytes(out, data.data(), static_cast<int32_t>(data.size()));
        return;
    }
    std::string text = exec_bifs.args.name;
    text += '\0';
    for (const auto& a : exec_bifs.args.list) {
        text += a;
        text += '\0';
    }
    string_set_bytes(out, text.data(), static_cast<int32_t>(text.size()));
}

// -> N available physical memory plus free swap, in bytes
void bif_memory_available() {
    vmaddr out = number_operand();
    long long kb = 0;
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            long long v;
            if (std::sscanf(line, "MemAvailable: %lld", &v) == 1 || std::sscanf(line, "SwapFree: %lld", &v) == 1)
                kb += v;
        }
        std::fclose(f);
    }
    // The original's 32-bit sum wrapped on large machines, which told a
    // program it had no memory at all; the figure saturates instead.
    long long bytes = kb * 1024;
    set_integer(out, static_cast<int32_t>(std::min<long long>(bytes, INT32_MAX)));
}

// S command, S result file, N return
void bif_execute_program() {
    std::string command = name_from_cell(string_operand(), command_max);
    std::string result_name = name_from_cell(string_operand(), result_name_max);
    vmaddr return_cell = number_operand();
    bool return_after = !(num_is_int(return_cell) && num_int(return_cell) == 0);

    // The program's open files do not survive into, or past, the call.
    file_handles_close_all();
    reap_unwaited();
    if (command.empty() || command[0] != '!') {
        if (return_after) exit_at_once(exit_code_not_chained);
        raise_error(err_not_available);
    }

    wait_flag_scope waiting;
    // As the file bifs delete: a read-only result file stays.
    if (!result_name.empty()) file_delete_errno(result_name);
    bool no_wait = command.size() >= 2 && command[1] == '&';
    if (no_wait) command[1] = ' ';

    std::string head = command.substr(0, extension_scan);
    for (auto& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool started = false;
    if (head.find(".EXE") != std::string::npos || head.find(".COM") != std::string::npos ||
        head.find(".BAT") != std::string::npos) {
        size_t from = command.find_first_not_of(' ', 1);
        pid_t pid = from == std::string::npos ? -1 : start_direct(command.substr(from));
        if (pid > 0) {
            started = true;
            if (no_wait) exec_bifs.unwaited.push_back(pid);
            else wait_for_child(pid);
        }
    }
    if (!started) {
        std::string tail = command.substr(1, shell_command_max);
        pid_t pid = start_process("/bin/sh", {"sh", "-c", tail}, false);
        if (pid <= 0) raise_error(err_not_available);
        wait_for_child(pid);
    }
    if (return_after) return;
    // The BASIC program is replaced by the program it started.
    program_exit();
}

exec_state exec_bifs;

void exec_reset() {
    reap_unwaited();
    exec_bifs.args = program_args_t{};
}

void record_program_args(const std::vector<std::string>& argument_vector) {
    exec_bifs.args.name = argument_vector.empty() ? std::string() : argument_vector[0];
    exec_bifs.args.list.assign(argument_vector.begin() + (argument_vector.empty() ? 0 : 1),
                             argument_vector.end());
}
