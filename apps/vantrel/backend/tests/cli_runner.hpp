#pragma once
// Runs vantrel-cli as users and scripts do, collecting its exit code, output and time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace backend_test {

struct Ran {
    int code = -1;
    std::string out, err;
    std::chrono::milliseconds took{0};
    long max_rss_kb = 0;  // the most memory the program held
};

inline std::string drain(int fd) {
    std::string all;
    char buf[4096];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return all;
        all.append(buf, std::size_t(n));
    }
}

// Runs vantrel-cli with the arguments; extra_env entries are added to the environment.
inline Ran run_cli(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    args.insert(args.begin(), VANTREL_CLI);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const bool spawned = ::posix_spawn(&pid, VANTREL_CLI, &fa, nullptr, argv.data(), env.data()) == 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    Ran r;
    if (!spawned) return r;
    r.out = drain(out[0]);  // outputs are small: one pipe cannot fill while the other is read
    r.err = drain(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    r.max_rss_kb = usage.ru_maxrss;
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace backend_test
