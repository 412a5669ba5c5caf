// Two doubles handled side by side, one frequency in each lane.
//
// Every operation acts on each lane on its own with the IEEE double
// operation of the same name, so a lane gives the bits the scalar code gives:
// no lane ever mixes with the other, nothing is contracted or reassociated.
// The frequency-domain solvers run two frequencies through the same grid pass
// this way. With GCC and Clang this maps onto the vector registers of the
// target (SSE2 on x86-64, NEON on AArch64); elsewhere onto two scalars.
#pragma once

namespace solvers {

constexpr int kLanes = 2;

#if defined(__GNUC__) || defined(__clang__)

// Aligned like a double, so that arrays of lanes may start wherever the
// host allocator puts them.
typedef double Lanes __attribute__((vector_size(16), aligned(8)));

inline Lanes splat(double x) { return Lanes{x, x}; }
inline double lane(Lanes v, int i) { return v[i]; }
inline Lanes lanesOf(double a, double b) { return Lanes{a, b}; }

#else

struct Lanes {
  double v[2];
};
inline Lanes splat(double x) { return Lanes{{x, x}}; }
inline double lane(Lanes v, int i) { return v.v[i]; }
inline Lanes lanesOf(double a, double b) { return Lanes{{a, b}}; }
inline Lanes operator+(Lanes a, Lanes b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
inline Lanes operator-(Lanes a, Lanes b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
inline Lanes operator*(Lanes a, Lanes b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
inline Lanes operator/(Lanes a, Lanes b) { return {{a.v[0] / b.v[0], a.v[1] / b.v[1]}}; }
inline Lanes operator-(Lanes a) { return {{-a.v[0], -a.v[1]}}; }

#endif

// A complex value per lane, real and imaginary parts apart.
struct ComplexLanes {
  Lanes re;
  Lanes im;
};

inline ComplexLanes splatComplex(double re, double im) { return {splat(re), splat(im)}; }

// The same formulas as solver_complex.h, lane by lane.
inline ComplexLanes addLanes(ComplexLanes a, ComplexLanes b) { return {a.re + b.re, a.im + b.im}; }
inline ComplexLanes multiplyLanes(ComplexLanes a, ComplexLanes b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline ComplexLanes scaleLanes(Lanes factor, ComplexLanes a) { return {factor * a.re, factor * a.im}; }

}  // namespace solvers
