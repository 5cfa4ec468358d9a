#ifndef QUILVANE_RECORDER_LINE_FILE_HPP
#define QUILVANE_RECORDER_LINE_FILE_HPP

#include <sys/types.h>

#include <string>

namespace recorder {

// A text file of a recording written line by line ("data.jsonl", the text copies). Each line
// reaches the file with one write, so the lines written before a crash are on disk. Creating
// the file fails loudly; later, a failed write (disk full, a vanished device) costs one
// warning and the lines from then on, and the file is cut back to end with a whole line.
class LineFile {
 public:
  // Creates or truncates the file and writes firstLine; throws std::runtime_error naming the
  // path and the reason when either fails.
  LineFile(const std::string &path, std::string firstLine);
  ~LineFile();

  // Appends the line and a line feed; false once writing has failed.
  bool writeLine(std::string line);

  LineFile(const LineFile &) = delete;
  LineFile &operator=(const LineFile &) = delete;

 private:
  int append(std::string &line);  // 0 or the error number

  std::string path;
  int fd;
  off_t size = 0;  // bytes of whole lines in the file
  bool failed = false;
};

}  // namespace recorder

#endif
