/*
 * Checks SubstringIndex against a plain std::string::find over the same texts. One test runs fixed
 * rows through fresh indexes, each built by Add and then queried once by Contains. The other
 * builds indexes from random short texts. It then checks every substring of every text, and
 * hundreds of random needles, against PlainContains.
 */
#include "update/substring_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kestoval {
namespace {

// Reference answer: true when any text holds the needle. So an empty needle matches as soon as one
// text exists, even an empty one, and never matches an empty list.
bool PlainContains(const std::vector<std::string>& texts, const std::string& needle) {
  for (const std::string& text : texts) {
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(SubstringIndexTest, AnswersLikeThePlainSearch) {
  struct Row {
    const char* name;
    std::vector<std::string> texts;
    std::string needle;
    bool expected;
  };
  // Each row is answered by an index holding only its own texts. The "no match spans two texts"
  // row fixes that "ab" and "cd" must not behave like "abcd", where "bc" would be found.
  const Row rows[] = {
      {"empty index, empty needle", {}, "", false},
      {"empty index", {}, "a", false},
      {"empty needle, one empty text", {""}, "", true},
      {"empty needle", {"data/a.dat.aup"}, "", true},
      {"whole text", {"data/a.dat.aup"}, "data/a.dat.aup", true},
      {"inner part", {"other/xa.dat"}, "a.dat", true},
      {"letter case counts", {"data/a.dat.aup"}, "A.DAT", false},
      {"no match spans two texts", {"ab", "cd"}, "bc", false},
      {"longer than every text", {"abc"}, "abcd", false},
      {"suffix of the second text", {"xyz", "hello"}, "llo", true},
      {"shared prefixes", {"data/maps/a", "data/maps/b", "data/mops"}, "maps/b", true},
      {"shared prefixes, absent", {"data/maps/a", "data/maps/b", "data/mops"}, "mops/a", false},
      {"any byte", {std::string("a\0b\xff", 4)}, std::string("\0b\xff", 3), true},
      {"backslashes", {"Data\\x.pak"}, "\\x.pak", true},
  };
  for (const Row& row : rows) {
    SubstringIndex index;
    for (const std::string& text : row.texts) index.Add(text);
    EXPECT_EQ(index.Contains(row.needle), row.expected) << row.name;
  }
}

// Random texts over a small alphabet make many repeats, clones and shared prefixes; every
// substring of every text must be found, and random needles answered as the plain search.
TEST(SubstringIndexTest, MatchesThePlainSearchOnRandomTexts) {
  // A fixed seed makes every run draw the same texts and needles, so a failure repeats.
  std::mt19937 random(20151107);
  for (int round = 0; round < 30; ++round) {
    const int alphabet = 2 + round % 4;
    // Lengths run from 0 to max_length inclusive, so empty texts occur too. Letters are the first
    // `alphabet` letters from 'a', and `alphabet` cycles through 2, 3, 4 and 5 over the rounds.
    auto random_text = [&](int max_length) {
      std::string text(random() % (max_length + 1), 'a');
      for (char& c : text) c = static_cast<char>('a' + random() % alphabet);
      return text;
    };
    std::vector<std::string> texts;
    SubstringIndex index;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      texts.push_back(random_text(12));
      index.Add(texts.back());
    }
    for (const std::string& text : texts) {
      // Both bounds go up to the text's size, so the empty substring and the whole text are
      // checked as well.
      for (size_t from = 0; from <= text.size(); ++from) {
        for (size_t to = from; to <= text.size(); ++to) {
          ASSERT_TRUE(index.Contains(text.substr(from, to - from)))
              << "round " << round << " text " << text;
        }
      }
    }
    for (int i = 0; i < 500; ++i) {
      std::string needle = random_text(8);
      ASSERT_EQ(index.Contains(needle), PlainContains(texts, needle))
          << "round " << round << " needle " << needle;
    }
  }
}

}  // namespace
}  // namespace kestoval
