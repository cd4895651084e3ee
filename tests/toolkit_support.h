// Subprocesses for the toolkit tests. The test runner has Qt's threads
// running, so a forked child must not call anything that may take a lock
// (malloc, setenv) before it execs: posix_spawn with everything prepared
// in the parent.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace toolkit_test {

// The current environment with `set` replacing (or adding) variables and
// `unset` removed.
inline std::vector<std::string> environment(const std::map<std::string, std::string>& set,
                                            const std::vector<std::string>& unset = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string name = kv.substr(0, kv.find('='));
        bool drop = set.count(name) > 0;
        for (auto& u : unset) drop |= u == name;
        if (!drop) env.push_back(kv);
    }
    for (auto& [k, v] : set) env.push_back(k + "=" + v);
    return env;
}

// Starts `argv[0]` with that environment; standard output and error go to
// the files named (empty: /dev/null). Returns the pid, or -1.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& out = "", const std::string& err = "") {
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.empty() ? "/dev/null" : err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

}  // namespace toolkit_test
