#include "commandline/parameter_map.hpp"

#include <algorithm>
#include <istream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

namespace {

// Appends the converted pieces of `text` cut at `delimiter`: the empty text
// gives none, a trailing delimiter adds no empty piece, adjacent delimiters do.
template <class T, class Converter>
void split(const std::string &text, std::vector<T> &output, char delimiter,
           const Converter &convert) {
  std::istringstream stream(text);
  std::string piece;
  while (std::getline(stream, piece, delimiter)) output.push_back(convert(piece));
}

std::string trim(const std::string &text) {
  const char *whitespace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(whitespace);
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(whitespace);
  return text.substr(first, last - first + 1);
}

int toInt(const std::string &text) {
  return std::stoi(text);
}

// Integer conversion without wrap-around: a negative text is no unsigned value,
// and the whole unsigned 32-bit range is accepted.
unsigned toUnsigned(const std::string &text) {
  const long long value = std::stoll(text);
  if (value < 0 || value > static_cast<long long>(std::numeric_limits<unsigned>::max())) {
    throw std::out_of_range("unsigned");
  }
  return static_cast<unsigned>(value);
}

float toFloat(const std::string &text) {
  return std::stof(text);
}
double toDouble(const std::string &text) {
  return std::stod(text);
}

bool toBool(const std::string &text) {
  // A bare command-line flag has the empty value and means true.
  if (text.empty() || text == "true") return true;
  if (text == "false") return false;
  throw std::invalid_argument("boolean");
}

std::string toString(const std::string &text) {
  return text;
}

// A YAML value as its source gave it, on one line.
std::string yamlText(const YAML::Node &node) {
  YAML::Emitter emitter;
  emitter << YAML::Flow << node;
  return emitter.c_str();
}

// Edits (insertions, deletions, substitutions) that turn a into b.
std::size_t editDistance(const std::string &a, const std::string &b) {
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// The key most like a misspelt one among those asked for: two edits at most, and fewer than
// half its length. Empty when none is, and for a key a reader asked for itself (it knows it).
std::string nearestKey(const std::string &key, const std::set<std::string> &known) {
  if (known.count(key)) return "";
  std::string nearest;
  std::size_t best = std::min<std::size_t>(3, (key.size() + 1) / 2);
  for (const std::string &candidate : known) {
    const std::size_t distance = editDistance(key, candidate);
    if (distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

// The YAML and JSON readers keep the last of two values of a key without a word; group text and
// arguments refuse a repeated key, and so do these: whichever value was meant, the other is lost.
void refuseRepeatedKey(std::set<std::string> &seen, const std::string &key) {
  if (!seen.insert(key).second) {
    throw std::invalid_argument("key " + key + " is given more than once");
  }
}

// Reads one JSON value as the library's stream extraction does (up to the end of the value,
// leaving what follows), refusing a name that the top-level object repeats. It builds the
// document itself from the events of the public SAX interface: the library's own builder is
// internal and changes between its versions.
class JsonWithoutRepeatedKeys {
 public:
  using Json = nlohmann::json;

  explicit JsonWithoutRepeatedKeys(Json &document) : document(document) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(Json::number_integer_t value) { return add(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
  bool number_float(Json::number_float_t value, const Json::string_t &) { return add(value); }
  bool string(Json::string_t &value) { return add(std::move(value)); }
  bool binary(Json::binary_t &value) { return add(std::move(value)); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t &name) {
    if (containers.size() == 1) refuseRepeatedKey(topLevelKeys, name);
    // A repeated name inside a nested object keeps its last value, as the library does.
    member = &(*containers.back())[name];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  // A template, so that the library's own error type is thrown.
  template <class Exception>
  bool parse_error(std::size_t, const std::string &, const Exception &error) {
    throw error;
  }

 private:
  // Puts a value where the text has it: the whole document, the next array element or the
  // member whose name came last. Containers being filled are never moved: values are added
  // only to the innermost one.
  Json *place(Json value) {
    if (containers.empty()) {
      document = std::move(value);
      return &document;
    }
    Json &container = *containers.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member = std::move(value);
    return member;
  }
  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    containers.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    containers.pop_back();
    return true;
  }

  Json &document;
  std::vector<Json *> containers;  // the open objects and arrays, outermost first
  Json *member = nullptr;          // the value of the last key read
  std::set<std::string> topLevelKeys;
};

}  // namespace

struct ParameterMap::Impl {
  YAML::Node root;                            // top-level YAML pairs, unconverted
  std::map<std::string, std::string> values;  // arguments, group text, JSON, add()
  std::set<std::string> used;                 // keys read by a getter
  mutable std::set<std::string> asked;        // keys asked for with has(): the readers' keys

  // The YAML entry for a key, looked up without creating it.
  YAML::Node yamlEntry(const std::string &key) const {
    const YAML::Node &constRoot = root;
    return constRoot[key];
  }

  template <class T, class Converter>
  T get(const std::string &key, const char *typeName, const Converter &convert) {
    const auto found = values.find(key);
    if (found != values.end()) {
      used.insert(key);
      try {
        return convert(found->second);
      } catch (const std::logic_error &) {
        throw std::invalid_argument(std::string("invalid ") + typeName + " value for " + key +
                                    ": " + found->second);
      }
    }
    const YAML::Node node = yamlEntry(key);
    if (!node.IsDefined()) throw std::runtime_error("key " + key + " not found");
    used.insert(key);
    try {
      return node.as<T>();
    } catch (const YAML::Exception &) {
      // The library's own message names neither the key nor the type it wanted.
      throw std::invalid_argument(std::string("invalid ") + typeName + " value for " + key + ": " +
                                  yamlText(node));
    }
  }

  template <class T, class Converter>
  std::vector<T> getVector(const std::string &key, const char *typeName, const Converter &convert) {
    const auto found = values.find(key);
    if (found != values.end()) {
      used.insert(key);
      std::vector<T> result;
      try {
        split(found->second, result, ',', convert);
      } catch (const std::logic_error &) {
        throw std::invalid_argument(std::string("invalid ") + typeName + " value for std::vector<" +
                                    key + ">: " + found->second);
      }
      return result;
    }
    const YAML::Node node = yamlEntry(key);
    if (!node.IsDefined()) throw std::runtime_error("key " + key + " not found");
    used.insert(key);
    try {
      return node.as<std::vector<T>>();
    } catch (const YAML::Exception &) {
      throw std::invalid_argument(std::string("invalid ") + typeName + " value for std::vector<" +
                                  key + ">: " + yamlText(node) + " (expected a sequence of " +
                                  typeName + " values)");
    }
  }
};

ParameterMap::ParameterMap() : impl(std::make_unique<Impl>()) {}
ParameterMap::~ParameterMap() = default;

void ParameterMap::parseCommandLine(int argc, const char *const *argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::size_t dashes = argument.find_first_not_of('-');
    if (dashes == 0 || dashes == std::string::npos) {
      throw std::runtime_error("invalid parameter " + argument);
    }
    const std::string rest = argument.substr(dashes);
    const std::size_t equals = rest.find('=');
    if (equals == std::string::npos) {
      add(rest, "");
    } else {
      add(rest.substr(0, equals), rest.substr(equals + 1));
    }
  }
}

void ParameterMap::parseText(std::istream &stream, char groupSeparator, char keyValueSeparator) {
  std::string group;
  while (std::getline(stream, group, groupSeparator)) {
    group = trim(group);
    if (group.empty()) continue;
    std::vector<std::string> pieces;
    split(group, pieces, keyValueSeparator, toString);
    if (pieces.size() != 2) throw std::runtime_error("Could not parse group: " + group);
    add(pieces[0], pieces[1]);
  }
}

void ParameterMap::parseString(const std::string &text, char groupSeparator,
                               char keyValueSeparator) {
  std::istringstream stream(text);
  parseText(stream, groupSeparator, keyValueSeparator);
}

void ParameterMap::parseYaml(std::istream &stream) {
  const YAML::Node document = YAML::Load(stream);
  std::set<std::string> keys;
  // Iterating a scalar or null yields nothing; a top-level sequence fails on its
  // first element, whose key is not a valid node.
  for (const auto &pair : document) {
    const std::string key = pair.first.as<std::string>();
    refuseRepeatedKey(keys, key);
    impl->root[key] = pair.second;
  }
}

void ParameterMap::parseJson(std::istream &stream) {
  nlohmann::json document;
  JsonWithoutRepeatedKeys reader(document);
  nlohmann::json::sax_parse(stream, &reader, nlohmann::json::input_format_t::json, false);
  if (document.is_null() || (document.is_array() && document.empty())) return;
  if (!document.is_object()) {
    throw std::runtime_error(
        "invalid JSON parameters: expected an object whose values are strings");
  }
  // Members come in ascending name order.
  for (const auto &member : document.items()) {
    if (!member.value().is_string()) {
      throw std::runtime_error("invalid JSON value for " + member.key() +
                               ": values must be strings");
    }
    add(member.key(), member.value().get<std::string>());
  }
}

void ParameterMap::add(const std::string &key, const std::string &value) {
  if (!impl->values.emplace(key, value).second) {
    throw std::invalid_argument("Got parameter `-" + key + "` multiple times.");
  }
}

bool ParameterMap::has(const std::string &key) const {
  impl->asked.insert(key);
  return impl->values.count(key) > 0 || impl->yamlEntry(key).IsDefined();
}

int ParameterMap::getInt(const std::string &key) {
  return impl->get<int>(key, "integer", toInt);
}

unsigned ParameterMap::getUnsigned(const std::string &key) {
  return impl->get<unsigned>(key, "unsigned", toUnsigned);
}

float ParameterMap::getFloat(const std::string &key) {
  return impl->get<float>(key, "float", toFloat);
}

double ParameterMap::getDouble(const std::string &key) {
  return impl->get<double>(key, "double", toDouble);
}

bool ParameterMap::getBool(const std::string &key) {
  return impl->get<bool>(key, "boolean", toBool);
}

std::string ParameterMap::getString(const std::string &key) {
  return impl->get<std::string>(key, "string", toString);
}

std::vector<int> ParameterMap::getIntVector(const std::string &key) {
  return impl->getVector<int>(key, "int", toInt);
}

std::vector<double> ParameterMap::getDoubleVector(const std::string &key) {
  return impl->getVector<double>(key, "double", toDouble);
}

std::vector<std::string> ParameterMap::getStringVector(const std::string &key) {
  return impl->getVector<std::string>(key, "string", toString);
}

std::set<std::string> ParameterMap::unusedKeys() const {
  std::set<std::string> unused;
  for (const auto &entry : impl->values) {
    if (impl->used.count(entry.first) == 0) unused.insert(entry.first);
  }
  for (const auto &pair : impl->root) {
    const std::string key = pair.first.as<std::string>();
    if (impl->used.count(key) == 0) unused.insert(key);
  }
  return unused;
}

void ParameterMap::checkUnusedKeys() {
  const std::set<std::string> unused = unusedKeys();
  if (unused.empty()) return;
  std::string message = "unused key(s):";
  for (const std::string &key : unused) {
    message += " " + key;
    const std::string nearest = nearestKey(key, impl->asked);
    if (!nearest.empty()) message += " (did you mean " + nearest + "?)";
  }
  throw std::runtime_error(message);
}
