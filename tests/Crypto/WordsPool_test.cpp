// The seed words and the phrase and password draws: the table against the
// published list (its SHA-256 and the committed file), the phrase form, and the
// statistics of many draws (every index, uniformity, no modulo bias).

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Crypto/Crypto.h"
#include "Crypto/WordsPool.h"
#include "support/CryptoTestHelpers.h"

namespace {

// Splits at every single space and keeps empty pieces, so a doubled, leading or trailing space
// yields an empty word that IndexOf rejects. An empty phrase yields one empty word.
std::vector<std::string> Words(const std::string& APhrase) {
    std::vector<std::string> words;
    size_t start = 0;
    while (true) {
        const size_t space = APhrase.find(' ', start);
        words.push_back(APhrase.substr(start, space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    return words;
}

size_t IndexOf(std::string_view AWord) {
    // Binary search relies on SeedWords being sorted, which the table test checks. A word not in
    // the table gets SeedWords.size() as its not-found mark.
    const auto it = std::lower_bound(SeedWords.begin(), SeedWords.end(), AWord);
    return it != SeedWords.end() && *it == AWord ? size_t(it - SeedWords.begin())
                                                 : SeedWords.size();
}

TEST(WordsPool, TableIsThePublishedList) {
    // A newline follows each word, the same layout as the data file, so the hash and the
    // byte-for-byte file comparison see identical text.
    std::string joined;
    for (std::string_view word : SeedWords) {
        joined.append(word);
        joined += '\n';
    }
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t*>(joined.data()), joined.size(), digest);
    EXPECT_EQ(Hex(digest, sizeof digest),
              "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");

    // Binary mode leaves line endings untranslated, so the comparison with the joined table is
    // byte exact.
    std::ifstream file(std::string(ZORVIK_SOURCE_DIR) + "/data/bip39-english.txt",
                       std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), joined);

    EXPECT_EQ(SeedWords.front(), "abandon");
    EXPECT_EQ(SeedWords.back(), "zoo");
    EXPECT_TRUE(std::is_sorted(SeedWords.begin(), SeedWords.end()));
    // Sorted order plus 2048 distinct entries means no word appears twice, so each word has
    // exactly one index.
    EXPECT_EQ(std::set<std::string_view>(SeedWords.begin(), SeedWords.end()).size(), 2048u);
    for (std::string_view word : SeedWords) {
        EXPECT_GE(word.size(), 3u);
        EXPECT_LE(word.size(), 8u);
        EXPECT_TRUE(std::all_of(word.begin(), word.end(), [](char c) {
            return c >= 'a' && c <= 'z';
        })) << word;
    }
}

TEST(WordsPool, PhraseIsTwelveTableWordsJoinedBySingleSpaces) {
    for (int i = 0; i < 200; ++i) {
        // Each phrase must split into exactly 12 pieces, and each piece must be in the table; any
        // stray space shows up as an extra or empty piece.
        const std::string phrase = GenerateSeedPhrase();
        const auto words = Words(phrase);
        ASSERT_EQ(words.size(), 12u) << phrase;
        for (const auto& word : words) EXPECT_LT(IndexOf(word), 2048u) << phrase;
    }
}

TEST(WordsPool, TwoPhrasesInARowDiffer) {
    // Two identical 12-word draws are vanishingly unlikely from 2048^12 outcomes, so equality
    // points to repeated output.
    for (int i = 0; i < 20; ++i) EXPECT_NE(GenerateSeedPhrase(), GenerateSeedPhrase());
}

// 5000 phrases draw 60000 indices, about 29 per index: a missing index, a
// skewed half or a chi-square far above its 2047 degrees of freedom (sd 64)
// shows a draw that is not uniform over 0 .. 2047.
TEST(WordsPool, IndicesAreUniformOverTheTable) {
    std::vector<int> counts(2048, 0);
    int withRepeat = 0;
    const int phrases = 5000;
    for (int i = 0; i < phrases; ++i) {
        const auto words = Words(GenerateSeedPhrase());
        std::set<std::string> distinct(words.begin(), words.end());
        if (distinct.size() < words.size()) ++withRepeat;
        for (const auto& word : words) ++counts[IndexOf(word)];
    }
    // 5000 * 12 / 2048 gives about 29.3 expected draws per index.
    const double expected = phrases * 12.0 / 2048;
    double chi2 = 0;
    int lowHalf = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        EXPECT_GT(counts[i], 0) << "index " << i << " never drawn";
        chi2 += (counts[i] - expected) * (counts[i] - expected) / expected;
        if (i < 1024) lowHalf += counts[i];
    }
    // The statistic has mean 2047 and standard deviation sqrt(2 * 2047), about 64, and the bound
    // allows 8 deviations above the mean.
    EXPECT_LT(chi2, 2047 + 8 * 64.0);
    // The low half expects 30000 of the 60000 draws. The variance is 60000 / 4 = 15000, so 6 *
    // sqrt(15000) is six standard deviations.
    EXPECT_NEAR(lowHalf, phrases * 6, 6 * std::sqrt(phrases * 3.0));
    // About 3 phrases in 100 repeat a word (1 - 2047!/(2035! 2048^12) = 3.2%).
    EXPECT_GT(withRepeat, phrases * 0.015);
    // With a repeat probability near 0.032, about 160 of 5000 phrases repeat a word; the bounds of
    // 75 and 250 leave wide room.
    EXPECT_LT(withRepeat, phrases * 0.05);
}

TEST(SecureRandomRange, PasswordHasNineDigitsAndSpreadsOverTheRange) {
    std::set<std::string> seen;
    std::set<char> firstDigits;
    for (int i = 0; i < 2000; ++i) {
        // Both bounds are inclusive, as the single-value ranges below show, and the result comes
        // back as decimal text.
        const std::string password = SecureRandomRange(100000000, 999999999);
        ASSERT_EQ(password.size(), 9u) << password;
        ASSERT_TRUE(std::all_of(password.begin(), password.end(), ::isdigit)) << password;
        ASSERT_GE(password, "100000000");
        firstDigits.insert(password[0]);
        seen.insert(password);
    }
    // All nine leading digits 1 to 9 must occur, and fewer than 10 of the 2000 draws may repeat
    // among 900 million possible values.
    EXPECT_EQ(firstDigits.size(), 9u);
    EXPECT_GT(seen.size(), 1990u);
    EXPECT_EQ(SecureRandomRange(7, 7), "7");
    EXPECT_EQ(SecureRandomRange(-3, -3), "-3");
}

// A bound of 3 * 2^62: a plain remainder of a 64-bit draw would give results
// below 2^62 with probability 2/5 instead of 1/3.
TEST(SecureRandomRange, UniformDrawHasNoModuloBias) {
    // A fair draw below this bound falls under 2^62 one time in three.
    const uint64_t bound = 3ull << 62;
    const int draws = 3000;
    int low = 0;
    for (int i = 0; i < draws; ++i) {
        const uint64_t value = SecureUniform(bound);
        ASSERT_LT(value, bound);
        if (value < (1ull << 62)) ++low;
    }
    // low is binomial with mean 1000 and variance 3000 * 2/9, about 667, so the tolerance is five
    // standard deviations, about 129. A biased draw would centre near 1200.
    EXPECT_NEAR(low, draws / 3.0, 5 * std::sqrt(draws * 2.0 / 9));
}

}  // namespace
