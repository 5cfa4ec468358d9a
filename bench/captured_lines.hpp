/*
 * Sends the process's standard error to a temporary file from construction until release(), which
 * restores the descriptor and returns the captured text. Call release() once, before destruction:
 * the destructor just closes the file.
 */
#ifndef QUILVANE_BENCH_CAPTURED_LINES_HPP
#define QUILVANE_BENCH_CAPTURED_LINES_HPP

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// The engine's lines on standard error while the run lasts.
class CapturedLines {
 public:
  CapturedLines() : file(std::tmpfile()), standardError(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    dup2(fileno(file), STDERR_FILENO);
  }
  ~CapturedLines() { std::fclose(file); }

  std::vector<std::string> release() {
    std::fflush(stderr);
    dup2(standardError, STDERR_FILENO);
    close(standardError);
    std::rewind(file);
    std::vector<std::string> lines;
    char line[4096];
    while (std::fgets(line, sizeof(line), file)) lines.emplace_back(line);
    // Each string keeps its newline; a line over 4095 characters comes back in pieces.
    return lines;
  }

 private:
  std::FILE *file;
  int standardError;
};

#endif
