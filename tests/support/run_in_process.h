#pragma once
// The importer's entry run inside the test's own process, so that every
// layer between the option and the error line takes part and a test can put
// a fault into one of them (a replaced system call) for the run.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "importer.h"
#include "run_process.h"
#include "temp_dir.h"

// Runs the importer's entry with `arguments`, its standard output and error
// sent to files in `dir` for the time of the call, and returns its exit
// status and what it printed (`signal` stays 0).
inline ProcessOutcome runImporterInProcess(const TempDir& dir, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "z9-mileage-history-20260724");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const std::string outPath = (dir.path() / "stdout").string();
  const std::string errPath = (dir.path() / "stderr").string();
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(STDOUT_FILENO);
  const int savedErr = ::dup(STDERR_FILENO);
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  ProcessOutcome outcome;
  outcome.exitStatus = importerMain(static_cast<int>(arguments.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  for (const int fd : {out, err, savedOut, savedErr}) ::close(fd);

  const auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  outcome.out = slurp(outPath);
  outcome.err = slurp(errPath);
  return outcome;
}
