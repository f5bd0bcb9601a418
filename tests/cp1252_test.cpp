/*
 * Checks the conversion between UTF-8 and code page 1252 both ways, for literals at compile time
 * and for strings at run time, including input that has no place in the code page.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/cp1252.h"

namespace patentes {
namespace {

TEST(Cp1252, LiteralsConvertAtCompileTime) {
  constexpr auto text = cp1252("¿Índice? ñ €");
  EXPECT_EQ(text.view(), std::string_view("\xBF\xCDndice? \xF1 \x80"));
}

TEST(Cp1252, EveryByteRoundTripsThroughUtf8) {
  // Starts at the blank, leaving out the control bytes; the bytes that the code page leaves
  // undefined, such as 0x81, must come back too.
  for (int b = 32; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    std::string utf8;
    appendUtf8(byte, utf8);
    EXPECT_EQ(utf8ToCp1252(utf8), byte) << b;
  }
}

TEST(Cp1252, Utf8OfTheSpanishLetters) {
  std::string utf8;
  appendUtf8("\xD3\xE1\xBF\x93", utf8);
  EXPECT_EQ(utf8, "Óá¿“");
}

TEST(Cp1252, CharactersOutsideTheCodePageAndMalformedBytesAreDropped) {
  EXPECT_EQ(utf8ToCp1252("a\xE2\x82\xAC"
                         "b"),
            "a\x80"
            "b");  // € is 0x80
  EXPECT_EQ(utf8ToCp1252("a日b"), "ab");
  // 0xFF never occurs in UTF-8, and 0xC3 lacks its second byte.
  EXPECT_EQ(utf8ToCp1252("a\xFF\xC3"), "a");
  EXPECT_EQ(utf8ToCp1252("\xC0\xAF"), "");  // overlong
}

}  // namespace
}  // namespace patentes
