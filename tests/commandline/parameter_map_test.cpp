/*
 * Checks how ParameterMap takes settings from command-line arguments, group text, YAML and JSON,
 * and how its getters turn them into typed values. Arguments, group text and JSON behave as one
 * store in which a repeated key is an error, while YAML values sit beside it and give way to it.
 * Reading a key marks it, and checkUnusedKeys throws for stored keys without a mark, so several
 * tests end with that call to show that their reads reached the keys. Maps are local to a test or
 * a loop pass, so no state carries over.
 */
#include "commandline/parameter_map.hpp"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

namespace {

using Strings = std::vector<std::string>;

// Expects `action` to throw exactly `Exception` with exactly `message`.
template <class Exception, class Action>
void expectThrowWithMessage(Action action, const std::string &message) {
  // An exception that is not derived from Exception is not caught here; it leaves the helper and
  // GoogleTest reports it as a failure of the running test.
  try {
    action();
    ADD_FAILURE() << "expected an exception with: " << message;
  } catch (const Exception &e) {
    // The handler also accepts derived classes, as YAML::Exception is for std::runtime_error.
    // typeid of the reference gives the dynamic type, so such a subclass fails here.
    EXPECT_EQ(typeid(e), typeid(Exception)) << e.what();
    EXPECT_EQ(e.what(), message);
  }
}

// The pointers borrow the text of `arguments`, which outlives the call. The first entry stands for
// the program name, so callers put a dummy such as "prog" in front of the options they mean to
// test.
void parseArguments(ParameterMap &map, const Strings &arguments) {
  std::vector<const char *> argv;
  for (const std::string &argument : arguments) argv.push_back(argument.c_str());
  map.parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

void parseYaml(ParameterMap &map, const std::string &text) {
  std::istringstream stream(text);
  map.parseYaml(stream);
}

void parseJson(ParameterMap &map, const std::string &text) {
  std::istringstream stream(text);
  map.parseJson(stream);
}

// The first argument is skipped even though "-program" looks like an option. For the others the
// leading dashes are dropped and the first '=' splits key from value, so "---c=x=y" gives key c
// with "x=y", "--b" gives an empty value and "-=5" an empty key.
TEST(ParameterMapCommandLine, ReadsKeysAndValuesAfterAnyNumberOfDashes) {
  ParameterMap map;
  parseArguments(map, {"-program", "-a=1", "--b", "---c=x=y", "-=5"});
  EXPECT_EQ(map.getString("a"), "1");
  EXPECT_EQ(map.getString("b"), "");
  EXPECT_EQ(map.getString("c"), "x=y");
  EXPECT_EQ(map.getString(""), "5");
  EXPECT_FALSE(map.has("program"));
  EXPECT_FALSE(map.has("-program"));
  map.checkUnusedKeys();
}

// "--" has neither a key nor a '=' and is refused, whereas "-=5" in the test above is accepted
// with an empty key.
TEST(ParameterMapCommandLine, RejectsArgumentsThatAreNotOptions) {
  for (const std::string bad : {"a=1", "--", ""}) {
    ParameterMap map;
    expectThrowWithMessage<std::runtime_error>(
        [&] {
          parseArguments(map, {"prog", bad});
        },
        "invalid parameter " + bad);
  }
}

// Arguments are stored one by one, so "-a" is already in the map as a flag with empty text when
// "1" fails. An empty text reads as true, and nothing is rolled back.
TEST(ParameterMapCommandLine, SeparateValueFailsAfterTheFlagWasAdded) {
  ParameterMap map;
  expectThrowWithMessage<std::runtime_error>(
      [&] {
        parseArguments(map, {"prog", "-a", "1"});
      },
      "invalid parameter 1");
  EXPECT_TRUE(map.has("a"));
  EXPECT_TRUE(map.getBool("a"));
}

// The second value is refused before it can overwrite the first, so a caller that catches the
// error still reads 1.
TEST(ParameterMapCommandLine, RepeatedKeyFailsAndKeepsTheFirstValue) {
  ParameterMap map;
  expectThrowWithMessage<std::invalid_argument>(
      [&] {
        parseArguments(map, {"prog", "-a=1", "-a=2"});
      },
      "Got parameter `-a` multiple times.");
  EXPECT_EQ(map.getInt("a"), 1);
}

// The ';' ends a group and the ' ' parts key from value. Blanks, tabs and line ends around a group
// are trimmed, and a group with nothing left, as between ";;" or after the last ';', is skipped.
TEST(ParameterMapText, ReadsGroupsAndSkipsBlankOnes) {
  ParameterMap map;
  map.parseString(" \tmaxTracks 300\n;;useStereo false; \n ;last x;", ';', ' ');
  EXPECT_EQ(map.getInt("maxTracks"), 300);
  EXPECT_FALSE(map.getBool("useStereo"));
  EXPECT_EQ(map.getString("last"), "x");
  EXPECT_TRUE(map.unusedKeys().empty());
}

TEST(ParameterMapText, RejectsGroupsThatAreNotOneKeyAndOneValue) {
  // The third group has two blanks between key and value. Separators are not merged, so it is
  // refused like a group of three words.
  for (const std::string group : {"alone", "key one two", "key  value"}) {
    ParameterMap map;
    // The bad group stands between two good ones and has blanks around it. The message quotes it
    // trimmed, and since groups are stored in order, "ok" is kept while "after" is not reached.
    expectThrowWithMessage<std::runtime_error>(
        [&] { map.parseString("ok 1; " + group + " ;after 2", ';', ' '); },
        "Could not parse group: " + group);
    EXPECT_TRUE(map.has("ok"));
    EXPECT_FALSE(map.has("after"));
  }
}

// The key given as an argument collides with the same key from group text and from JSON. The
// message writes it with a dash, `-a`, even when the second value comes from JSON.
TEST(ParameterMapText, KeyRepeatedAcrossSourcesIsAnError) {
  ParameterMap map;
  parseArguments(map, {"prog", "-a=1"});
  EXPECT_THROW(map.parseString("a 2", ';', ' '), std::invalid_argument);
  expectThrowWithMessage<std::invalid_argument>([&] { parseJson(map, R"({"a": "3"})"); },
                                                "Got parameter `-a` multiple times.");
}

// Unlike the string sources, separate YAML texts are merged: b goes from 2 to 4, a keeps its 1 and
// c is added. Only a repeat within one text is refused.
TEST(ParameterMapYaml, ALaterTextReplacesTheKeysItRepeats) {
  ParameterMap map;
  parseYaml(map, "a: 1\nb: 2\n");
  parseYaml(map, "b: 4\nc: [1, 2]\n");
  EXPECT_EQ(map.getInt("a"), 1);
  EXPECT_EQ(map.getInt("b"), 4);
  EXPECT_EQ(map.getIntVector("c"), (std::vector<int>{1, 2}));
}

// Both libraries keep the last of two values without a word; the map refuses the text, as
// group text and arguments refuse a repeated key. Keys are compared as the texts the readers
// ask for, so a quoted and a plain spelling are one key; names inside a value are no keys.
TEST(ParameterMapYamlAndJson, ATextNamingAKeyTwiceIsRefused) {
  const struct {
    const char *yaml;
    const char *key;
  } yamlCases[] = {
      {"maxTracks: 100\nuseStereo: false\nmaxTracks: 200\n", "maxTracks"},
      {"{a: 1, a: 1}", "a"},
      {"'1': x\n1: y\n", "1"},
  };
  for (const auto &c : yamlCases) {
    ParameterMap map;
    expectThrowWithMessage<std::invalid_argument>([&] { parseYaml(map, c.yaml); },
                                                  std::string("key ") + c.key +
                                                      " is given more than once");
  }
  // Equal values do not excuse a repeat, and the object after the first one in the second text
  // plays no part. In the third text a also holds a value that is no string, yet the repeat is
  // what gets reported, so names are checked before values.
  const struct {
    const char *json;
    const char *key;
  } jsonCases[] = {
      {R"({"maxTracks": "100", "useStereo": "false", "maxTracks": "200"})", "maxTracks"},
      {R"({"a": "1", "a": "1"} {"a": "2"})", "a"},
      {R"({"a": {"b": ["1", {"c": "2"}]}, "a": "3"})", "a"},
  };
  for (const auto &c : jsonCases) {
    ParameterMap map;
    expectThrowWithMessage<std::invalid_argument>([&] { parseJson(map, c.json); },
                                                  std::string("key ") + c.key +
                                                      " is given more than once");
    // No key has been read, so an empty set means an empty map: the text is refused as a whole,
    // without storing useStereo first.
    EXPECT_TRUE(map.unusedKeys().empty()) << c.json;
  }
  // Only the names of the top-level object are keys: a name repeated inside another object, or
  // found in two objects, is none, and the text fails for what it is.
  const struct {
    const char *json;
    const char *message;
  } otherObjectCases[] = {
      {R"({"a": {"b": "1", "b": "2"}})", "invalid JSON value for a: values must be strings"},
      {R"({"a": {"b": "1"}, "b": "2"})", "invalid JSON value for a: values must be strings"},
      {R"([{"a": "1"}, {"a": "1"}])",
       "invalid JSON parameters: expected an object whose values are strings"},
  };
  // A repeat would raise std::invalid_argument. The helper compares exact types, so
  // std::runtime_error here shows that the nested names were not counted as keys.
  for (const auto &c : otherObjectCases) {
    ParameterMap map;
    expectThrowWithMessage<std::runtime_error>([&] { parseJson(map, c.json); }, c.message);
  }
}

TEST(ParameterMapYaml, EmptyAndNullValuesArePresent) {
  ParameterMap map;
  parseYaml(map, "empty:\nnothing: null\n");
  EXPECT_TRUE(map.has("empty"));
  EXPECT_TRUE(map.has("nothing"));
  EXPECT_EQ(map.getString("nothing"), "null");
  // The value has no text of its own, so the message shows it as ~, YAML's sign for null. The null
  // that was written out keeps its spelling, as getString shows.
  expectThrowWithMessage<std::invalid_argument>([&] { map.getInt("empty"); },
                                                "invalid integer value for empty: ~");
}

// An empty text and a lone scalar pass without an error and leave the map empty. A sequence raises
// yaml-cpp's own InvalidNode.
TEST(ParameterMapYaml, ScalarOrEmptyDocumentAddsNothingAndSequenceFails) {
  ParameterMap map;
  parseYaml(map, "");
  parseYaml(map, "just a scalar");
  EXPECT_TRUE(map.unusedKeys().empty());
  EXPECT_THROW(parseYaml(map, "- a\n- b\n"), YAML::InvalidNode);
}

// A key in both stores is no repeat. The YAML list could not be read as an integer, so getting 7
// proves that the argument is used although it came later, and the one read marks the key for both
// stores.
TEST(ParameterMapYaml, StringSourceDecidesForAKeyInBoth) {
  ParameterMap map;
  parseYaml(map, "a: [not, an, integer]\n");
  parseArguments(map, {"prog", "-a=7"});
  EXPECT_TRUE(map.has("a"));
  EXPECT_EQ(map.getInt("a"), 7);
  map.checkUnusedKeys();
}

TEST(ParameterMapJson, AddsStringMembersAndIgnoresTrailingText) {
  ParameterMap map;
  parseJson(map, R"({"b": "2", "a": "x"} trailing garbage)");
  EXPECT_EQ(map.getInt("b"), 2);
  EXPECT_EQ(map.getString("a"), "x");
  // An empty array passes like null and an empty object, since it has no elements to refuse; an
  // array with a string in it fails in the next test.
  for (const std::string empty : {"null", "{}", "[]"}) {
    ParameterMap other;
    parseJson(other, empty);
    EXPECT_TRUE(other.unusedKeys().empty()) << empty;
  }
}

TEST(ParameterMapJson, RejectsValuesThatAreNotStrings) {
  for (const std::string value : {"300", "true", "null", "[\"1\"]", "{}"}) {
    ParameterMap map;
    expectThrowWithMessage<std::runtime_error>(
        [&] { parseJson(map, R"({"a": "1", "maxTracks": )" + value + R"(, "z": "2"})"); },
        "invalid JSON value for maxTracks: values must be strings");
    // Members are added in name order up to the offending one.
    EXPECT_TRUE(map.has("a"));
    EXPECT_FALSE(map.has("z"));
  }
  for (const std::string document : {"3", "true", "\"text\"", "[\"a\"]"}) {
    ParameterMap map;
    EXPECT_THROW(parseJson(map, document), std::runtime_error) << document;
  }
}

// The library's parse_error reaches the caller unchanged. The parse comes before any member is
// stored, so the map stays empty even when the text begins like a valid object.
TEST(ParameterMapJson, MalformedTextRaisesTheParseError) {
  for (const std::string document : {"", "{\"a\": ", "{\"a\" \"1\"}"}) {
    ParameterMap map;
    EXPECT_THROW(parseJson(map, document), nlohmann::json::parse_error) << document;
    EXPECT_TRUE(map.unusedKeys().empty());
  }
}

TEST(ParameterMapHas, DoesNotMarkAndIsCaseSensitive) {
  ParameterMap map;
  parseArguments(map, {"prog", "-maxTracks=3"});
  EXPECT_TRUE(map.has("maxTracks"));
  EXPECT_FALSE(map.has("maxtracks"));
  EXPECT_FALSE(map.has("missing"));
  // has("maxtracks") asked for a key only one edit away, but maxTracks was asked for as well, so
  // the message makes no suggestion.
  expectThrowWithMessage<std::runtime_error>([&] { map.checkUnusedKeys(); },
                                             "unused key(s): maxTracks");
}

// The key c is in both stores but is listed once. The set sorts the names, so the message has them
// in order whatever source they came from.
TEST(ParameterMapUnusedKeys, ListsKeysOfBothSourcesOnceInOrder) {
  ParameterMap map;
  parseArguments(map, {"prog", "-b=1", "-c=2", "-read=3"});
  parseYaml(map, "a: 1\nc: 2\n");
  map.getInt("read");
  EXPECT_EQ(map.unusedKeys(), (std::set<std::string>{"a", "b", "c"}));
  expectThrowWithMessage<std::runtime_error>([&] { map.checkUnusedKeys(); },
                                             "unused key(s): a b c");
  ParameterMap empty;
  empty.checkUnusedKeys();
}

// A misspelt key is named with the key a reader asked for that it is nearest to: within two
// edits, and fewer than half its own length. A key a reader asked for itself gets none.
TEST(ParameterMapUnusedKeys, SuggestTheNearestKeyAReaderAskedFor) {
  ParameterMap map;
  // maxTrack is one edit from maxTracks, and gfttblocksize two from gfttBlockSize. ab is one edit
  // from abc, but one is not fewer than half of its two letters; zzz is three edits from the
  // nearest key.
  parseYaml(map, "maxTrack: 1\ngfttblocksize: 2\nzzz: 3\nab: 4\nxy: 5\n");
  for (const char *key : {"maxTracks", "maxTrackLength", "gfttBlockSize", "abc", "xy"}) {
    // has records the key as asked for without marking it, so xy is still listed as unused.
    map.has(key);
  }
  expectThrowWithMessage<std::runtime_error>(
      [&] { map.checkUnusedKeys(); },
      "unused key(s): ab gfttblocksize (did you mean gfttBlockSize?) maxTrack (did you mean "
      "maxTracks?) xy zzz");
}

// A failed lookup must not create the key; otherwise a later unused-key check would complain about
// a setting nobody gave.
TEST(ParameterMapGetters, MissingKeyThrowsAndStaysUnmarked) {
  ParameterMap map;
  expectThrowWithMessage<std::runtime_error>([&] { map.getDouble("nowhere"); },
                                             "key nowhere not found");
  EXPECT_THROW(map.getIntVector("nowhere"), std::runtime_error);
  EXPECT_TRUE(map.unusedKeys().empty());
}

struct TextCase {
  std::string value;
  std::string expected;  // result printed, or the whole error text
};

// Reads `value` under key k with one getter and prints the result.
template <class Getter>
std::string readText(const std::string &value, Getter getter) {
  ParameterMap map;
  map.add("k", value);
  try {
    std::ostringstream out;
    out << getter(map);
    // For an unmarked key this throws std::runtime_error, which the handler below does not catch,
    // so it cannot pass for a conversion error.
    map.checkUnusedKeys();  // failed reads mark their key too
    return out.str();
  } catch (const std::invalid_argument &e) {
    EXPECT_TRUE(map.unusedKeys().empty());
    return e.what();
  }
}

TEST(ParameterMapGetters, ScalarTextConversions) {
  const auto getInt = [](ParameterMap &m) { return m.getInt("k"); };
  const auto getUnsigned = [](ParameterMap &m) { return m.getUnsigned("k"); };
  const auto getFloat = [](ParameterMap &m) { return m.getFloat("k"); };
  const auto getDouble = [](ParameterMap &m) { return m.getDouble("k"); };
  const auto getBool = [](ParameterMap &m) { return m.getBool("k"); };
  // The number at the start of the text counts and the rest is dropped, so "12abc" gives 12 and
  // "3.9" gives 3. 2147483648 is one more than a 32-bit int holds and is refused, not wrapped.
  const std::vector<TextCase> ints = {
      {"42", "42"},
      {" -7", "-7"},
      {"12abc", "12"},
      {"3.9", "3"},
      {"abc", "invalid integer value for k: abc"},
      {"", "invalid integer value for k: "},
      {"2147483648", "invalid integer value for k: 2147483648"},
  };
  for (const TextCase &c : ints) EXPECT_EQ(readText(c.value, getInt), c.expected) << c.value;
  // 4294967295 is the largest 32-bit unsigned value. A minus sign is refused, where a plain
  // conversion would wrap -1 round to that same number.
  const std::vector<TextCase> unsignedValues = {
      {"15", "15"},
      {"4294967295", "4294967295"},
      {"-1", "invalid unsigned value for k: -1"},
      {"4294967296", "invalid unsigned value for k: 4294967296"},
      {"x", "invalid unsigned value for k: x"},
  };
  for (const TextCase &c : unsignedValues) {
    EXPECT_EQ(readText(c.value, getUnsigned), c.expected) << c.value;
  }
  // 1e39 is beyond the largest float, about 3.4e38, but well within a double, so the same text
  // succeeds with getDouble below.
  const std::vector<TextCase> floats = {
      {"0.5", "0.5"},
      {"1e39", "invalid float value for k: 1e39"},
      {"none", "invalid float value for k: none"},
  };
  for (const TextCase &c : floats) EXPECT_EQ(readText(c.value, getFloat), c.expected) << c.value;
  EXPECT_EQ(readText("1e39", getDouble), "1e+39");
  EXPECT_EQ(readText("1e999", getDouble), "invalid double value for k: 1e999");
  // Empty text is true because a bare flag such as "-a" is stored that way. Otherwise only the
  // lower-case words count; the "1" and "0" expected are just how a stream prints a bool.
  const std::vector<TextCase> bools = {
      {"", "1"},
      {"true", "1"},
      {"false", "0"},
      {"True", "invalid boolean value for k: True"},
      {"1", "invalid boolean value for k: 1"},
      {"yes", "invalid boolean value for k: yes"},
  };
  for (const TextCase &c : bools) EXPECT_EQ(readText(c.value, getBool), c.expected) << c.value;
}

// A comma at the end adds no element, so "1,2," has two. An empty piece in the middle is an error
// for numbers but a valid empty string for strings. The message puts the key, not the element
// type, between the angle brackets.
TEST(ParameterMapGetters, VectorTextConversions) {
  ParameterMap map;
  map.add("empty", "");
  map.add("trailing", "1,2,");
  map.add("blanks", " 1, 2");
  map.add("gap", "1,,2");
  map.add("doubles", "0.5,-1e3");
  map.add("strings", "a,,b");
  EXPECT_TRUE(map.getIntVector("empty").empty());
  EXPECT_EQ(map.getIntVector("trailing"), (std::vector<int>{1, 2}));
  EXPECT_EQ(map.getIntVector("blanks"), (std::vector<int>{1, 2}));
  expectThrowWithMessage<std::invalid_argument>([&] { map.getIntVector("gap"); },
                                                "invalid int value for std::vector<gap>: 1,,2");
  EXPECT_EQ(map.getDoubleVector("doubles"), (std::vector<double>{0.5, -1000}));
  EXPECT_EQ(map.getStringVector("strings"), (Strings{"a", "", "b"}));
}

// A YAML value that does not convert is named by its key and the type wanted, as a text value
// is, and written as the source gave it.
TEST(ParameterMapGetters, YamlValuesUseTheLibraryConversions) {
  ParameterMap map;
  // In YAML 1,2 is a plain scalar, not a sequence, and text is split at commas only when it comes
  // from a string source. That is why csv fails as a vector while list and v need brackets.
  parseYaml(map,
            "i: 5\nu: -1\nlist: [1, 2]\ncsv: 1,2\nf: 0.25\nb: true\ns: text\n"
            "v: [0.5, 2]\n");
  EXPECT_EQ(map.getInt("i"), 5);
  expectThrowWithMessage<std::invalid_argument>([&] { map.getUnsigned("u"); },
                                                "invalid unsigned value for u: -1");
  expectThrowWithMessage<std::invalid_argument>([&] { map.getInt("list"); },
                                                "invalid integer value for list: [1, 2]");
  expectThrowWithMessage<std::invalid_argument>(
      [&] { map.getIntVector("csv"); },
      "invalid int value for std::vector<csv>: 1,2 (expected a sequence of int values)");
  EXPECT_EQ(map.getFloat("f"), 0.25f);
  EXPECT_TRUE(map.getBool("b"));
  EXPECT_EQ(map.getString("s"), "text");
  EXPECT_EQ(map.getDoubleVector("v"), (std::vector<double>{0.5, 2}));
  // Failed conversions mark their key too.
  map.checkUnusedKeys();
}

}  // namespace
