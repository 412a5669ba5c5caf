// The neuron of the network simulation as the discrete-time Markov chain it
// is: one forward Euler-Maruyama step of length dt per step,
//
//   v' = v + (dt/cm)*(gL*(eL - v) + muIn + gL*deltaT*E((v - vT)/deltaT)) + s*xi,
//   s^2 = 2*sigma2*gL*dt/cm,   xi standard normal,
//
// with E the simulation's fast exponential (sims/random.h: fastExp) or the
// library exponential. A step that ends at or above vTh is a spike; the
// neuron is then held for heldSteps steps (the spike step and heldSteps - 1
// steps on the refractory ramp) and takes its next free step from
// reentryPotential, the potential of its last held step.
//
// The free density after a step solves
//
//   p(v') = int_{vLb}^{vTh} K(v'|u) p(u) du + nu*K(v'|reentryPotential),
//   int p + heldSteps*nu = 1,
//
// with K the Gaussian one-step kernel and nu the probability of a spike per
// step (rate nu/dt). The integral is taken by the trapezoidal rule on the
// threshold-anchored grid of the continuum solvers (V_{n-1} = vTh, walked
// down by dV), which converges faster than any power of dV/s for a smooth
// integrand: the kernel is cut at kKernelReachInSd standard deviations, so
// the matrix I - z*T is banded. For a weak modulation of muIn at frequency f
// the same matrix with z = exp(-i*2*pi*f*dt) gives the rate response, and
// the ISI transform is z^heldSteps*(A(reentry) + z*sum_k w_k A(V_k) q_k) with
// A(u) the probability of spiking in the step from u and (I - zT) q = K(.|reentry).
//
// Plain C++; memory comes from host::allocate and user interrupts are seen
// through host::interruptPending (host/host_services.h), except in the
// stationary solve into a ChainWorkspace, which a thread other than the
// host's may make: its memory is the C++ heap's, and it looks for an
// interrupt only when told to.
#pragma once

#include <cstdint>
#include <memory>

#include "grid_coefficients.h"
#include "solver_complex.h"
#include "solver_domains.h"

namespace solvers {

// How many SolverParams the chain reads.
constexpr int kChainParams = 10;

// Where the one-step kernel is cut: beyond 8 standard deviations a Gaussian
// keeps a mass of 1e-15.
constexpr double kKernelReachInSd = 8.0;

// Which exponential the drift takes.
enum class ChainExponential {
  simulation,  // sims::fastExp, bit for bit as the simulation evaluates it
  library      // std::exp, the continuum solvers' neuron
};

// How the simulation's refractory ramp ends, in whole steps. With
// M = round(tRef/dt):
//   wholeSteps  plastnet's 'steps' clock: held M steps, the last on the ramp
//               at vTh - ((M-1)*dt/tRef)*(vTh - vRe), one ramp step above vRe;
//   fullRamp    the 'time' clock's ramp: every step k*dt < tRef after the
//               spike is on it, so held floor(tRef/dt) + 1 steps, the last at
//               vTh - (floor(tRef/dt)*dt/tRef)*(vTh - vRe); when tRef is a
//               multiple M of dt (to rounding), where that clock's rounding
//               of t makes M or M + 1, the longer, M + 1, ending at vRe.
enum class RampEnd { wholeSteps, fullRamp };

struct ChainRamp {
  std::int32_t heldSteps;
  double reentryPotential;
};

// The ramp of `end` for the first 10 SolverParams and time step dt.
ChainRamp rampOf(const double* params, double dt, RampEnd end);

struct DiscreteChain {
  const double* params;  // the first 10 SolverParams (tRef is read only by rampOf)
  double muIn, sigma2, dt;
  ChainRamp ramp;
  ChainExponential exponential;
  GridSize grid;
};

// The one-step standard deviation s = sqrt(dt)/cm * gL*sqrt(2*sigma2*cm/gL),
// formed as the simulation forms it.
double oneStepDeviation(const double* params, double sigma2, double dt);

// Refuses what the chain has no meaning for, naming the quantity: dt not
// positive and finite, sigma2 not positive and finite, muIn not finite, a
// grid of fewer than 2 points, a grid step above the one-step deviation s
// (the trapezoidal rule would no longer resolve the kernel), tRef below dt
// (as the simulation refuses it), fewer than one held step or more than 1e8,
// (vTh - vT)/deltaT above 700 (the fast exponential is a NaN from about 710),
// a reentry potential at or above vTh or below vLb. The SolverParams themselves are
// checked by the caller (solver_domains.h).
DomainCheck checkChain(const DiscreteChain& chain);

struct ChainStationary {
  double r0;        // spikes per unit time, nu/dt
  double heldMass;  // probability of being held after a spike, heldSteps*nu
  // The rate from the spike flux, sum_k w_k A(V_k) p_k / (1 - A(reentry)) / dt:
  // equal to r0 up to the quadrature's error and the mass lost below vLb.
  double fluxRate;
};

// p0 (n doubles): the free density on the grid (per unit voltage; the held
// neurons are not in it). Looks for a user interrupt every few milliseconds.
Status solveChainStationary(const DiscreteChain& chain, double* p0, ChainStationary& out);

// The arrays of a stationary solve (grid, kernel, factors, density), kept
// for the frequency solves of the same operating point, and those solves'
// per-thread bands; all reused, grown when a chain needs more, by the next
// solve: one workspace per thread. Memory from the C++ heap, never from
// the host.
class ChainWorkspace {
 public:
  ChainWorkspace();
  ~ChainWorkspace();
  ChainWorkspace(ChainWorkspace&&) noexcept;
  ChainWorkspace& operator=(ChainWorkspace&&) noexcept;

 private:
  struct Arrays;
  std::unique_ptr<Arrays> arrays_;
  friend Status solveChainStationary(const DiscreteChain&, ChainWorkspace&, double*, ChainStationary&, bool);
  friend Status solveChainFrequencies(const DiscreteChain&, const ChainWorkspace&, const double*, const double*,
                                      std::int32_t, ComplexColumn, ComplexColumn, int);
};

// The same solve, the same bits, in `work`, which then holds this chain's
// stationary state: it asks nothing of the host but looks for a user
// interrupt when lookForInterrupts (the host's thread only). outOfMemory
// when the heap has none.
Status solveChainStationary(const DiscreteChain& chain, ChainWorkspace& work, double* p0, ChainStationary& out,
                            bool lookForInterrupts);

// Per frequency (cycles per time unit, the angular frequency formed as the
// continuum solvers form it): the rate response to a modulation of muIn per
// unit amplitude, and the ISI transform sum_n P(ISI = n*dt) exp(-i*omega*n*dt).
// Either column may have null planes (then it is not written). The
// stationary state is solved inside. Working memory: about 32*n*(kl + ku + 1)
// bytes with kl, ku the kernel's reach below and above in grid steps, per
// thread. The frequencies are spread over `threads` threads (0: as many as
// the work is worth, solvers/frequency_threads.h); each frequency is
// computed by the same operations on any thread, so the results do not
// depend on the thread count.
Status solveChainFrequencies(const DiscreteChain& chain, const double* freqs, std::int32_t nFreq,
                             ComplexColumn rateResponse, ComplexColumn isiTransform, int threads = 0);

// The same columns, the same bits, from the stationary state `solved`
// holds when it holds this chain's (else solved here, as above): the rate
// response at freqs, the ISI transform at isiFreqs (null: at freqs), one
// factorisation per frequency and one more for each row whose two
// frequencies differ, all of them spread over the threads. From the host's
// thread only.
Status solveChainFrequencies(const DiscreteChain& chain, const ChainWorkspace& solved, const double* freqs,
                             const double* isiFreqs, std::int32_t nFreq, ComplexColumn rateResponse,
                             ComplexColumn isiTransform, int threads = 0);

// The rate's response in the time domain: response[t] (t = 0 ... steps-1)
// is the change of the spike probability in step t per unit change of muIn
// in step 0 alone (in that step's own spike, t = 0, included), so that
// A(f) = (1/dt) sum_t response[t] exp(-i*omega*t*dt) up to the truncation at
// `steps`: the same chain and the same closure by the conservation of
// probability as solveChainFrequencies, in the time domain (one banded
// product per step). Working memory about 8*n*(kl + ku + 5) bytes.
Status solveChainImpulseResponse(const DiscreteChain& chain, std::int32_t steps, double* response);

}  // namespace solvers
