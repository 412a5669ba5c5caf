// The constructors' table of domains (matlab/private/parameter_table.txt,
// read by simparams, solverparams and the Python package) against the rules
// every host's C++ checks apply: each condition of the table, broken on its
// own, is refused by the C++ check with the entry named, and a value on a
// condition's numeric bound, or an infinite one where the table allows it,
// passes. So the two cannot drift apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plastnet_fixture.h"
#include "plastnet_kernel.h"
#include "solver_domains.h"

namespace {

struct Row {
  std::string vector, name;
  int index;  // 1-based
  std::vector<std::string> conditions;
};

std::vector<Row> readTable() {
  std::ifstream in(PARAMETER_TABLE);
  EXPECT_TRUE(in.good()) << "cannot read " << PARAMETER_TABLE;
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Row row;
    std::string defaultValue, domain;
    fields >> row.vector >> row.index >> row.name >> defaultValue >> domain;
    std::istringstream parts(domain);
    for (std::string c; std::getline(parts, c, ',');) row.conditions.push_back(c);
    rows.push_back(row);
  }
  return rows;
}

std::vector<double> solverParams() {
  return {0.1, 1.0, 1.4, -48.0, -72.0, -30.0, -100.0, 0.01, -72.0, 2.0, 1.0, 0.0, 1.0};
}

// Position (1-based) of a named entry of the same vector, or 0.
int positionOf(const std::vector<Row>& rows, const std::string& vector, const std::string& name) {
  for (const Row& r : rows)
    if (r.vector == vector && r.name == name) return r.index;
  return 0;
}

struct Outcome {
  bool ok;
  std::string message;
};

Outcome check(const std::string& vector, const std::vector<double>& p) {
  if (vector == "sim") {
    sims::SimParameters params;
    sims::SimSizes sizes;
    const sims::SimSetupCheck c = sims::readSimSetup(p.data(), &params, &sizes);
    return {c.ok, c.message};
  }
  solvers::GridSize grid{};
  const solvers::DomainCheck c = solvers::checkSolverParams(p.data(), solvers::kParamsWithConductance, grid);
  return {c.ok, c.message};
}

// A value that breaks `condition` alone, and one on its bound that keeps
// it (NaN when there is none worth trying).
struct Probe {
  double breaking, keeping;
};

Probe probeFor(const std::string& condition, double bound) {
  const std::string op = condition.substr(0, condition[1] == '=' ? 2 : 1);
  const double step = std::fabs(bound) * 0.5 + 0.5;
  if (op == "<") return {bound, NAN};
  if (op == "<=") return {bound + step, bound};
  if (op == ">") return {bound, NAN};
  return {bound - step, bound};  // >=
}

TEST(ParameterDomains, TheConstructorsTableIsWhatTheChecksRefuse) {
  const std::vector<Row> rows = readTable();
  ASSERT_GT(rows.size(), 30u);
  for (const Row& row : rows) {
    const std::vector<double> base = row.vector == "sim" ? fixture::simParams() : solverParams();
    const std::string label = std::string(row.vector == "sim" ? "SimParams(" : "SolverParams(") +
                              std::to_string(row.index) + "), " + row.name;
    bool finite = false;
    for (const std::string& condition : row.conditions) {
      SCOPED_TRACE(label + " " + condition);
      std::vector<double> broken = base;
      double keeping = NAN;
      if (condition == "finite") {
        finite = true;
        broken[row.index - 1] = NAN;
      } else if (condition == "whole") {
        // The modules truncate block sizes toward zero; only the
        // constructors insist on whole numbers (which are finite).
        finite = true;
        continue;
      } else {
        const std::string boundText = condition.substr(condition[1] == '=' ? 2 : 1);
        const int other = positionOf(rows, row.vector, boundText);
        const double bound = other > 0 ? base[other - 1] : std::stod(boundText);
        const bool whole = std::find(row.conditions.begin(), row.conditions.end(), "whole") != row.conditions.end();
        const Probe probe = probeFor(condition, bound);
        // A block size is truncated first, so it breaks its bound by a whole
        // neuron; on the bound the network would be too small.
        broken[row.index - 1] = whole ? bound - 1.0 : probe.breaking;
        if (other == 0 && !whole) keeping = probe.keeping;
      }
      const Outcome refused = check(row.vector, broken);
      EXPECT_FALSE(refused.ok) << "value " << broken[row.index - 1];
      EXPECT_NE(refused.message.find(label), std::string::npos) << refused.message;
      if (!std::isnan(keeping)) {
        std::vector<double> kept = base;
        kept[row.index - 1] = keeping;
        const Outcome passed = check(row.vector, kept);
        EXPECT_TRUE(passed.ok) << "value " << keeping << ": " << passed.message;
      }
    }
    if (!finite && row.vector == "sim") {
      // Without "finite" the table admits +Inf (no decay, no snapshots).
      std::vector<double> unbounded = base;
      unbounded[row.index - 1] = INFINITY;
      const bool upperBounded = [&] {
        for (const std::string& c : row.conditions)
          if (c[0] == '<') return true;
        return false;
      }();
      if (!upperBounded) {
        SCOPED_TRACE(label + " = Inf");
        const Outcome passed = check(row.vector, unbounded);
        EXPECT_TRUE(passed.ok) << passed.message;
      }
    }
  }
}

}  // namespace
