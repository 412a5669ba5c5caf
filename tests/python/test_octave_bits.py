"""Every module gives the same bits in Python as in Octave: a table of calls
runs once in octave-cli on the modules of this build folder and once through
eifstdp, and every output element is compared bit for bit (thread counts
and input layouts varied on the Python side)."""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Dict, List

import numpy as np
import pytest

import eifstdp
from conftest import assert_same_bits


def _network(n: int, density: float, weight: float, seed: int) -> np.ndarray:
    rng = np.random.default_rng(seed)
    return weight * (rng.random((n, n)) < density)


@dataclass
class Case:
    name: str
    octave: str                      # the call, outputs o1 ... ok
    python: Callable[[Dict[str, np.ndarray]], tuple]
    inputs: Dict[str, np.ndarray] = field(default_factory=dict)
    outputs: int = 1


def _plastnet_inputs(n_a: int, n_b: int, seed: int, **named) -> Dict[str, np.ndarray]:
    n = n_a + n_b
    rng = np.random.default_rng(seed)
    return {
        "P": eifstdp.simparams(nA=n_a, nB=n_b, **named),
        "bias": 2.0 + 0.6 * rng.random(n),
        "noiseD": 9.0 + 8.0 * rng.random(n),
        "w0": _network(n, 0.15, 0.4, seed + 1),
    }


def _solver_inputs(n_freq: int, **named) -> Dict[str, np.ndarray]:
    sp = eifstdp.solverparams(**named)
    n = int(np.floor((sp[5] - sp[6]) / sp[7]))
    grid = np.linspace(0.0, 1.0, n)
    return {"SP": sp, "wGrid": 0.2 + 0.1 * np.sin(6.0 * grid), "freqs": np.linspace(0.0, 0.2, n_freq)}


def _stationary_then(inputs, sp_name="SP"):
    return eifstdp.stationary(inputs[sp_name], 0.3, 2.1, 14.0, inputs["wGrid"])


CASES: List[Case] = [
    Case("plastnet_plastic",
         "[o1, o2, o3, o4, o5] = plastnet(P, 17, bias, noiseD, w0);",
         lambda i: eifstdp.plastnet(i["P"], 17, i["bias"], i["noiseD"], i["w0"]),
         _plastnet_inputs(20, 13, 5, tMax=400, tBurn=100, inputCorr=0.3, wMax=1, snapInterval=50), 5),
    # C-ordered weights must be read column-major like Octave's; 37 neurons
    # cross a block of 32 in the threshold scan.
    Case("plastnet_spikes_steps_c_order",
         "[o1, o2, o3, o4, o5] = plastnet(P, -3, bias, noiseD, w0, struct('spikes', true, 'refractory', 'steps'));",
         lambda i: eifstdp.plastnet(i["P"], -3, i["bias"].reshape(1, -1), i["noiseD"], np.ascontiguousarray(i["w0"]),
                                    spikes=True, refractory="steps"),
         _plastnet_inputs(30, 7, 9, tMax=300, tBurn=50, etaMinus=-0.02, etaPlus=0.01, dt=0.05, tRef=1), 5),
    # A sparse w0 in both hosts (csr here, compressed columns in Octave),
    # snapshots per synapse, and thread counts that differ.
    Case("plastnet_sparse_per_synapse",
         "[o1, o2, o3, o4, o5] = plastnet(P, 23, bias, noiseD, sparse(w0), struct('snapshots', 'synapses', 'threads', 2));",
         lambda i: eifstdp.plastnet(i["P"], 23, i["bias"], i["noiseD"], _scipy_sparse().csr_matrix(i["w0"]),
                                    snapshots="synapses", threads=3),
         _plastnet_inputs(12, 9, 13, tMax=400, tBurn=100, inputCorr=0.3, wMax=1, snapInterval=50), 5),
    Case("stationary_conductance",
         "[o1, o2, o3, o4, o5] = eif_stationary(SP, 0.3, 2.1, 14, wGrid);",
         _stationary_then,
         _solver_inputs(1, dV=0.02, gSynScale=0.5, eSyn=-20, integralScale=2), 5),
    Case("isi_transform_10_entries",
         "o1 = eif_isi_transform(SP(1:10), 2.4, 18, freqs);",
         lambda i: eifstdp.isi_transform(i["SP"][:10], 2.4, 18.0, i["freqs"].reshape(1, -1), threads=1),
         _solver_inputs(33, dV=0.02), 1),
    Case("isi_transform_threads",
         "o1 = eif_isi_transform(SP, 1.7, 25, freqs);",
         lambda i: eifstdp.isi_transform(i["SP"], 1.7, 25.0, i["freqs"], threads=4),
         _solver_inputs(40, dV=0.01, tRef=0), 1),
    Case("discrete_steps_ramp",
         "[o1, o2, o3, o4, o5] = eif_discrete(SP, 2.4, 9, 0.1, 'steps', freqs);",
         lambda i: eifstdp.discrete(i["SP"], 2.4, 9.0, 0.1, "steps", i["freqs"]),
         _solver_inputs(7, dV=0.05), 5),
    Case("discrete_full_ramp_exact",
         "[o1, o2, o3, o4, o5] = eif_discrete(SP(1:10), 3.0, 16, 0.05, 'full', freqs, 'exact');",
         lambda i: eifstdp.discrete(i["SP"][:10], 3.0, 16.0, 0.05, "full", i["freqs"], "exact"),
         _solver_inputs(5, dV=0.05), 5),
    Case("linear_response_feedback",
         "[s1, s2, s3, s4, s5] = eif_stationary(SP, 0.3, 2.1, 14, wGrid);"
         " [o1, o2, o3] = eif_linear_response(SP, s5, 2.1, 14, wGrid, 0.1, s4, s1, s2, freqs(2:end));",
         lambda i: _response(i, threads=3),
         _solver_inputs(25, dV=0.02, gSynScale=0.5, eSyn=-20), 3),
    # The network theory with coupling, its own pairs and a short grid (two
    # threads in Octave, three here).
    Case("plastnet_theory",
         "T = plastnet_theory(P, bias, noiseD, w0, struct('pairs', [1 2; 3 2; 4 4], 'freqs', freqs, 'threads', 2));"
         " o1 = T.rates; o2 = T.crossSpectrum; o3 = T.correlogram; o4 = T.synapseDrift;"
         " o5 = [T.drift.mean; T.drift.rate; T.drift.common; T.drift.coupling; T.drift.count];",
         lambda i: _theory(i),
         dict(_plastnet_inputs(4, 3, 11, tMax=2000, tBurn=100, inputCorr=0.2, maxLag=20, binWidth=1),
              freqs=np.concatenate([np.arange(0.001, 0.2, 0.004), np.arange(0.2, 2.0, 0.05)])), 5),
    # Where it holds: a bistable network at its upper bound (w0 = wMax),
    # the simulation's refractory clock, the high state described.
    Case("plastnet_theory_validity",
         "T = plastnet_theory(P, bias, noiseD, w0, struct('freqs', freqs, 'refractory', 'steps', 'state', 'high'));"
         " F = T.fixedPoints; V = T.validity; o1 = F.rates; o4 = T.rates; o5 = T.synapseDrift;"
         " o2 = [F.meanRate, F.radius, F.radiusFrequency, F.stable, F.described, F.iterations];"
         " o3 = [V.radius, V.radiusFrequency, V.states, V.describedState, V.synapsesAtMax, V.synapsesAtZero,"
         " V.areaExcess, V.eulerRate, V.eulerArea, V.stable, T.stable, strcmp(V.refractory, 'steps')];",
         lambda i: _theory_validity(i),
         dict(P=eifstdp.simparams(nA=100, nB=0, tMax=2000, inputCorr=0.1), bias=np.full(100, 1.5),
              noiseD=np.full(100, 16.0), w0=_network(100, 0.2, 0.5, 3) * (1 - np.eye(100)),
              freqs=np.linspace(0.001, 1.0, 30)), 5),
    # The discrete neuron on the full ramp, its default grid step in both hosts.
    Case("plastnet_theory_discrete",
         "T = plastnet_theory(P, bias, noiseD, w0, struct('freqs', freqs, 'neuron', 'discrete'));"
         " o1 = T.rates; o2 = T.susceptibility; o3 = T.spectrum; o4 = T.crossSpectrum;"
         " o5 = [T.validity.radius, T.validity.eulerRate];",
         lambda i: _theory_discrete(i),
         dict(_plastnet_inputs(3, 2, 5, tMax=2000, tBurn=100, inputCorr=0.1, maxLag=20, binWidth=1),
              freqs=np.linspace(0.001, 0.5, 12)), 5),
    # The network stage's series on a sparse w0 (csc here), its report and
    # its drift on the mask, thread counts that differ.
    Case("plastnet_theory_series_sparse",
         "T = plastnet_theory(P, bias, noiseD, sparse(w0), struct('freqs', freqs, 'network', 'series', 'threads', 2));"
         " N = T.network; o1 = T.rates; o2 = T.crossSpectrum; o3 = full(T.synapseDrift);"
         " o4 = [T.drift.mean; T.drift.coupling];"
         " o5 = [N.synapseOrder, N.pairOrder, N.iterations, N.fluctuationRadius, N.fluctuationFrequency,"
         " N.classError, N.synapseError, N.pairError, T.validity.radius, strcmp(N.path, 'series')];",
         lambda i: _theory_series(i),
         dict(_plastnet_inputs(20, 12, 19, tMax=2000, tBurn=100, inputCorr=0.1, maxLag=20, binWidth=1),
              freqs=np.linspace(0.001, 0.5, 10)), 5),
    # The common input's second order: coupled, a neuron with itself, two
    # operating points, threads that differ.
    Case("plastnet_theory_order_2",
         "T = plastnet_theory(P, bias, noiseD, w0, struct('pairs', [1 2; 3 2; 4 4], 'freqs', freqs, 'order', 2,"
         " 'threads', 2)); o1 = T.correlogram; o2 = T.covariance; o3 = T.synapseDrift;"
         " o4 = [T.drift.mean; T.drift.common; T.drift.coupling]; o5 = T.validity.areaExcess;",
         lambda i: _theory_order_2(i),
         dict(_plastnet_inputs(2, 2, 11, tMax=2000, tBurn=100, inputCorr=0.2, maxLag=20, binWidth=1),
              freqs=np.concatenate([np.arange(0.001, 0.2, 0.004), np.arange(0.2, 2.0, 0.05)])), 5),
    # The single-neuron stage from its interpolant in mu: 40 operating points
    # of one D (33 nodes), the nodes and estimated error reported alike.
    Case("plastnet_theory_interpolated",
         "T = plastnet_theory(P, bias, noiseD, w0, struct('freqs', freqs, 'singleNeuron', 'interpolated'));"
         " V = T.validity; o1 = T.susceptibility; o2 = T.spectrum; o3 = T.crossSpectrum;"
         " o4 = [V.singleNeuronNodes, V.singleNeuronError, strcmp(V.singleNeuron, 'interpolated')];"
         " o5 = [T.fixedPoints.residual, T.fixedPoints.atResolution];",
         lambda i: _theory_interpolated(i),
         dict(_plastnet_inputs(20, 20, 7, tMax=2000, tBurn=100, inputCorr=0.1, maxLag=20, binWidth=1),
              noiseD=np.full(40, 16.0), w0=_network(40, 0.15, 0.1, 8), freqs=np.linspace(0.001, 0.5, 12)), 5),
    Case("plastnet_uniform",
         "o1 = plastnet_uniform(20240611, 7, 5); o2 = plastnet_uniform(-0.5, 3);",
         lambda i: (eifstdp.plastnet_uniform(20240611, 7, 5), eifstdp.plastnet_uniform(-0.5, 3)),
         {}, 2),
    Case("constructors",
         "o1 = simparams('tMax', 777, 'INPUTCORR', 0.25, 'nA', 4); o2 = solverparams(o1, 'dV', 0.005);",
         lambda i: (eifstdp.simparams(tMax=777, INPUTCORR=0.25, nA=4).reshape(1, -1),
                    eifstdp.solverparams(eifstdp.simparams(tMax=777, INPUTCORR=0.25, nA=4), dV=0.005).reshape(1, -1)),
         {}, 2),
]


def _scipy_sparse():
    return pytest.importorskip("scipy.sparse", reason="scipy is not installed: no sparse w0 to compare")


def _theory(inputs):
    t = eifstdp.plastnet_theory(inputs["P"], inputs["bias"], inputs["noiseD"], inputs["w0"],
                                pairs=[[1, 2], [3, 2], [4, 4]], freqs=inputs["freqs"], threads=3)
    return t.rates, t.cross_spectrum, t.correlogram, t.synapse_drift, t.drift


def _theory_order_2(inputs):
    t = eifstdp.plastnet_theory(inputs["P"], inputs["bias"], inputs["noiseD"], inputs["w0"],
                                pairs=[[1, 2], [3, 2], [4, 4]], freqs=inputs["freqs"], order=2, threads=3)
    d = t.drift
    return t.correlogram, t.covariance, t.synapse_drift, d[[0, 2, 3], :], np.array([[t.validity["area_excess"]]])


def _theory_validity(inputs):
    with pytest.warns(RuntimeWarning, match="plastnet_theory:severalStates"):
        t = eifstdp.plastnet_theory(inputs["P"], inputs["bias"], inputs["noiseD"], inputs["w0"], freqs=inputs["freqs"],
                                    refractory="steps", state="high")
    f, v = t.fixed_points, t.validity
    states = np.column_stack([f["mean_rate"], f["radius"], f["radius_frequency"], f["stable"], f["described"],
                              f["iterations"]]).astype(float)
    found = np.array([[v["radius"], v["radius_frequency"], v["states"], v["described_state"], v["synapses_at_max"],
                       v["synapses_at_zero"], v["area_excess"], v["euler_rate"], v["euler_area"], v["stable"],
                       t.stable, v["refractory"] == "steps"]], dtype=float)
    return f["rates"], states, found, t.rates, t.synapse_drift


def _theory_series(inputs):
    t = eifstdp.plastnet_theory(inputs["P"], inputs["bias"], inputs["noiseD"], _scipy_sparse().csc_matrix(inputs["w0"]),
                                freqs=inputs["freqs"], network="series", threads=3)
    n, drift = t.network, t.drift
    report = np.array([[n["synapse_order"], n["pair_order"], n["iterations"], n["fluctuation_radius"],
                        n["fluctuation_frequency"], n["class_error"], n["synapse_error"], n["pair_error"],
                        t.validity["radius"], n["path"] == "series"]], dtype=float)
    return t.rates, t.cross_spectrum, t.synapse_drift.toarray(), np.vstack([drift[0], drift[3]]), report


def _theory_discrete(inputs):
    t = eifstdp.plastnet_theory(inputs["P"], inputs["bias"], inputs["noiseD"], inputs["w0"], freqs=inputs["freqs"],
                                neuron="discrete")
    return (t.rates, t.susceptibility, t.spectrum, t.cross_spectrum,
            np.array([[t.validity["radius"], t.validity["euler_rate"]]]))


def _theory_interpolated(inputs):
    t = eifstdp.plastnet_theory(inputs["P"], inputs["bias"], inputs["noiseD"], inputs["w0"], freqs=inputs["freqs"],
                                single_neuron="interpolated")
    v, f = t.validity, t.fixed_points
    return (t.susceptibility, t.spectrum, t.cross_spectrum,
            np.array([[v["single_neuron_nodes"], v["single_neuron_error"], v["single_neuron"] == "interpolated"]],
                     dtype=float),
            np.column_stack([f["residual"], f["at_resolution"]]).astype(float))


def _response(inputs, threads):
    st = _stationary_then(inputs)
    return eifstdp.linear_response(inputs["SP"], st.mean_w, 2.1, 14.0, inputs["wGrid"], 0.1, st.r0, st.p0,
                                   st.p_unit, inputs["freqs"][1:], threads=threads)


_OCTAVE_HELPERS = """
function x = read_input(file, dims)
  fid = fopen(file, 'r'); x = reshape(fread(fid, Inf, 'double'), dims); fclose(fid);
end

function write_output(file, x)
  fid = fopen(file, 'w');
  fwrite(fid, [ndims(x), size(x), iscomplex(x)], 'double');
  fwrite(fid, real(x(:)), 'double');
  if iscomplex(x), fwrite(fid, imag(x(:)), 'double'); end
  fclose(fid);
end
"""


def _read_output(path: Path) -> np.ndarray:
    raw = np.fromfile(path, dtype=np.float64)
    ndims = int(raw[0])
    shape = tuple(int(d) for d in raw[1:1 + ndims])
    is_complex = raw[1 + ndims] != 0
    count = int(np.prod(shape))
    data = raw[2 + ndims:]
    values = data[:count] + 1j * data[count:2 * count] if is_complex else data[:count]
    return values.reshape(shape, order="F")


@pytest.fixture(scope="module")
def octave_outputs(octave, tmp_path_factory):
    workdir = tmp_path_factory.mktemp("octave_bits")
    lines = ["function octave_script()"]
    for k, case in enumerate(CASES):
        lines.append(f"  % {case.name}")
        for name, value in case.inputs.items():
            file = f"in_{k}_{name}.bin"
            np.asfortranarray(value, dtype=np.float64).reshape(-1, order="F").tofile(workdir / file)
            dims = list(value.shape) if value.ndim > 1 else [1, value.size]
            lines.append(f"  {name} = read_input('{file}', {dims});")
        lines.append("  " + case.octave)
        for j in range(1, case.outputs + 1):
            lines.append(f"  write_output('out_{k}_{j}.bin', o{j});")
    lines.append("end")
    octave.run("\n".join(lines) + _OCTAVE_HELPERS, workdir)
    return {case.name: [_read_output(workdir / f"out_{k}_{j}.bin") for j in range(1, case.outputs + 1)]
            for k, case in enumerate(CASES)}


def _as_octave_shape(value) -> np.ndarray:
    array = np.asarray(value)
    return array.reshape(1, 1) if array.ndim == 0 else array


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_every_output_bit_matches_octave(case, octave_outputs):
    got = case.python(case.inputs)
    want = octave_outputs[case.name]
    assert len(got) == len(want)
    for j, (g, w) in enumerate(zip(got, want), start=1):
        g = _as_octave_shape(g)
        if np.iscomplexobj(g) and not np.iscomplexobj(w):
            # Octave stores a complex array whose imaginary parts are all
            # zero as a real one.
            assert np.all(g.imag == 0), f"{case.name} output {j}: Octave's is real"
            g = np.ascontiguousarray(g.real)
        elif np.iscomplexobj(g):
            # Octave's separate complex MEX API turns an imaginary part of
            # -0 into +0 (seen with a three-line MEX file in Octave 7.3);
            # Python keeps the kernel's -0. Adding +0 does the same to
            # every value and to nothing else.
            g = g.copy()
            g.imag += 0.0
        assert_same_bits(g, w, f"{case.name} output {j}")


@pytest.mark.parametrize("threads", [1, 2, 5])
def test_thread_count_changes_no_bit(threads):
    inputs = _solver_inputs(37, dV=0.02)
    reference_isi = eifstdp.isi_transform(inputs["SP"], 2.4, 18.0, inputs["freqs"], threads=7)
    isi = eifstdp.isi_transform(inputs["SP"], 2.4, 18.0, inputs["freqs"], threads=threads)
    assert_same_bits(isi.isi_transform, reference_isi.isi_transform, f"isi_transform, {threads} threads")
    reference = _response(inputs, threads=7)
    for got, want, name in zip(_response(inputs, threads=threads), reference, reference._fields):
        assert_same_bits(got, want, f"linear_response {name}, {threads} threads")
