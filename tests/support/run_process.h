#pragma once
// Runs a program as an operator would and captures what it prints.

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

struct ProcessOutcome {
  int exitStatus = -1;  // -1 when killed by a signal
  int signal = 0;       // the signal that ended it, if one did
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // Variables to set (a value) or remove (nullopt) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> environment;
  bool closeStdout = false;  // start with standard output a pipe already closed for reading
  // Standard output and error are non-blocking pipes of one page, read a
  // little at a time, so that the program meets full pipes (EAGAIN).
  bool slowNonBlockingPipes = false;
  // Runs on a thread of its own while the program runs, given its process id.
  std::function<void(pid_t)> whileRunning = {};
};

inline ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& arguments,
                                 const ProcessOptions& options = {}) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.environment) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return {};
  if (options.slowNonBlockingPipes) {
    for (const int end : {outPipe[1], errPipe[1]}) {
      // The flag belongs to the pipe's open file, which the program shares.
      if (::fcntl(end, F_SETPIPE_SZ, 4096) < 0 ||
          ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK) != 0) {
        return {};
      }
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProcessOutcome outcome;
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return outcome;
  }
  if (options.closeStdout) {
    ::close(outPipe[0]);
    outPipe[0] = -1;
  }
  std::thread watcher;
  if (options.whileRunning) watcher = std::thread(options.whileRunning, pid);

  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = options.closeStdout ? 1 : 2;
  if (options.closeStdout) fds[0].fd = -1;
  char buffer[65536];
  const std::size_t readSize = options.slowNonBlockingPipes ? 256 : sizeof buffer;
  while (open > 0) {
    if (options.slowNonBlockingPipes) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, readSize);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (watcher.joinable()) watcher.join();
  outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}
