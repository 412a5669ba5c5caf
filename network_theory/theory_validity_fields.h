// The MEX side of the theory's validity: the options refractory and state,
// the fields stable, fixedPoints and validity, the warnings unstable and
// severalStates, and the message of a rate that cannot be solved. Included
// by the theory's gateways (the trajectory's reads readChoice only).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "gateway.h"
#include "lowrank_network.h"
#include "mex.h"
#include "network_theory.h"
#include "plastnet_kernel.h"
#include "theory_validity.h"

namespace theory_fields {

// One of two words; anything else (another word, text with a NUL inside,
// not text) is refused.
inline bool readChoice(const char* module, const mxArray* value, const char* name, const char* first,
                       const char* second) {
  char text[16] = {0};
  // The tests run left to right, so mxGetString sees only text of at most 15 characters, which
  // leaves room for the terminator. The strlen comparison catches a NUL inside the text: 'full'
  // followed by a NUL and 'x' has 6 elements but a strlen of 4, and would otherwise pass as
  // 'full'.
  if (!mxIsChar(value) || mxGetNumberOfElements(value) >= sizeof text || mxGetString(value, text, sizeof text) != 0 ||
      std::strlen(text) != mxGetNumberOfElements(value))
    gateway::fail(module, "badInput", "options.%s must be '%s' or '%s'", name, first, second);
  // The result tells which word matched: false for the first, true for the second. Callers depend
  // on this order when they map it to an enum.
  if (std::strcmp(text, first) == 0) return false;
  if (std::strcmp(text, second) == 0) return true;
  // Here the text is known to be complete, so the message can quote it; the refusal above cannot,
  // since the buffer may be unfilled or cut short.
  gateway::fail(module, "badInput", "options.%s must be '%s' or '%s', got '%s'", name, first, second, text);
}

// Reads options.refractory and options.state; false when `name` is neither.
inline bool readValidityOption(const char* module, const char* name, const mxArray* value,
                               network_theory::TheorySettings& s) {
  // A known name with a bad value ends in readChoice's error, so false tells the caller only that
  // the name belongs to some other option.
  if (std::strcmp(name, "refractory") == 0) {
    s.refractory = readChoice(module, value, name, "full", "steps") ? network_theory::RefractoryClock::steps
                                                                     : network_theory::RefractoryClock::full;
    return true;
  }
  if (std::strcmp(name, "state") == 0) {
    // 'high' is the second word, so true selects it; swapping the two words without the two enum
    // values would invert the option.
    s.state = readChoice(module, value, name, "low", "high") ? network_theory::DescribedState::high
                                                              : network_theory::DescribedState::low;
    return true;
  }
  return false;
}

inline mxArray* scalar(double x) { return mxCreateDoubleScalar(x); }

inline mxArray* logicalColumn(std::size_t rows) { return mxCreateLogicalMatrix(rows, 1); }

// The index is zero-based and linear and must lie below the element count. The array must be
// logical, because the cast does not check its class.
inline void setLogical(mxArray* a, std::size_t at, bool value) { static_cast<mxLogical*>(mxGetData(a))[at] = value; }

inline mxArray* logicalScalar(bool value) {
  mxArray* a = logicalColumn(1);
  setLogical(a, 0, value);
  return a;
}

// The const_cast only fits the MEX signature, which lacks the second const; the names are read,
// not changed. The count must equal the length of the name list, which callers pass by hand.
inline mxArray* structOf(const char* const* names, int count) {
  return mxCreateStructMatrix(1, 1, count, const_cast<const char**>(names));
}

// fixedPoints: one row per state, lowest mean rate first.
inline mxArray* fixedPointsField(const network_theory::TheoryReport& r, std::int32_t n) {
  static const char* const names[] = {"rates",     "meanRate",   "radius",  "radiusFrequency", "stable",
                                      "described", "iterations", "residual", "atResolution"};
  mxArray* s = structOf(names, 9);
  const std::size_t count = r.states.size();
  // Each array has one row per state, so a report without states gives arrays of zero rows and the
  // loop below does not run.
  mxArray* rates = mxCreateDoubleMatrix(count, n, mxREAL);
  mxArray* mean = mxCreateDoubleMatrix(count, 1, mxREAL);
  mxArray* radius = mxCreateDoubleMatrix(count, 1, mxREAL);
  mxArray* frequency = mxCreateDoubleMatrix(count, 1, mxREAL);
  mxArray* iterations = mxCreateDoubleMatrix(count, 1, mxREAL);
  mxArray* residual = mxCreateDoubleMatrix(count, 1, mxREAL);
  mxArray* atResolution = logicalColumn(count);
  mxArray* stable = logicalColumn(count);
  mxArray* described = logicalColumn(count);
  for (std::size_t k = 0; k < count; ++k) {
    const network_theory::StateReport& state = r.states[k];
    double sum = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      // MATLAB stores matrices by column, so neuron i of state k sits at k + count * i. With 2
      // states, neuron 3 of state 1 goes to 1 + 2 * 3 = 7.
      mxGetPr(rates)[k + count * i] = state.rates[i];
      sum += state.rates[i];
    }
    // The plain average over neurons needs n above zero and at least n rates in the state.
    mxGetPr(mean)[k] = sum / n;
    mxGetPr(radius)[k] = state.radius;
    mxGetPr(frequency)[k] = state.frequency;
    mxGetPr(iterations)[k] = state.iterations;
    mxGetPr(residual)[k] = state.residual;
    setLogical(atResolution, k, state.atResolution);
    // Stability is derived from the radius here. The comparison is strict, so a radius of exactly
    // 1 counts as not stable, and so does NaN.
    setLogical(stable, k, state.radius < 1.0);
    setLogical(described, k, state.described);
  }
  // From here the struct owns the arrays: they must not be destroyed separately or placed in a
  // second field.
  mxSetField(s, 0, "rates", rates);
  mxSetField(s, 0, "meanRate", mean);
  mxSetField(s, 0, "radius", radius);
  mxSetField(s, 0, "radiusFrequency", frequency);
  mxSetField(s, 0, "stable", stable);
  mxSetField(s, 0, "described", described);
  mxSetField(s, 0, "iterations", iterations);
  mxSetField(s, 0, "residual", residual);
  mxSetField(s, 0, "atResolution", atResolution);
  return s;
}

inline mxArray* validityField(const network_theory::TheoryReport& r, const sims::SimParameters& p,
                              const network_theory::TheorySettings& settings) {
  static const char* const names[] = {"stable",        "radius",         "radiusFrequency", "states",
                                      "describedState", "synapsesAtMax", "synapsesAtZero",  "refractory",
                                      "areaExcess",     "eulerRate",     "eulerArea",       "singleNeuron",
                                      "singleNeuronNodes", "singleNeuronError"};
  mxArray* s = structOf(names, 14);
  // The limits come from the parameters and settings alone, not from the report. Pass the settings
  // the report was computed with, or these fields and refractory will describe a different run.
  const network_theory::LinearOrderLimits limits = network_theory::linearOrderLimits(p, settings);
  mxSetField(s, 0, "stable", logicalScalar(r.stable));
  mxSetField(s, 0, "radius", scalar(r.radius));
  mxSetField(s, 0, "radiusFrequency", scalar(r.frequency));
  mxSetField(s, 0, "states", scalar(static_cast<double>(r.states.size())));
  // The report counts states from 0 and MATLAB from 1, so state 0 is returned as 1.
  mxSetField(s, 0, "describedState", scalar(r.described + 1.0));
  mxSetField(s, 0, "synapsesAtMax", scalar(static_cast<double>(r.synapsesAtMax)));
  mxSetField(s, 0, "synapsesAtZero", scalar(static_cast<double>(r.synapsesAtZero)));
  mxSetField(s, 0, "refractory",
             mxCreateString(settings.refractory == network_theory::RefractoryClock::steps ? "steps" : "full"));
  mxSetField(s, 0, "areaExcess", scalar(limits.areaExcess));
  mxSetField(s, 0, "eulerRate", scalar(limits.eulerRate));
  mxSetField(s, 0, "eulerArea", scalar(limits.eulerArea));
  // The node count and error below are filled in whichever word is written here.
  mxSetField(s, 0, "singleNeuron", mxCreateString(r.interpolated ? "interpolated" : "exact"));
  mxSetField(s, 0, "singleNeuronNodes", scalar(r.interpolationNodes));
  mxSetField(s, 0, "singleNeuronError", scalar(r.interpolationError));
  return s;
}

// options.network: 'auto', 'exact' or 'series'.
inline network_theory::NetworkPath readNetworkPath(const char* module, const mxArray* value) {
  char text[16] = {0};
  network_theory::NetworkPath path = network_theory::NetworkPath::automatic;
  // The same text checks as in readChoice come first, so networkPathFrom receives a complete
  // string. It decides which words are accepted and sets the path, so the words in the message
  // must be kept in step with it.
  if (!mxIsChar(value) || mxGetNumberOfElements(value) >= sizeof text || mxGetString(value, text, sizeof text) != 0 ||
      std::strlen(text) != mxGetNumberOfElements(value) || !network_theory::networkPathFrom(text, path))
    gateway::fail(module, "badInput", "options.network must be 'auto', 'exact' or 'series'");
  return path;
}

// network: the path the network stage took, why, and the error it expects.
inline mxArray* networkField(const network_theory::TheoryReport& r) {
  static const char* const names[] = {"path",         "reason",        "synapseOrder",         "pairOrder",
                                      "iterations",   "fluctuationRadius", "fluctuationFrequency", "classError",
                                      "synapseError", "pairError"};
  const network_theory::NetworkReport& n = r.network;
  mxArray* s = structOf(names, 10);
  mxSetField(s, 0, "path", mxCreateString(network_theory::networkPathName(n.taken)));
  // mxCreateString copies the characters, so the returned struct keeps no pointer into the report.
  mxSetField(s, 0, "reason", mxCreateString(n.reason));
  mxSetField(s, 0, "synapseOrder", scalar(n.synapseOrder));
  mxSetField(s, 0, "pairOrder", scalar(n.pairOrder));
  mxSetField(s, 0, "iterations", scalar(n.iterations));
  mxSetField(s, 0, "fluctuationRadius", scalar(n.fluctuationRadius));
  mxSetField(s, 0, "fluctuationFrequency", scalar(n.fluctuationFrequency));
  mxSetField(s, 0, "classError", scalar(n.classError));
  mxSetField(s, 0, "synapseError", scalar(n.synapseError));
  mxSetField(s, 0, "pairError", scalar(n.pairError));
  return s;
}

// The three conditions are tested independently, so one call may give no warning or several. Each
// has its own identifier under the module's name, which lets a user silence one and keep the
// others.
inline void warnAboutValidity(const char* module, const network_theory::TheoryReport& r,
                              const network_theory::TheorySettings& settings) {
  // The longest suffix, ':exactSingleNeuron', takes 18 characters, which leaves 45 for the module
  // name before snprintf cuts the identifier.
  char id[64];
  if (!r.stable) {
    std::snprintf(id, sizeof id, "%s:unstable", module);
    // The message goes through "%s" so that a percent sign in it is not read as a format. The
    // temporary string lives until the call ends, which keeps its c_str pointer valid.
    mexWarnMsgIdAndTxt(id, "%s", network_theory::unstableMessage(r).c_str());
  }
  // The trigger is a recorded reason, not the interpolated flag: an exact run with an empty reason
  // gives no warning.
  if (!r.exactBecause.empty()) {
    std::snprintf(id, sizeof id, "%s:exactSingleNeuron", module);
    mexWarnMsgIdAndTxt(id, "%s", network_theory::exactSingleNeuronMessage(r).c_str());
  }
  // One state or none stays silent. The test ignores stability, so a stable described state can
  // still bring this warning.
  if (r.states.size() > 1) {
    std::snprintf(id, sizeof id, "%s:severalStates", module);
    mexWarnMsgIdAndTxt(id, "%s", network_theory::severalStatesMessage(r, settings, "T.fixedPoints").c_str());
  }
}

// The noreturn promise rests on gateway::fail not returning, and it lets callers end a branch here
// without a return value.
[[noreturn]] inline void failNoStationaryRate(const char* module, const network_theory::TheoryReport& r) {
  gateway::fail(module, "noStationaryRate", "%s", network_theory::noStationaryRateMessage(r).c_str());
}

}  // namespace theory_fields
