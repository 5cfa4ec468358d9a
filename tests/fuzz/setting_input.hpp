/*
 * Turns fuzzer bytes into one setting at a time: pickKey draws an entry from the parameter
 * definitions, and settingValue writes a value to suit the kind stored with it. The kind comes
 * from the declared C++ type, so a parameter added to the definitions is drawn here with no
 * further change. All draws consume the same provider, so reordering them changes what an existing
 * input means.
 */
#ifndef QUILVANE_TESTS_FUZZ_SETTING_INPUT_HPP
#define QUILVANE_TESTS_FUZZ_SETTING_INPUT_HPP

// Settings made from fuzzer bytes: any key of the field list with a value of its kind, mostly
// plausible, often at the edges.

#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "commandline/parameters.hpp"
#include "fuzz_input.hpp"

namespace fuzzinput {

enum class SettingKind { BOOLEAN, INTEGER, NUMBER, TEXT, LIST };

struct Key {
  const char *name;
  SettingKind kind;
};

template <class T>
constexpr SettingKind kindOf() {
  // Must precede the integral test, since std::is_integral is true for bool as well.
  if (std::is_same<T, bool>::value) return SettingKind::BOOLEAN;
  if (std::is_integral<T>::value) return SettingKind::INTEGER;
  if (std::is_floating_point<T>::value) return SettingKind::NUMBER;
  if (std::is_same<T, std::vector<double>>::value || std::is_same<T, std::vector<int>>::value)
    return SettingKind::LIST;
  return SettingKind::TEXT;
}

inline const Key &pickKey(FuzzedDataProvider &data) {
  static const std::vector<Key> keys = [] {
    std::vector<Key> list;
// The included definitions expand through this macro, one entry per parameter, with the key turned
// into a string literal. The list is static, so the returned reference stays valid.
#define QUILVANE_PARAMETER(block, type, key, ...) list.push_back({#key, kindOf<type>()});
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER
    return list;
  }();
  return keys[data.ConsumeIntegralInRange<std::size_t>(0, keys.size() - 1)];
}

// Parameter text reads "nan" and "inf" as numbers; YAML spells them ".nan" and ".inf".
inline std::string number(FuzzedDataProvider &data, double low, double high, bool yaml) {
  const double value = consumeDouble(data, low, high);
  if (yaml && std::isnan(value)) return ".nan";
  if (yaml && std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  char text[40];
  // 17 significant digits let a finite double read back exactly; the longest result, such as
  // -1.7976931348623157e+308, has 24 characters and fits.
  std::snprintf(text, sizeof(text), "%.17g", value);
  return text;
}

inline std::string integer(FuzzedDataProvider &data) {
  static const long long edges[] = {-1,   0,      1,   2,    3,      5,          31,           100,
                                    1000, 100000, -50, 9999, 999999, 2147483647, -2147483648LL};
  if (data.ConsumeBool()) {
    // 14 is the last index of the 15 edges; change both together.
    return std::to_string(edges[data.ConsumeIntegralInRange<std::size_t>(0, 14)]);
  }
  return std::to_string(data.ConsumeIntegralInRange<int>(-10, 60));
}

// A value of the kind; lists are written "[a, b]" in YAML and "a,b" in parameter text.
inline std::string settingValue(FuzzedDataProvider &data, SettingKind kind, bool yaml) {
  switch (kind) {
    case SettingKind::BOOLEAN:
      return data.ConsumeBool() ? "true" : "false";
    case SettingKind::INTEGER:
      return integer(data);
    case SettingKind::NUMBER:
      return number(data, -10, 100, yaml);
    case SettingKind::LIST: {
      // A count of 0 gives "[]" in YAML and an empty string in parameter text.
      const int count = data.PickValueInArray({0, 1, 3, 9, 16, 5});
      std::string list;
      for (int i = 0; i < count; ++i) {
        list += (i ? (yaml ? ", " : ",") : "") + number(data, -2, 2, yaml);
      }
      return yaml ? "[" + list + "]" : list;
    }
    case SettingKind::TEXT:
      break;
  }
  std::string text = data.ConsumeRandomLengthString(12);
  if (!yaml) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // Keeps the text from closing its own quotes: a"b is written "a\"b". Other bytes, line breaks
    // included, pass unchanged.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace fuzzinput

#endif
