#ifndef QUILVANE_COMMANDLINE_PARAMETER_MAP_HPP
#define QUILVANE_COMMANDLINE_PARAMETER_MAP_HPP

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Where parameter settings enter as text: command-line style arguments, group
// text ("key value;key value"), a YAML document and a JSON object of strings.
// The typed getters remember every key they read, so that keys nobody read can
// be rejected with checkUnusedKeys(). A map serves one reading and is never copied.
//
// Settings from arguments, group text, JSON and add() live in one table where a
// key may occur once; YAML keys live apart, and a later YAML text replaces the
// keys it repeats. One YAML or JSON text that names a key twice is refused. Where
// a key is in both, the string table decides.
class ParameterMap {
 public:
  ParameterMap();
  virtual ~ParameterMap();
  ParameterMap(const ParameterMap &) = delete;
  ParameterMap &operator=(const ParameterMap &) = delete;

  // Reads "-key=value", "--key" (empty value) and so on from argv[1..argc-1].
  void parseCommandLine(int argc, const char *const *argv);
  void parseText(std::istream &stream, char groupSeparator, char keyValueSeparator);
  void parseString(const std::string &text, char groupSeparator, char keyValueSeparator);
  // Copies the top-level pairs of the stream's first YAML document. A key the document
  // names twice: std::invalid_argument "key <key> is given more than once".
  void parseYaml(std::istream &stream);
  // Adds the members of one JSON object whose values are all strings. A name the object
  // repeats: std::invalid_argument "key <key> is given more than once".
  void parseJson(std::istream &stream);
  void add(const std::string &key, const std::string &value);
  // Presence in either source; does not mark the key as read.
  bool has(const std::string &key) const;

  // Typed getters. Errors: std::runtime_error "key <key> not found";
  // std::invalid_argument "invalid <type> value for <key>: <value>" for a value
  // that does not convert, text or YAML (where the YAML value is written on one line).
  int getInt(const std::string &key);
  unsigned getUnsigned(const std::string &key);
  float getFloat(const std::string &key);
  double getDouble(const std::string &key);
  bool getBool(const std::string &key);
  std::string getString(const std::string &key);
  // Text values are cut at ','.
  std::vector<int> getIntVector(const std::string &key);
  std::vector<double> getDoubleVector(const std::string &key);
  std::vector<std::string> getStringVector(const std::string &key);

  // Keys given but never read by a getter, in ascending byte order.
  std::set<std::string> unusedKeys() const;
  // Throws std::runtime_error "unused key(s): a b" unless every key was read. A key
  // within two edits of one a reader asked for with has() gets a suggestion:
  // "unused key(s): maxTrack (did you mean maxTracks?)".
  virtual void checkUnusedKeys();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

#endif
