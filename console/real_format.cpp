#include "console/real_format.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace patentes {

namespace {

// Significant decimal digits kept of a value before it is rounded for print.
constexpr int SIGNIFICANT_DIGITS = 18;

// The value to 18 significant digits: `digits` reads d.ddd...d times
// 10^exponent.
struct DecimalForm {
  char digits[SIGNIFICANT_DIGITS];
  int exponent;
};

// Takes the magnitude of a finite `value` to 18 significant digits, rounded
// to nearest (the C library's conversion is exact before it rounds).
DecimalForm toDecimalForm(long double magnitude) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%.*Le", SIGNIFICANT_DIGITS - 1, magnitude);
  assert(length > SIGNIFICANT_DIGITS + 2 && length < static_cast<int>(sizeof text));
  (void)length;
  // text: d.ddddddddddddddddde+XX
  DecimalForm form{};
  form.digits[0] = text[0];
  for (int i = 1; i < SIGNIFICANT_DIGITS; ++i) {
    form.digits[i] = text[i + 1];
  }
  form.exponent = std::atoi(text + SIGNIFICANT_DIGITS + 2);
  return form;
}

// Adds one to the decimal integer in `digits`, carrying to the left.
void incrementDigits(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// Returns the decimal integer nearest to form * 10^decimals, a half rounded
// up, with no leading zeros ("" for 0).
std::string scaledDigits(const DecimalForm& form, int decimals) {
  // Digit k of the form has the weight 10^(exponent - k + decimals) once
  // scaled; the digits of weight 1 and above make the integer.
  const int kept = form.exponent + decimals + 1;
  std::string digits;
  if (kept >= SIGNIFICANT_DIGITS) {
    digits.assign(form.digits, SIGNIFICANT_DIGITS);
    digits.append(static_cast<std::size_t>(kept - SIGNIFICANT_DIGITS), '0');
    return digits;
  }
  char firstDropped = '0';
  if (kept >= 0) {
    digits.assign(form.digits, static_cast<std::size_t>(kept));
    firstDropped = form.digits[kept];
  }
  if (firstDropped >= '5') {
    incrementDigits(digits);
  }
  return digits;
}

std::string_view nonFiniteText(long double value) {
  if (std::isnan(value)) {
    return "NAN";
  }
  return value < 0 ? "-INF" : "INF";
}

}  // namespace

std::string formatReal(long double value, int width, int decimals) {
  assert(decimals >= 0 && decimals <= MAX_REAL_DECIMALS);
  std::string text;
  if (!std::isfinite(value)) {
    text = nonFiniteText(value);
  } else {
    std::string digits = scaledDigits(toDecimalForm(std::fabs(value)), decimals);
    const auto fraction = static_cast<std::size_t>(decimals);
    if (digits.size() < fraction + 1) {
      digits.insert(0, fraction + 1 - digits.size(), '0');
    }
    if (fraction > 0) {
      digits.insert(digits.size() - fraction, 1, '.');
    }
    if (value < 0) {
      text.push_back('-');
    }
    text += digits;
  }
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  }
  return text;
}

}  // namespace patentes
