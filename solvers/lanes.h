// Doubles handled side by side, one frequency in each lane.
//
// Every operation acts on each lane on its own with the IEEE double
// operation of the same name, so a lane gives the bits the scalar code gives:
// no lane ever mixes with the others, nothing is contracted or reassociated.
// The frequency-domain solvers run several frequencies through the same grid
// pass this way: two lanes (Lanes), or four (WideLanes) where the passes are
// also built for AVX2. With GCC and Clang this maps onto the vector registers
// of the target (SSE2 on x86-64, two of them for four lanes; NEON on
// AArch64); elsewhere onto plain doubles.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
// Four lanes returned by value would come back differently from functions
// built for other targets; these functions are inline and never do. Four
// lanes go in by reference, for the same reason.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace solvers {

#if defined(__GNUC__) || defined(__clang__)

// Aligned like a double, so that arrays of lanes may start wherever the
// host allocator puts them.
template <int N>
struct LaneVector {
  typedef double type __attribute__((vector_size(8 * N), aligned(8)));
};
template <int N>
using LanesOf = typename LaneVector<N>::type;

#else

template <int N>
struct LaneArray {
  double v[N];
};
template <int N>
using LanesOf = LaneArray<N>;

#define EIF_LANEWISE(op)                                                 \
  template <int N>                                                       \
  inline LaneArray<N> operator op(LaneArray<N> a, LaneArray<N> b) {      \
    for (int i = 0; i < N; ++i) a.v[i] = a.v[i] op b.v[i];               \
    return a;                                                            \
  }
EIF_LANEWISE(+)
EIF_LANEWISE(-)
EIF_LANEWISE(*)
EIF_LANEWISE(/)
#undef EIF_LANEWISE
template <int N>
inline LaneArray<N> operator-(LaneArray<N> a) {
  for (int i = 0; i < N; ++i) a.v[i] = -a.v[i];
  return a;
}

#endif

constexpr int kLanes = 2;
typedef LanesOf<kLanes> Lanes;

inline Lanes splat(double x) { return Lanes{x, x}; }
inline Lanes lanesOf(double a, double b) { return Lanes{a, b}; }

constexpr int kWideLanes = 4;
typedef LanesOf<kWideLanes> WideLanes;

inline WideLanes splatWide(double x) { return WideLanes{x, x, x, x}; }
inline WideLanes wideLanesOf(const double (&v)[kWideLanes]) { return WideLanes{v[0], v[1], v[2], v[3]}; }

#if defined(__GNUC__) || defined(__clang__)
inline double lane(Lanes v, int i) { return v[i]; }
inline double lane(const WideLanes& v, int i) { return v[i]; }
#else
inline double lane(Lanes v, int i) { return v.v[i]; }
inline double lane(const WideLanes& v, int i) { return v.v[i]; }
#endif

// A complex value per lane, real and imaginary parts apart. Templates take
// the lane count, not the vector type, which as a template argument would
// lose its alignment.
template <int N>
struct ComplexOf {
  LanesOf<N> re;
  LanesOf<N> im;
};
typedef ComplexOf<kLanes> ComplexLanes;
typedef ComplexOf<kWideLanes> ComplexWideLanes;

inline ComplexLanes splatComplex(double re, double im) { return {splat(re), splat(im)}; }
inline ComplexWideLanes splatComplexWide(double re, double im) { return {splatWide(re), splatWide(im)}; }

// The same formulas as solver_complex.h, lane by lane.
template <int N>
inline ComplexOf<N> addLanes(const ComplexOf<N>& a, const ComplexOf<N>& b) {
  return {a.re + b.re, a.im + b.im};
}
template <int N>
inline ComplexOf<N> multiplyLanes(const ComplexOf<N>& a, const ComplexOf<N>& b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
template <int N>
inline ComplexOf<N> scaleLanes(const LanesOf<N>& factor, const ComplexOf<N>& a) {
  return {factor * a.re, factor * a.im};
}

// Stores part by part: GCC copies a whole struct of vectors through the
// stack, a dozen moves more per store in a hot loop.
template <int N>
inline void put(ComplexOf<N>& destination, const ComplexOf<N>& value) {
  destination.re = value.re;
  destination.im = value.im;
}

}  // namespace solvers
