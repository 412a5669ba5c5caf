// Complex arithmetic for the frequency-domain solvers, written out by hand.
//
// The results are defined to the last bit by the textbook formulas, so the
// products and quotients below are spelled out: the library operators add
// NaN recovery to products and rescale quotients, which changes low bits and
// non-finite cases.
#pragma once

#include <cmath>

namespace solvers {

struct Complex {
  double re;
  double im;
};

// A complex column in the host's layout: real and imaginary parts in two
// separate planes.
struct ComplexColumn {
  double* re;
  double* im;
};

inline Complex add(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }

// (a.re + i a.im)(b.re + i b.im), zero parts included: a purely imaginary
// factor still multiplies through its zero real part.
inline Complex multiply(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// A real factor scales both parts.
inline Complex scale(double factor, Complex a) { return {factor * a.re, factor * a.im}; }

// num/den over den's squared modulus, without rescaling against overflow.
inline Complex divide(Complex num, Complex den) {
  const double modulus2 = den.im * den.im + den.re * den.re;
  return {(num.re * den.re + num.im * den.im) / modulus2,
          (num.im * den.re - num.re * den.im) / modulus2};
}

// -num/den in the same plain form; the sign is taken outside the quotient so
// that zero parts come out with the signs of that form.
inline Complex negatedQuotient(Complex num, Complex den) {
  const double modulus2 = den.im * den.im + den.re * den.re;
  return {-(num.re * den.re + num.im * den.im) / modulus2,
          (num.re * den.im - num.im * den.re) / modulus2};
}

// exp(-i*angle) = cos(angle) - i*sin(angle).
inline Complex unitPhasor(double angle) { return {std::cos(angle), -std::sin(angle)}; }

}  // namespace solvers
