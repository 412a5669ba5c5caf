// Where the theory's answer holds: the neuron of the simulation's refractory
// clock, the synapses that sit at a bound of the rule, and the stability of
// the linearised network, the largest modulus of the eigenvalues of
//   K_ij(f) = W_ij A_i(f) q_i / (1 + i omega tauSyn_i)
// over the frequencies (the network's response (I - K)^-1 exists and
// describes a stationary state only while it stays below 1).
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "discrete_chain.h"
#include "grid_coefficients.h"
#include "network_theory.h"
#include "plastnet_kernel.h"
#include "solver_domains.h"

namespace network_theory {

// The theory's status for a single-neuron solver's.
Status fromSolver(solvers::Status s);

// ---------------------------------------------------------------------------
// The refractory clock

// plastnet's 'steps' clock holds a neuron for M = round(tRef/dt) steps: at
// vTh in the step of the spike, on the ramp vTh - (s/tRef)(vTh - vRe) for
// s = dt ... (M - 1) dt, and it integrates again in step M from the ramp's
// last value. The continuum neuron of that is tRef' = (M - 1) dt with the
// reset vRe' = vTh - (vTh - vRe) tRef'/tRef. The 'full' clock is the
// neuron of SimParams itself.
struct RefractoryNeuron {
  double tRef, vRe;
};
RefractoryNeuron refractoryNeuronOf(const sims::SimParameters& p, RefractoryClock clock);

// The discrete neuron's ramp for `clock`: 'steps' is the chain's wholeSteps,
// 'full' its fullRamp (the ramp that reaches vRe). solverParams: the first 10
// SolverParams of SimParams (tRef and vRe unchanged).
solvers::ChainRamp chainRampOf(const sims::SimParameters& p, RefractoryClock clock, const double* solverParams);

// Puts the neuron of `clock` into the solvers' 13 parameters.
void applyRefractoryClock(const sims::SimParameters& p, RefractoryClock clock, double solverParams[13]);

// What the validity stages need beyond theory_checks: the 'steps' clock
// needs round(tRef/dt) >= 2 (else the neuron resumes at vTh); a synaptic
// time constant of Inf is a current that never decays, which has no
// stationary state once a positive weight delivers into that block.
solvers::DomainCheck checkValidityInputs(const sims::SimParameters& p, const TheorySettings& s, const double* w0,
                                         std::int32_t n);
// The same for a sparse w0 (the same message: the first row, then column).
solvers::DomainCheck checkValidityInputs(const sims::SimParameters& p, const TheorySettings& s,
                                         const sims::SparseWeights& w0, std::int32_t n);

// The discrete neuron (options.neuron 'discrete') of every neuron's bias and
// noiseD, as the chain refuses it (a grid step above the one-step deviation,
// tRef below dt, ...); passes for the continuum neuron. Synaptic shot noise
// only adds to D, so noiseD is the least noise a neuron sees.
solvers::DomainCheck checkNeuronModel(const sims::SimParameters& p, const TheorySettings& s, const double* bias,
                                      const double* noiseD, std::int32_t n);

// ---------------------------------------------------------------------------
// The bounds of the weights

// The branches of the rule that act on a synapse of weight w: depression
// (and delivery) only while w > 0, potentiation only while w < wMax.
struct RuleBranches {
  bool potentiates, depresses;
};
inline RuleBranches branchesAt(double w, double wMax) { return {w < wMax, w > 0.0}; }

// ---------------------------------------------------------------------------
// Susceptibilities at any frequency

using Complex = std::complex<double>;

// A_i(f) of every neuron at fixed operating points; neurons whose (mu, D)
// are equal to the bit share one solve.
class Susceptibilities {
 public:
  // With `chain` (the discrete neuron: its params, dt, ramp and
  // exponential; muIn and sigma2 are set per operating point) the responses
  // are the chain's, else the continuum solvers'.
  Susceptibilities(const double* solverParams, solvers::GridSize grid, const std::vector<double>& mu,
                   const std::vector<double>& noise, const solvers::DiscreteChain* chain = nullptr);
  // The stationary states; call once before at().
  Status prepare();
  // out: N by nFreq, column-major.
  Status at(const double* freqs, std::int32_t nFreq, int threads, Complex* out) const;

 private:
  struct Group {
    std::vector<std::int32_t> neurons;
    std::vector<double> p0, pUnit, wGrid;
    double r0 = 0.0;
  };
  const double* params_;
  solvers::GridSize grid_;
  std::int32_t n_;
  bool discrete_ = false;
  solvers::DiscreteChain chain_{};
  std::map<std::pair<double, double>, Group> groups_;
};

// ---------------------------------------------------------------------------
// The spectral radius of K(f)

struct LinearisedNetwork {
  std::int32_t n = 0;
  const double* weights = nullptr;  // W, N by N column-major (positive part of w0)
  const double* charge = nullptr;   // q_i
  const double* tauSyn = nullptr;
};

// The neurons on a cycle of W: those left after removing, again and again,
// every neuron without input from or output to the others left. K restricted
// to them has every nonzero eigenvalue of K.
std::vector<std::int32_t> recurrentCore(const double* weights, std::int32_t n);

struct RadiusAt {
  double radius = 0.0;
  double frequency = 0.0;  // NaN when W has no cycle (radius 0)
};

// The largest radius over the grid and near it. susceptibility: N by nFreq
// on `freqs`; `more` gives A at frequencies off the grid. Frequencies are
// ranked by an upper bound of the radius (Collatz-Wielandt, |K| being
// nonnegative), and the eigenvalues are computed where the bound exceeds
// the best radius found so far, four frequencies at a time; then in two
// rounds of eight frequencies between the best one's neighbours, at the
// four of the highest bounds where they exceed the best. The result does
// not depend on the thread count.
Status spectralRadius(const LinearisedNetwork& net, const double* freqs, std::int32_t nFreq,
                      const Complex* susceptibility, const Susceptibilities& more, int threads, RadiusAt& result);

// The grid stage of the radius above alone: the largest radius over the
// grid points, without the rounds between them (the same bits as that
// stage; the whole search gives at least as much).
Status gridRadius(const LinearisedNetwork& net, const double* freqs, std::int32_t nFreq,
                  const Complex* susceptibility, int threads, RadiusAt& result);

// The radius over the grid for a caller that asks again and again at
// networks that change little between calls (the trajectory). At every
// grid frequency whose upper bound (as above) exceeds the largest radius
// found so far, in order of the bounds, the dominant eigenvalue of K(f) by
// power iteration, started from the eigenvector the last call found at that
// frequency (at the first call, and whenever the recurrent core changes,
// from ones). An iteration stops once |K x - lambda x| <= kPowerResidual
// |K x|; one that has not within kPowerSteps steps (eigenvalues of nearly
// equal modulus) takes the exact eigenvalues at that frequency. Converged,
// |lambda| is the radius to about the residual times the eigenvalue's
// condition number: within 1e-8 of gridRadius on the tests' networks. The
// result does not depend on the thread count.
constexpr double kPowerResidual = 1e-10;
constexpr std::int32_t kPowerSteps = 300;

class WarmRadius {
 public:
  Status at(const LinearisedNetwork& net, const double* freqs, std::int32_t nFreq, const Complex* susceptibility,
            int threads, RadiusAt& result);
  // Frequencies at which the iteration gave way to the exact eigenvalues.
  std::int64_t exactFallbacks() const { return fallbacks_; }

 private:
  std::vector<std::int32_t> core_;
  std::vector<std::vector<Complex>> vectors_;  // per frequency, on the core
  std::int64_t fallbacks_ = 0;
};

// ---------------------------------------------------------------------------
// The known limits of linear order, as measured against plastnet on the
// steps clock: the relative excess of unconnected 8-Hz pairs' areas over
// the theory at inputCorr 0.1 (the excess of the area grows like
// inputCorr^2, so its share like inputCorr), and the Euler step's relative
// error of the simulated rates and pair areas of 26-Hz neurons at dt = 0.1
// (taken as first order in dt).
constexpr double kAreaExcessAtCorr01 = 0.034;
constexpr double kEulerRateAtDt01 = -0.010;
constexpr double kEulerAreaAtDt01 = -0.013;

// Those limits at the inputCorr and dt of a call: areaExcess =
// 0.034 inputCorr/0.1, eulerRate and eulerArea proportional to dt.
struct LinearOrderLimits {
  double areaExcess, eulerRate, eulerArea;
};
LinearOrderLimits linearOrderLimits(const sims::SimParameters& p);
// The same for the neuron of `s`: the discrete neuron takes the Euler step
// itself, so its eulerRate and eulerArea are 0; order 2 takes the second
// order in inputCorr, so its areaExcess is 0.
LinearOrderLimits linearOrderLimits(const sims::SimParameters& p, const TheorySettings& s);

// The texts of the warnings unstable and severalStates and of the error
// noStationaryRate, the same in every host; `fields` names the host's field
// of the states (fixedPoints, fixed_points).
std::string unstableMessage(const TheoryReport& r);
std::string severalStatesMessage(const TheoryReport& r, const TheorySettings& s, const char* fields);
std::string noStationaryRateMessage(const TheoryReport& r);

// The words of options.singleNeuron: "exact", "interpolated", "auto";
// false for any other.
bool singleNeuronPathNamed(const char* word, SingleNeuronPath& path);

// Why the single-neuron stage took the exact path where the interpolation
// was asked for (TheoryReport::exactBecause), for the warning.
std::string exactSingleNeuronMessage(const TheoryReport& r);

// Status::noFixedPoint in words: the last change, the neurons that did not
// settle (the largest first), and what may help: more iterations where the
// change was still falling, a smaller damping where it never grew, nothing
// of either where the damping was already cut and the change did not fall.
std::string noFixedPointMessage(const TheoryReport& r, const TheorySettings& s, const char* iterationsName,
                                const char* dampingName);

}  // namespace network_theory
