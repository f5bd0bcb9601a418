// Windows-1252, the program's character set, and its conversion to and from
// the Unicode of the terminal (UTF-8).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace patentes {

// Returns the Unicode code point of a Windows-1252 byte. The five bytes that
// the code page leaves undefined map to the C1 controls of the same value.
char32_t cp1252ToUnicode(std::uint8_t byte);

// Returns the Windows-1252 byte of a code point, or nullopt when it has none.
std::optional<std::uint8_t> unicodeToCp1252(char32_t code);

// Appends the UTF-8 form of each Windows-1252 byte of `text` to `out`.
void appendUtf8(std::string_view text, std::string& out);

// Appends the UTF-8 form of `code` to `out`.
void appendUtf8(char32_t code, std::string& out);

// Returns the Windows-1252 form of UTF-8 `text`; code points with no
// Windows-1252 byte and malformed sequences are dropped.
std::string utf8ToCp1252(std::string_view text);

// Decodes one UTF-8 sequence at the start of `text`. Returns the code point
// and sets `used` to its length; a malformed sequence gives nullopt with
// `used` 1 (or the bytes of a truncated sequence that `text` ends with, 0 when
// more bytes are needed to decide).
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& used);

// Returns the code point that shows the Windows-1252 byte `byte` in the
// terminal: a blank for the control codes, which the window never shows, DEL
// and the five bytes that the code page leaves undefined among them.
char32_t displayCharacter(std::uint8_t byte);

namespace detail {
inline constexpr std::array<char32_t, 32> CP1252_HIGH_CONTROLS = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

consteval std::uint8_t toCp1252Byte(char32_t code) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
    return static_cast<std::uint8_t>(code);
  }
  for (std::size_t i = 0; i < CP1252_HIGH_CONTROLS.size(); ++i) {
    if (CP1252_HIGH_CONTROLS[i] == code) {
      return static_cast<std::uint8_t>(0x80 + i);
    }
  }
  throw "character outside Windows-1252";  // a compile-time error in cp1252()
}
}  // namespace detail

// A Windows-1252 text made at compile time from a UTF-8 literal.
template <std::size_t N>
struct Cp1252Literal {
  std::array<char, N> bytes{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {bytes.data(), size}; }
  constexpr operator std::string_view() const { return view(); }
};

// Converts a UTF-8 string literal to Windows-1252 at compile time, so that
// the program's Spanish texts can be written as they read:
//   constexpr auto TITLE = cp1252("GENERACIÓN DE OPERACIONES");
template <std::size_t N>
consteval Cp1252Literal<N> cp1252(const char (&utf8)[N]) {
  Cp1252Literal<N> out;
  for (std::size_t i = 0; i + 1 < N;) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    char32_t code = lead;
    std::size_t more = 0;
    if (lead >= 0xF0) {
      code = lead & 0x07u;
      more = 3;
    } else if (lead >= 0xE0) {
      code = lead & 0x0Fu;
      more = 2;
    } else if (lead >= 0xC0) {
      code = lead & 0x1Fu;
      more = 1;
    }
    for (std::size_t k = 1; k <= more; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    i += 1 + more;
    out.bytes[out.size++] = static_cast<char>(detail::toCp1252Byte(code));
  }
  return out;
}

}  // namespace patentes
