// The bounded string operations at their edges.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/bounded_string.h"

using veltocust::memset_s;
using veltocust::snprintf_s;
using veltocust::sscanf_s;
using veltocust::strncpy_s;
using veltocust::strtok_s;

// This program is linked with -Wl,--wrap=vsnprintf (see CMakeLists.txt and
// Android.bp): every call of the general formatter passes here, and what the
// watched destination holds at that moment is kept.
namespace {
const char* gWatchedDest = nullptr;
// Set together with the address. The wrapper copies exactly this many bytes, terminator or not, so
// it must not exceed the real buffer.
size_t gWatchedSize = 0;
std::vector<std::string> gDestAtFormatter;
}  // namespace

// With --wrap the linker binds this name to the genuine vsnprintf, so the wrapper can forward
// without calling itself.
extern "C" int __real_vsnprintf(char* dest, size_t size, const char* format, va_list args);
// The snapshot is taken before forwarding, because the real call overwrites the destination.
// Matching on the address keeps calls that format into other buffers out of the list.
extern "C" int __wrap_vsnprintf(char* dest, size_t size, const char* format, va_list args) {
  if (dest != nullptr && dest == gWatchedDest) gDestAtFormatter.emplace_back(dest, gWatchedSize);
  return __real_vsnprintf(dest, size, format, args);
}

TEST(BoundedString, SnprintfFitsOrLeavesEmpty) {
  struct Case {
    // The count excludes the terminator, so it must stay below the size: size 4 with count 4 is
    // refused even for a single character.
    size_t destSize, maxCount;
    size_t textLength;
    int want;
  };
  const Case cases[] = {
      {4, 3, 3, 3},       // exact fit
      {4, 3, 4, -1},      // one over
      {4, 3, 0, 0},       // empty text
      {4, 4, 1, -1},      // a count that leaves no room for the terminator
      {128, 127, 127, 127},
      {128, 127, 128, -1},
      {100, 99, 99, 99},
      {100, 99, 100, -1},
      {20, 19, 19, 19},
      {20, 10, 11, -1},   // the count binds before the destination size
      {20, 10, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.destSize << " count " << c.maxCount << " text " << c.textLength);
    // Eight guard bytes follow the declared size. For size 4 the string holds 12 bytes, and bytes
    // 4 to 11 must still be 'x' after the call.
    std::string dest(c.destSize + 8, 'x');
    std::string text(c.textLength, 'a');
    int got = snprintf_s(dest.data(), c.destSize, c.maxCount, "%s", text.c_str());
    EXPECT_EQ(got, c.want);
    EXPECT_STREQ(dest.c_str(), c.want == -1 ? "" : text.c_str());
    EXPECT_EQ(dest.substr(c.destSize), std::string(8, 'x')) << "wrote past the destination";
  }
}

TEST(BoundedString, SnprintfFormatsAndRefusesBadArguments) {
  char dest[20];
  EXPECT_EQ(snprintf_s(dest, sizeof(dest), 19, "%s/%s", "/vendor", "a.xml"), 13);
  EXPECT_STREQ(dest, "/vendor/a.xml");
  EXPECT_EQ(snprintf_s(dest, sizeof(dest), 19, "%s%03d", "001", 2), 6);
  EXPECT_STREQ(dest, "001002");
  // Size 0 has no room even for a terminator, so only the return value is checked.
  EXPECT_EQ(snprintf_s(dest, 0, 0, "%s", "a"), -1);
  EXPECT_EQ(snprintf_s(nullptr, 10, 9, "%s", "a"), -1);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
// Formats of plain text and %s pieces are composed without printf; they
// must give exactly what printf gives, and fit or leave nothing at each edge.
TEST(BoundedString, SnprintfPlainPiecesMatchPrintfAtEveryLength) {
  // Every format gets three arguments; printf ignores the ones it does not use.
  const char* const formats[] = {"%s/%s", "%s/%s/%s", "%s", "dir=%s;", "100%% %s", "plain text", "%s%s", "/%s/"};
  const std::string pieces[] = {"", "a", "/vendor/etc", std::string(63, 'd'), std::string(64, 'e')};
  for (const char* format : formats) {
    for (const std::string& first : pieces) {
      for (const std::string& second : pieces) {
        const char* third = "version.txt";
        // The longest result is two 64-character pieces, two slashes and the 11 characters of
        // "version.txt": 141 in all, so the reference itself is never cut.
        char expected[256];
        int expectedLength = std::snprintf(expected, sizeof(expected), format, first.c_str(), second.c_str(), third);
        // Besides 0, 1 and 127, the counts sit one below, at and one above the exact length. For
        // "/vendor/etc" alone that is 10, 11 and 12, of which only 10 must be refused. A
        // 141-character result has its three neighbouring counts skipped below and is tested as a
        // refusal at 127.
        for (size_t maxCount : {size_t{0}, size_t{1}, static_cast<size_t>(expectedLength) - 1,
                                static_cast<size_t>(expectedLength), static_cast<size_t>(expectedLength) + 1,
                                size_t{127}}) {
          if (maxCount > 127) continue;  // expectedLength 0 wraps the first of these
          SCOPED_TRACE(testing::Message() << format << " [" << first << "] [" << second << "] count " << maxCount);
          // A destination exactly as large as the count allows, so that
          // any byte written past it shows.
          const size_t destSize = maxCount + 1;
          std::string dest(destSize + 8, 'x');
          int got = snprintf_s(dest.data(), destSize, maxCount, format, first.c_str(), second.c_str(), third);
          bool fits = static_cast<size_t>(expectedLength) <= maxCount;
          EXPECT_EQ(got, fits ? expectedLength : -1);
          EXPECT_STREQ(dest.c_str(), fits ? expected : "");
          EXPECT_EQ(dest.substr(destSize), std::string(8, 'x')) << "wrote past the destination";
        }
      }
    }
  }
}
#pragma GCC diagnostic pop

// %d and %0Nd are composed without printf too, as the version folding
// uses them ("%s%03d"): exactly what printf gives, at every edge.
TEST(BoundedString, SnprintfIntegersMatchPrintf) {
  // The values straddle the width of three: 999 fills it, 1000 exceeds it and must not be cut, and
  // -1 becomes "-01" because the sign uses up width. The smallest int is written as a subtraction
  // because 2147483648 does not fit an int literal.
  const int values[] = {0, 1, -1, 7, 42, -42, 99, 100, 999, 1000, -999, 12345, 2147483647, -2147483647 - 1};
  const char* const prefixes[] = {"", "001", "001002003004005"};
  for (int value : values) {
    for (const char* prefix : prefixes) {
      struct Format {
        const char* name;
        // Both pointers take the prefix first and the value second, whatever order the format
        // uses; the lambdas swap them where needed. This lets one loop drive every format while
        // each format stays a literal.
        int (*ours)(char*, size_t, size_t, const char*, int);
        int (*theirs)(char*, size_t, const char*, int);
      };
      const Format formats[] = {
          {"%s%03d", [](char* d, size_t n, size_t c, const char* p, int v) { return snprintf_s(d, n, c, "%s%03d", p, v); },
           [](char* d, size_t n, const char* p, int v) { return std::snprintf(d, n, "%s%03d", p, v); }},
          {"%s%d", [](char* d, size_t n, size_t c, const char* p, int v) { return snprintf_s(d, n, c, "%s%d", p, v); },
           [](char* d, size_t n, const char* p, int v) { return std::snprintf(d, n, "%s%d", p, v); }},
          {"[%09d]%s", [](char* d, size_t n, size_t c, const char* p, int v) { return snprintf_s(d, n, c, "[%09d]%s", v, p); },
           [](char* d, size_t n, const char* p, int v) { return std::snprintf(d, n, "[%09d]%s", v, p); }},
          {"%01d.%s", [](char* d, size_t n, size_t c, const char* p, int v) { return snprintf_s(d, n, c, "%01d.%s", v, p); },
           [](char* d, size_t n, const char* p, int v) { return std::snprintf(d, n, "%01d.%s", v, p); }},
      };
      for (const Format& format : formats) {
        char expected[64];
        int expectedLength = format.theirs(expected, sizeof(expected), prefix, value);
        // Every result has at least one character, so subtracting 1 cannot wrap here. The longest,
        // "[-2147483648]" with the 15-character prefix, has 28 characters and is refused at 19.
        for (size_t maxCount : {static_cast<size_t>(expectedLength) - 1, static_cast<size_t>(expectedLength),
                                size_t{19}}) {
          SCOPED_TRACE(testing::Message() << format.name << " [" << prefix << "] " << value << " count " << maxCount);
          std::string dest(maxCount + 1 + 8, 'x');
          int got = format.ours(dest.data(), maxCount + 1, maxCount, prefix, value);
          bool fits = static_cast<size_t>(expectedLength) <= maxCount;
          EXPECT_EQ(got, fits ? expectedLength : -1);
          EXPECT_STREQ(dest.c_str(), fits ? expected : "");
          EXPECT_EQ(dest.substr(maxCount + 1), std::string(8, 'x')) << "wrote past the destination";
        }
      }
    }
  }
}

// A null %s argument and other conversions take the printf path.
TEST(BoundedString, SnprintfOtherConversionsStillFormat) {
  char dest[64];
  char expected[64];
  const char* volatile none = nullptr;  // hidden from the format checker
  // The text printed for a null %s is up to the C library, so the expected result is taken from it
  // at run time instead of being spelled out.
  std::snprintf(expected, sizeof(expected), "%s/%s", none, "a");
  EXPECT_EQ(snprintf_s(dest, sizeof(dest), 63, "%s/%s", none, "a"), static_cast<int>(std::strlen(expected)));
  EXPECT_STREQ(dest, expected);
  EXPECT_EQ(snprintf_s(dest, sizeof(dest), 63, "%s/%d", "/odm", 7), 6);
  EXPECT_STREQ(dest, "/odm/7");
  EXPECT_EQ(snprintf_s(dest, sizeof(dest), 63, "%.3s/%s", "/vendor", "x"), 5);
  EXPECT_STREQ(dest, "/ve/x");
  // "/odm/12" needs 7 characters. The destination has 64 bytes, so it is the count of 5 that
  // refuses it.
  EXPECT_EQ(snprintf_s(dest, sizeof(dest), 5, "%s/%d", "/odm", 12), -1);
  EXPECT_STREQ(dest, "");
}

// A format that is not plain throughout goes to vsnprintf with the
// destination exactly as the caller left it: nothing of the plain pieces
// before the first other conversion is written first.
const char* volatile gNone = nullptr;  // hidden from the format checker

TEST(BoundedString, SnprintfDecidesBeforeItWrites) {
  struct Case {
    const char* name;
    int (*format)(char* dest);
    // Null means the expected text must come from the C library, and an empty string means a
    // refusal with -1. In the refusal case "/odm/" takes 5 of the 6 allowed characters and "12"
    // brings the total to 7.
    const char* want;
  };
  const Case cases[] = {
      {"%ld after %s and text",
       [](char* dest) { return snprintf_s(dest, 64, 63, "%s/%s/%ld", "/odm", "etc", 7L); }, "/odm/etc/7"},
      {"%3d after text", [](char* dest) { return snprintf_s(dest, 64, 63, "abc%s%3d", "001", 2); }, "abc001  2"},
      {"a null %s before %03d",
       [](char* dest) { return snprintf_s(dest, 64, 63, "%s%03d", static_cast<const char*>(gNone), 5); }, nullptr},
      {"a null %s after a plain one",
       [](char* dest) { return snprintf_s(dest, 64, 63, "%s-%s", "/vendor", static_cast<const char*>(gNone)); },
       nullptr},
      // The plain pieces alone fit; with the number they do not.
      {"too long only with the number", [](char* dest) { return snprintf_s(dest, 64, 6, "%s%ld", "/odm/", 12L); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill has the same length as the watched size, so the snapshot can be compared whole and
    // a single early byte, even a terminator, would show.
    std::string dest(64, '#');
    gDestAtFormatter.clear();
    gWatchedDest = dest.data();
    gWatchedSize = dest.size();
    int got = c.format(dest.data());
    // The watch ends before the checks, so later formatting is not recorded and no pointer to this
    // iteration's string outlives it.
    gWatchedDest = nullptr;
    ASSERT_EQ(gDestAtFormatter.size(), 1u) << "the general formatter was not reached";
    EXPECT_EQ(gDestAtFormatter[0], std::string(64, '#')) << "written before the format was known";
    if (c.want != nullptr) {
      EXPECT_STREQ(dest.c_str(), c.want);
      EXPECT_EQ(got, c.want[0] == '\0' ? -1 : static_cast<int>(std::strlen(c.want)));
    } else {
      // What vsnprintf makes of a null %s is its own.
      char expected[64];
      // The reference call is chosen by the case's name, so renaming this case in the table
      // without changing it here would compare against the other format.
      if (std::strcmp(c.name, "a null %s before %03d") == 0) {
        std::snprintf(expected, sizeof(expected), "%s%03d", static_cast<const char*>(gNone), 5);
      } else {
        std::snprintf(expected, sizeof(expected), "%s-%s", "/vendor", static_cast<const char*>(gNone));
      }
      EXPECT_STREQ(dest.c_str(), expected);
      EXPECT_EQ(got, static_cast<int>(std::strlen(expected)));
    }
  }
  // Plain formats never reach it.
  char plain[32];
  // The last loop iteration left one entry, which must go before the list can be expected to stay
  // empty.
  gDestAtFormatter.clear();
  gWatchedDest = plain;
  gWatchedSize = sizeof(plain);
  EXPECT_EQ(snprintf_s(plain, sizeof(plain), 31, "%s/%s/%s", "/a", "b", "version.txt"), 16);
  EXPECT_EQ(snprintf_s(plain, sizeof(plain), 31, "%s%03d", "001", -2), 6);
  gWatchedDest = nullptr;
  EXPECT_TRUE(gDestAtFormatter.empty());
}

// The destination may be the first piece of a plain format: an append.
TEST(BoundedString, SnprintfAppendsToItsOwnDestination) {
  // The lengths grow from 7 to 11 to 13. The last append would need 16 where 15 are allowed, and
  // the refusal also discards the text that was already there.
  char dest[16] = "/vendor";
  EXPECT_EQ(snprintf_s(dest, sizeof(dest), 15, "%s/%s", dest, "etc"), 11);
  EXPECT_STREQ(dest, "/vendor/etc");
  EXPECT_EQ(snprintf_s(dest, sizeof(dest), 15, "%s:%s", dest, "x"), 13);
  EXPECT_STREQ(dest, "/vendor/etc:x");
  EXPECT_EQ(snprintf_s(dest, sizeof(dest), 15, "%s%s", dest, "abc"), -1);
  EXPECT_STREQ(dest, "");
}

TEST(BoundedString, StrncpyCopiesCountOrRefuses) {
  struct Case {
    size_t destSize;
    const char* src;
    // Unlike the formatter, a source longer than the count is not an error: "abcdef" with count 3
    // gives "abc". Only a copy that leaves no room for the terminator is refused, as with 33
    // characters into 33 bytes.
    size_t count;
    bool ok;
    const char* want;
  };
  // Named variables, because the table keeps only the pointers from c_str().
  const std::string thirtyTwo(32, 'v'), thirtyThree(33, 'v');
  const Case cases[] = {
      {33, thirtyTwo.c_str(), 32, true, thirtyTwo.c_str()},
      {33, thirtyThree.c_str(), 33, false, ""},
      {4, "abcdef", 3, true, "abc"},
      {4, "ab", 3, true, "ab"},
      {4, "", 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.destSize << " " << c.src << " " << c.count);
    std::string dest(c.destSize + 4, 'x');
    EXPECT_EQ(strncpy_s(dest.data(), c.destSize, c.src, c.count) == 0, c.ok);
    EXPECT_STREQ(dest.c_str(), c.want);
    EXPECT_EQ(dest.substr(c.destSize), "xxxx");
  }
  char dest[4] = "zz";
  EXPECT_NE(strncpy_s(dest, sizeof(dest), nullptr, 1), 0);
  EXPECT_NE(strncpy_s(nullptr, 4, "a", 1), 0);
}

TEST(BoundedString, MemsetFillsCountWithinSize) {
  char block[8];
  std::memset(block, 'x', sizeof(block));
  EXPECT_EQ(memset_s(block, sizeof(block), 0, sizeof(block)), 0);
  // The length is passed explicitly, since a string built from the pointer alone would stop at the
  // first zero.
  EXPECT_EQ(std::string(block, sizeof(block)), std::string(8, '\0'));
  std::memset(block, 'x', sizeof(block));
  // A count of 5 over a size of 4 is refused outright: not even the first four bytes change.
  EXPECT_NE(memset_s(block, 4, 0, 5), 0);
  EXPECT_EQ(std::string(block, sizeof(block)), std::string(8, 'x'));
  EXPECT_NE(memset_s(nullptr, 4, 0, 4), 0);
}

TEST(BoundedString, SscanfCountsConvertedFields) {
  struct Case {
    const char* src;
    // As with the standard sscanf, 0 means the input did not match and -1 means it ended before
    // any conversion.
    int want;
    long long value;
  };
  const Case cases[] = {{"7", 1, 7}, {"  12abc", 1, 12}, {"-3", 1, -3}, {"abc", 0, 0}, {"", -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    // Starts at 0 so that the failing cases also show the variable was left alone.
    long long value = 0;
    EXPECT_EQ(sscanf_s(c.src, "%lld", &value), c.want);
    EXPECT_EQ(value, c.value);
  }
}

// The two strings are split in alternation, so a position shared between calls would mix up their
// pieces. They are arrays because the standard strtok family writes terminators into its input.
TEST(BoundedString, StrtokSkipsEmptyPiecesAndKeepsItsOwnPlace) {
  char first[] = "..1..2.";
  char second[] = "a.b";
  char* firstContext = nullptr;
  char* secondContext = nullptr;
  EXPECT_STREQ(strtok_s(first, ".", &firstContext), "1");
  EXPECT_STREQ(strtok_s(second, ".", &secondContext), "a");
  EXPECT_STREQ(strtok_s(nullptr, ".", &firstContext), "2");
  EXPECT_STREQ(strtok_s(nullptr, ".", &secondContext), "b");
  EXPECT_EQ(strtok_s(nullptr, ".", &firstContext), nullptr);
  EXPECT_EQ(strtok_s(nullptr, ".", &secondContext), nullptr);
  // With nothing but delimiters, the very first call already returns null rather than an empty
  // piece.
  char onlyDots[] = "...";
  char* context = nullptr;
  EXPECT_EQ(strtok_s(onlyDots, ".", &context), nullptr);
  // Any of several delimiters.
  char mixed[] = ",1.,2,.";
  context = nullptr;
  EXPECT_STREQ(strtok_s(mixed, ".,", &context), "1");
  EXPECT_STREQ(strtok_s(nullptr, ".,", &context), "2");
  EXPECT_EQ(strtok_s(nullptr, ".,", &context), nullptr);
}
