#!/usr/bin/env python3
"""Simulation and single-neuron theory of one EIF neuron model, then STDP in
a two-block network driven by common noise: examples/stdp_study.m in Python.

The same seeds give the same module outputs as the Octave script, to the
bit, and the same printed table. Run from the project root after building:

    python3 examples/python/stdp_study.py            # about half a minute
    python3 examples/python/stdp_study.py --quick    # a few seconds
    python3 examples/python/stdp_study.py --sweep 8  # plus a parallel sweep of seeds
    python3 examples/python/stdp_study.py --sweep 8 --dask tcp://127.0.0.1:8786  # on a Dask scheduler

It prints its tables and writes six figures into out/ (or --out):
fig1_rate_vs_input.png, fig2_stationary_density.png, fig3_isi_and_response.png,
fig4_weights.png, fig5_correlograms.png, fig7_trajectory.png (the predicted
weight trajectory against replicate runs, section 8 of the Octave study).

Units: ms, mV, cm = 1 uF/cm^2: conductances in mS/cm^2 (1/ms), currents and
weights in uA/cm^2 (= mV/ms), rates in 1/ms (x1000 for Hz).
"""

from __future__ import annotations

import argparse
import sys
import tempfile
import time
from pathlib import Path
from types import SimpleNamespace
from typing import Any, Dict, Iterable, List, Optional

import numpy as np

ROOT = Path(__file__).resolve().parents[2]
try:
    import eifstdp
except ImportError:  # not installed: the CMake build's package
    sys.path.insert(0, str(ROOT / "build" / "python"))
    import eifstdp

COLOURS = [(0.00, 0.45, 0.74), (0.85, 0.33, 0.10)]
DENSITY_COLOURS = [(0.00, 0.45, 0.74), (0.47, 0.67, 0.19), (0.85, 0.33, 0.10)]
CLASS_COLOURS = [(0.00, 0.45, 0.74), (0.85, 0.33, 0.10), (0.47, 0.67, 0.19), (0.49, 0.18, 0.56)]
CLASS_NAMES = ["A->A", "A->B", "B->A", "B->B"]


# Octave's mean and std add in index order; so do these, so that the printed
# numbers are the same as the Octave script's.
def _mean(values: np.ndarray) -> float:
    total = 0.0
    for v in np.asarray(values, dtype=float).reshape(-1, order="F"):
        total += float(v)
    return total / values.size


def _std(values: np.ndarray) -> float:
    m = _mean(values)
    squares = 0.0
    for v in np.asarray(values, dtype=float).reshape(-1, order="F"):
        squares += (float(v) - m) ** 2
    return float(np.sqrt(squares / (values.size - 1)))


def _octave_number(form: str, value: float) -> str:
    """printf as Octave's: Inf and NaN spelt so, in the field's width."""
    if np.isfinite(value):
        return form % value
    width = int(form.strip("%+").split(".")[0])
    text = "NaN" if np.isnan(value) else ("-Inf" if value < 0 else ("+Inf" if "+" in form else "Inf"))
    return text.rjust(width)


def _pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


# --- the plastic network: one point of a seed sweep ---------------------------

def network_settings(quick: bool, mask_seed: float = 1, **simparams) -> dict:
    """The network of section 4 (2 x 100 neurons, 100 s; 2 x 20, 6 s when
    quick), its mask drawn from plastnet's generator."""
    if quick:
        n_a, n_b, t_max, t_burn, snap_every = 20, 20, 6000, 1000, 250
    else:
        n_a, n_b, t_max, t_burn, snap_every = 100, 100, 100000, 2000, 1000
    n = n_a + n_b
    P = eifstdp.simparams(nA=n_a, nB=n_b, inputCorr=0.2, tMax=t_max, tBurn=t_burn, snapInterval=snap_every,
                          wMax=0.5, etaPlus=0.005, etaMinus=-0.00525, tauPlus=20, tauMinus=20, maxLag=80,
                          binWidth=4)
    P = eifstdp.simparams(P, **simparams)
    mask = eifstdp.plastnet_uniform(mask_seed, n) < 0.15
    np.fill_diagonal(mask, False)
    return {"P": P, "nA": n_a, "nB": n_b, "mask": mask, "w0": 0.2 * mask,
            "bias": np.concatenate([2.0 * np.ones(n_a), 1.8 * np.ones(n_b)]), "noiseD": 16.0 * np.ones(n)}


def class_blocks(n_a: int, n: int):
    a, b = np.arange(n_a), np.arange(n_a, n)
    return [(a, a), (b, a), (a, b), (b, b)]  # (post, pre): A->A, A->B, B->A, B->B


def sweep_point(seed: float, quick: bool = True, mask_seed: float = 1, **simparams) -> Dict[str, Any]:
    """Rates and final weights of the network for one plastnet seed: a pure
    function of its arguments, so points run in any order and process."""
    s = network_settings(quick, mask_seed, **simparams)
    P = s["P"]
    r = eifstdp.plastnet(P, seed, s["bias"], s["noiseD"], s["w0"])
    t_max, t_burn = P[eifstdp.SIM_INDEX["tMax"]], P[eifstdp.SIM_INDEX["tBurn"]]
    counted = 1000 * r.rates[:, 0] * t_max / (t_max - t_burn)
    final = r.w_snaps[:, :, -1]
    n_a, n = s["nA"], s["nA"] + s["nB"]
    class_mean = [_mean(final[np.ix_(post, pre)][s["mask"][np.ix_(post, pre)]]) for post, pre in class_blocks(n_a, n)]
    return {"seed": seed, "rate_a": _mean(counted[:n_a]), "rate_b": _mean(counted[n_a:]),
            "class_mean": np.array(class_mean), "final_weights": final.T[s["mask"].T], "rates": counted}


def sweep_seeds(seeds: Iterable[float], quick: bool = True, workers: Optional[int] = None,
                address: Optional[str] = None, folder: Optional[Path] = None) -> List[Dict[str, Any]]:
    """sweep_point for every seed through eifstdp.sweep: processes of this
    machine, or the Dask scheduler at ``address`` (e.g. "tcp://host:8786").
    Each point is a file in ``folder`` (a temporary one unless given), so
    that a sweep into a folder resumes where it stopped."""
    points = [{"seed": seed, "quick": quick} for seed in seeds]
    backend = "dask" if address else "local"
    with tempfile.TemporaryDirectory() as scratch:
        return list(eifstdp.sweep(points, sweep_point, folder or scratch, backend=backend, workers=workers,
                                  address=address))


# --- the study -----------------------------------------------------------------

def run_study(quick: bool, seed: float, out_dir: Path) -> None:
    plt = _pyplot()
    clock = time.monotonic()
    out_dir.mkdir(parents=True, exist_ok=True)

    # The neuron: simparams holds the defaults; solverparams(P) takes the
    # neuron of a SimParams vector and adds the voltage grid of the theory.
    P = eifstdp.simparams()
    SP = eifstdp.solverparams(P)
    grid_n = int(np.floor((SP[5] - SP[6]) / SP[7]))
    V = SP[5] - np.arange(grid_n - 1, -1, -1) * SP[7]  # stationary's grid, V[-1] = vTh
    no_weights = np.zeros(grid_n)
    v_th, v_re, t_ref = P[5], P[6], P[7]

    # 1. Firing rate against mean input: unconnected neurons with independent
    # noise at a sweep of biases and two noise levels, in one plastnet call.
    if quick:
        per_point, t_max_rate, mu_sim = 8, 3000, np.arange(1.0, 3.5 + 1e-9, 0.5)
    else:
        per_point, t_max_rate, mu_sim = 40, 20000, np.arange(1.0, 3.5 + 1e-9, 0.25)
    t_burn_rate = 300
    noise_levels = [4, 16]
    sweep_mu, sweep_d = np.meshgrid(mu_sim, noise_levels, indexing="ij")
    n_points = sweep_mu.size
    n_rate = n_points * per_point
    P_rate = eifstdp.simparams(P, nA=n_rate, nB=0, inputCorr=0, tMax=t_max_rate, tBurn=t_burn_rate,
                               snapInterval=np.inf)
    bias_rate = np.repeat(sweep_mu.reshape(-1, order="F"), per_point)
    noise_rate = np.repeat(sweep_d.reshape(-1, order="F"), per_point)
    # As in the Octave study, every run holds a neuron that fired for round(tRef/dt)
    # steps (the 'steps' clock), the same ramp at every t.
    # The spike times too, for the spectra of figure 6 and the theory table.
    rate_run = eifstdp.plastnet(P_rate, seed, bias_rate, noise_rate, np.zeros((n_rate, n_rate)), snapshots=False,
                                refractory="steps", spikes=True)
    rates = rate_run.rates
    # plastnet divides the counts from tBurn on by the whole tMax.
    counted = (rates * t_max_rate / (t_max_rate - t_burn_rate)).reshape((per_point, n_points), order="F")
    sim_rate = np.array([_mean(counted[:, k]) for k in range(n_points)]).reshape(sweep_mu.shape, order="F")
    sim_sem = np.array([_std(counted[:, k]) / np.sqrt(per_point) for k in range(n_points)]).reshape(
        sweep_mu.shape, order="F")

    mu_fine = np.linspace(0.5, 3.6, 63)
    theory_rate = np.array([[eifstdp.stationary(SP, 0, mu, d, no_weights).r0 for d in noise_levels] for mu in mu_fine])
    theory_at_sim = np.array([[eifstdp.stationary(SP, 0, mu, d, no_weights).r0 for d in noise_levels] for mu in mu_sim])

    fig, ax = plt.subplots(figsize=(8, 5.5))
    for d, level in enumerate(noise_levels):
        ax.plot(mu_fine, 1000 * theory_rate[:, d], "-", color=COLOURS[d], lw=1.5, label=f"theory, D = {level:g} mV$^2$")
        ax.errorbar(mu_sim, 1000 * sim_rate[:, d], 1000 * sim_sem[:, d], fmt="o", color=COLOURS[d], ms=4,
                    label=f"simulation, D = {level:g} mV$^2$")
    ax.set(xlabel="mean input current $\\mu$ ($\\mu$A/cm$^2$)", ylabel="firing rate (Hz)", xlim=(0.4, 3.7),
           title=f"EIF neuron: stationary rate against mean input ({per_point} neurons per point, "
                 f"{(t_max_rate - t_burn_rate) / 1000:g} s)")
    ax.grid(True)
    ax.legend(loc="upper left")
    fig.savefig(out_dir / "fig1_rate_vs_input.png", dpi=110)
    plt.close(fig)

    print(f"\nStationary rate, D = {noise_levels[-1]:g} mV^2 (theory: eif_stationary; simulation: plastnet)")
    print("  mu (uA/cm^2)   theory (Hz)   simulation (Hz)    difference   in SEM")
    for k, mu in enumerate(mu_sim):
        if not np.any(np.isclose(mu, [1.0, 1.5, 2.0, 2.5, 3.0, 3.5], rtol=0, atol=0)):
            continue
        th, sim, sem = theory_at_sim[k, -1], sim_rate[k, -1], sim_sem[k, -1]
        with np.errstate(divide="ignore", invalid="ignore"):
            in_sem = np.float64(sim - th) / sem
        print("  %10.2f   %11.3f   %9.3f +- %5.3f   %+8.2f %%   %s" % (
            mu, 1000 * th, 1000 * sim, 1000 * sem, 100 * (sim / th - 1), _octave_number("%+6.1f", in_sem)))

    # 2. Stationary density at three mean inputs, with the refractory plateau.
    density_mu, density_d = [1.5, 2.5, 3.5], noise_levels[-1]
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.5))
    for k, mu in enumerate(density_mu):
        st = eifstdp.stationary(SP, 0, mu, density_d, no_weights)
        label = f"$\\mu$ = {mu:.1f} $\\mu$A/cm$^2$, $r_0$ = {1000 * st.r0:.1f} Hz"
        axes[0].plot(V, st.p0[:, 0], "-", color=DENSITY_COLOURS[k], lw=1.5, label=label)
        axes[1].semilogy(V, np.maximum(st.p0[:, 0], 1e-12), "-", color=DENSITY_COLOURS[k], lw=1.5, label=label)
        axes[1].semilogy([v_re, v_th], [st.r0 * t_ref / (v_th - v_re)] * 2, "--", color=DENSITY_COLOURS[k],
                         label="refractory part")
    axes[0].set(title=f"Stationary density, D = {density_d:g} mV$^2$", xlim=(-100, -30))
    axes[1].set(title="Log scale: refractory plateau from reset to cut-off", xlim=(-100, -30), ylim=(1e-6, 1e2))
    for ax in axes:
        ax.set(xlabel="membrane potential V (mV)", ylabel="density $p_0(V)$ (1/mV)")
        ax.grid(True)
        ax.legend(loc="upper left", fontsize=8)
    fig.savefig(out_dir / "fig2_stationary_density.png", dpi=110)
    plt.close(fig)

    # 3. ISI transform and linear rate response against frequency.
    freqs = np.logspace(-4, 0, 90)  # cycles per ms: 0.1 Hz to 1 kHz
    modulation = 0.01
    fig, axes = plt.subplots(2, 2, figsize=(11, 8))
    for k, mu in enumerate([1.5, 3.0]):
        st = eifstdp.stationary(SP, 0, mu, density_d, no_weights)
        isit = eifstdp.isi_transform(SP, mu, density_d, freqs).isi_transform[:, 0]
        rate_resp = eifstdp.linear_response(SP, 0, mu, density_d, no_weights, modulation, st.r0, st.p0, st.p_unit,
                                            freqs).rate_resp[:, 0]
        chi = rate_resp / modulation
        style = dict(color=DENSITY_COLOURS[2 * k], lw=1.5, label=f"$\\mu$ = {mu:.1f} (r$_0$ = {1000 * st.r0:.1f} Hz)")
        resolved = np.abs(isit) >= 1e-4  # below, the phase is lost in rounding
        axes[0, 0].semilogx(1000 * freqs, np.abs(isit), **style)
        axes[0, 1].semilogx(1000 * freqs[resolved], (-np.unwrap(np.angle(isit)) * 180 / np.pi)[resolved], **style)
        axes[1, 0].loglog(1000 * freqs, 1000 * np.abs(chi), **style)
        axes[1, 1].semilogx(1000 * freqs, -np.unwrap(np.angle(chi)) * 180 / np.pi, **style)
    titles = ["Fourier transform of the ISI density: amplitude", "Fourier transform of the ISI density: phase lag",
              "Linear rate response to input current: amplitude", "Linear rate response to input current: phase lag"]
    labels = ["|ISI transform|", "phase lag (degrees)", "rate response $|\\chi(f)|$ (Hz per $\\mu$A/cm$^2$)",
              "phase lag (degrees)"]
    for ax, title, label in zip(axes.flat, titles, labels):
        ax.set(xlabel="frequency f (Hz)", ylabel=label, title=title, xlim=(0.1, 1000))
        ax.grid(True)
    axes[0, 0].legend(loc="lower left")
    axes[1, 0].legend(loc="lower left")
    fig.tight_layout()
    fig.savefig(out_dir / "fig3_isi_and_response.png", dpi=110)
    plt.close(fig)

    # 4. The plastic network: two blocks, common noise, STDP on a random mask.
    s = network_settings(quick, mask_seed=seed)
    P_net, n_a, n_b, mask = s["P"], s["nA"], s["nB"], s["mask"]
    n_net = n_a + n_b
    net = eifstdp.plastnet(P_net, seed, s["bias"], s["noiseD"], s["w0"], refractory="steps", spikes=True)
    dt = P_net[eifstdp.SIM_INDEX["dt"]]
    t_max_net, t_burn_net = P_net[eifstdp.SIM_INDEX["tMax"]], P_net[eifstdp.SIM_INDEX["tBurn"]]
    # Snapshot m is taken at the end of step burnInSteps + (m-1)*stride + 1.
    n_steps, burn_steps = int(t_max_net / dt), int(t_burn_net / dt)
    n_snap = net.w_snaps.shape[2]
    stride = (n_steps - burn_steps) // n_snap
    snap_times = (burn_steps + np.arange(n_snap) * stride + 1) * dt
    blocks = class_blocks(n_a, n_net)
    class_mean = np.array([[_mean(net.w_snaps[np.ix_(post, pre, [m])][:, :, 0][mask[np.ix_(post, pre)]])
                            for post, pre in blocks] for m in range(n_snap)])
    # Linear-response theory of the network at the initial and the final
    # weights (shot noise of the synapses included; the simulation's short ramp).
    theory_options: Dict[str, Any] = dict(shot_noise=True, refractory="steps")
    T0 = eifstdp.plastnet_theory(P_net, s["bias"], s["noiseD"], s["w0"], **theory_options)
    Tend = eifstdp.plastnet_theory(P_net, s["bias"], s["noiseD"], net.w_snaps[:, :, -1], **theory_options)

    w_max = P_net[eifstdp.SIM_INDEX["wMax"]]
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.5))
    edges = np.linspace(0, w_max, 26)
    for c, (post, pre) in enumerate(blocks):
        axes[0].plot(snap_times / 1000, class_mean[:, c], "-", color=CLASS_COLOURS[c], lw=1.5, label=CLASS_NAMES[c])
        final = net.w_snaps[np.ix_(post, pre, [n_snap - 1])][:, :, 0][mask[np.ix_(post, pre)]]
        counts, _ = np.histogram(final, edges)
        axes[1].plot((edges[:-1] + edges[1:]) / 2, counts, "-o", color=CLASS_COLOURS[c], ms=3, label=CLASS_NAMES[c])
    # The predicted initial drift: a tangent of slope T0.drift mean (per ms) at
    # the class means at tBurn, over the first 3 % of the run (at least two
    # snapshot intervals) or until it reaches a bound.
    snap_every = P_net[eifstdp.SIM_INDEX["snapInterval"]]
    for c in range(4):
        slope = T0.drift[0, c]
        reach = max(0.03 * (snap_times[-1] - snap_times[0]), 2 * snap_every)
        if slope < 0:
            reach = min(reach, class_mean[0, c] / -slope)
        if slope > 0:
            reach = min(reach, (w_max - class_mean[0, c]) / slope)
        axes[0].plot((snap_times[0] + np.array([0, reach])) / 1000, class_mean[0, c] + slope * np.array([0, reach]),
                     "-", color=CLASS_COLOURS[c], lw=4)
    axes[0].set(xlabel="time (s)", ylabel="mean weight ($\\mu$A/cm$^2$)", ylim=(0, w_max),
                title="STDP: mean weight by class (pre -> post); thick: initial drift from theory")
    axes[1].set(xlabel="weight ($\\mu$A/cm$^2$)", ylabel="number of synapses",
                title=f"Final weights at t = {snap_times[-1] / 1000:.0f} s (all started at 0.2)")
    for ax in axes:
        ax.grid(True)
        ax.legend()
    fig.savefig(out_dir / "fig4_weights.png", dpi=110)
    plt.close(fig)

    # 5. Cross-correlograms of the pairs (1,2), (1,3), (2,3), all in block A.
    # Left, plastnet's output 3 over the whole run with the theory of output 3
    # at the initial (dotted) and the final weights (dashed); right, the late
    # part of the run from the spike times against the theory at the final weights.
    bin_width = P_net[eifstdp.SIM_INDEX["binWidth"]]
    n_bins = (net.corrs.shape[1] - 1) // 2
    lags = np.arange(-n_bins, n_bins + 1) * bin_width
    late_span = (t_burn_net + 0.7 * (t_max_net - t_burn_net), t_max_net)
    pair_list = [(1, 2), (1, 3), (2, 3)]
    late = [eifstdp.spike_correlogram(net.z, a, b, P_net[eifstdp.SIM_INDEX["maxLag"]], bin_width, *late_span)
            for a, b in pair_list]
    late_cov = SimpleNamespace(c=np.array([np.ravel(r.c) for r in late]), span=late_span[1] - late_span[0])
    late_lags = np.ravel(late[0].lags)
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.5))
    for p, name in enumerate(["neurons 1 and 2", "neurons 1 and 3", "neurons 2 and 3"]):
        axes[0].plot(lags, 1e6 * net.corrs[p], "-", color=CLASS_COLOURS[p], lw=1.5, label=name)
        axes[0].plot(np.ravel(T0.lags), 1e6 * T0.correlogram[p], ":", color=CLASS_COLOURS[p], lw=1.5)
        axes[0].plot(np.ravel(Tend.lags), 1e6 * Tend.correlogram[p], "--", color=CLASS_COLOURS[p], lw=1)
        axes[1].plot(late_lags, 1e6 * late_cov.c[p], "-", color=CLASS_COLOURS[p], lw=1.5, label=name)
        axes[1].plot(np.ravel(Tend.lags), 1e6 * Tend.covariance[p], "--", color=CLASS_COLOURS[p], lw=1.5)
    axes[0].set(ylabel="correlogram, output 3 (Hz$^2$)",
                title=f"Output 3, {(t_max_net - t_burn_net) / 1000:g} s (theory: dotted initial, dashed final weights)")
    axes[1].set(ylabel="covariance density C($\\tau$) (Hz$^2$)",
                title=f"Last {late_cov.span / 1000:g} s: spike times (solid), theory at the final weights (dashed)")
    for ax in axes:
        ax.axhline(0, color="k", ls=":")
        ax.set(xlabel="lag $\\tau$ = $t_{first} - t_{second}$ (ms)", xlim=(lags[0], lags[-1]))
        ax.title.set_fontsize(9)
        ax.grid(True)
        ax.legend(loc="upper right")
    fig.savefig(out_dir / "fig5_correlograms.png", dpi=110)
    plt.close(fig)

    # 6. Power spectra of spike trains (windows of 500 ms, up to 200 Hz):
    # unconnected neurons of the rate sweep at two mean inputs, and the
    # blocks of the plastic network in the late part of the run, against
    # the theory (the renewal spectrum at each neuron's operating point).
    spectrum_window, spectrum_max, spectrum_mu = 500, 0.2, [2.0, 3.0]
    T_single = eifstdp.plastnet_theory(eifstdp.simparams(P_rate, nA=3), np.array(spectrum_mu + spectrum_mu[-1:]),
                                       noise_levels[-1] * np.ones(3), np.zeros((3, 3)), **theory_options)
    single_spectra = []
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.5))
    for k, mu in enumerate(spectrum_mu):
        at_point = np.flatnonzero((bias_rate == mu) & (noise_rate == noise_levels[-1])) + 1
        power = eifstdp.spike_power(rate_run.z, at_point, t_burn_rate, t_max_rate, spectrum_window,
                                    f_max=spectrum_max)
        f_spike = power.f
        single_spectra.append(power.s)
        in_range = np.ravel(T_single.freqs) <= spectrum_max
        axes[0].plot(1000 * f_spike[1:], 1000 * power.s.mean(axis=0)[1:], ".", color=DENSITY_COLOURS[2 * k],
                     label=f"simulation, $\\mu$ = {mu:.1f} ({at_point.size} neurons)")
        axes[0].plot(1000 * np.ravel(T_single.freqs)[in_range], 1000 * T_single.spectrum[k, in_range], "-",
                     color=DENSITY_COLOURS[2 * k], lw=1.5, label=f"theory, $\\mu$ = {mu:.1f}")
    for k, (block, name) in enumerate([(np.arange(1, n_a + 1), "A"), (np.arange(n_a + 1, n_net + 1), "B")]):
        power = eifstdp.spike_power(net.z, block, late_span[0], late_span[1], spectrum_window, f_max=spectrum_max,
                                    average=True)
        in_range = np.ravel(Tend.freqs) <= spectrum_max
        axes[1].plot(1000 * power.f[1:], 1000 * power.s[1:], ".", color=CLASS_COLOURS[k], label=f"simulation, block {name}")
        axes[1].plot(1000 * np.ravel(Tend.freqs)[in_range], 1000 * Tend.spectrum[block - 1][:, in_range].mean(axis=0),
                     "-", color=CLASS_COLOURS[k], lw=1.5, label=f"theory, block {name}")
    axes[0].set(title=f"Unconnected neurons, D = {noise_levels[-1]:g} mV$^2$")
    axes[1].set(title=f"Plastic network, last {(late_span[1] - late_span[0]) / 1000:g} s (block means)")
    for ax in axes:
        ax.set(xlabel="frequency f (Hz)", ylabel="power spectrum S(f) (Hz)")
        ax.grid(True)
        ax.legend(loc="lower right", fontsize=8)
    fig.savefig(out_dir / "fig6_spectrum.png", dpi=110)
    plt.close(fig)

    counted_net = net.rates[:, 0] * t_max_net / (t_max_net - t_burn_net)
    print(f"\nPlastic network, {n_a} + {n_b} neurons, {t_max_net / 1000:g} s")
    print("  rate: block A %.2f Hz, block B %.2f Hz" % (1000 * _mean(counted_net[:n_a]), 1000 * _mean(counted_net[n_a:])))
    print("  mean weight (uA/cm^2), start -> end:" + "".join(
        "  %s %.3f -> %.3f" % (CLASS_NAMES[c], class_mean[0, c], class_mean[-1, c]) for c in range(4)))
    band_edges = [(0.002, 0.02), (0.04, 0.2)]
    theory_table(quick, seed, {"P": P_net, "nA": n_a, "mask": mask, "bias": s["bias"], "noiseD": s["noiseD"],
                               "w0": s["w0"], "w_final": net.w_snaps[:, :, -1], "T0": T0, "Tend": Tend,
                               "blocks": blocks, "late_cov": late_cov},
                 {"f": f_spike, "in_band": [(f_spike >= lo - 1e-12) & (f_spike <= hi + 1e-12) for lo, hi in band_edges],
                  "mu": spectrum_mu, "spectra": single_spectra, "T": T_single, "span": t_max_rate - t_burn_rate})
    trajectory_study(quick, seed, out_dir, plt)
    print(f"Figures in {out_dir} ({time.monotonic() - clock:.0f} s)")


def _cv_fit(Y: np.ndarray, xi: np.ndarray):
    """The common noise as control variate: the intercept of y = a + b*xi
    over the seeds (E[xi] = 0 exactly) and its standard error, per column."""
    xc = xi - xi.mean()
    slope = (xc @ (Y - Y.mean(axis=0))) / np.sum(xc ** 2)
    est = Y.mean(axis=0) - xi.mean() * slope
    resid = Y - Y.mean(axis=0) - np.outer(xc, slope)
    se = np.sqrt(np.sum(resid ** 2, axis=0) / (xi.size - 2) * (1 / xi.size + xi.mean() ** 2 / np.sum(xc ** 2)))
    return est, se


def theory_table(quick: bool, seed: float, net: Dict[str, Any], single: Dict[str, Any]) -> None:
    """Section 7 of the Octave study: the network theory against replicate
    runs that hold the network where the theory puts it (at w0 with the
    learning rates scaled down, and frozen at the final weights), and the
    unconnected neurons of the rate sweep. See examples/stdp_study.m."""
    P_net, n_a, mask, bias, noise_d = net["P"], net["nA"], net["mask"], net["bias"], net["noiseD"]
    n = mask.shape[0]
    T0, Tend, w_final, blocks = net["T0"], net["Tend"], net["w_final"], net["blocks"]
    f_spike, in_band = single["f"], single["in_band"]
    if quick:
        n_rep, held_span, frozen_span = 5, 1000, 2000
    else:
        n_rep, held_span, frozen_span = 10, 10000, 16000
    t_burn_rep, held_scale = 500, 1e-4
    ix = eifstdp.SIM_INDEX
    dt = P_net[ix["dt"]]
    pair_window = P_net[ix["etaPlus"]] * P_net[ix["tauPlus"]] + P_net[ix["etaMinus"]] * P_net[ix["tauMinus"]]

    def counted_steps(P):                        # 1-based step numbers from tBurn on
        return np.arange(int(P[ix["tBurn"]] / dt) + 1, int(P[ix["tMax"]] / dt) + 1)

    P_held = eifstdp.simparams(P_net, etaPlus=held_scale * P_net[ix["etaPlus"]],
                               etaMinus=held_scale * P_net[ix["etaMinus"]], tBurn=t_burn_rep,
                               tMax=t_burn_rep + held_span, snapInterval=held_span / 10)
    held_y, held_xi = np.zeros((n_rep, 10)), np.zeros(n_rep)
    for k in range(n_rep):
        r = eifstdp.plastnet(P_held, seed + k + 1, bias, noise_d, net["w0"], spikes=True, refractory="steps")
        steps = counted_steps(P_held)
        n_snaps = r.w_snaps.shape[2]
        stride = steps.size // n_snaps
        span = (steps[0] + np.array([0, (n_snaps - 1) * stride])) * dt
        in_span = (r.z[0] >= span[0]) & (r.z[0] < span[1])
        span_rates = np.bincount(r.z[1, in_span].astype(int) - 1, minlength=n) / (span[1] - span[0])
        drift = (r.w_snaps[:, :, -1] - r.w_snaps[:, :, 0]) / (span[1] - span[0]) / held_scale
        held_y[k, :2] = [_mean(span_rates[:n_a]), _mean(span_rates[n_a:])]
        for c, (post, pre) in enumerate(blocks):
            in_class = mask[np.ix_(post, pre)].T
            class_drift = drift[np.ix_(post, pre)].T
            rate_term = np.outer(span_rates[post], span_rates[pre]).T * pair_window
            held_y[k, 2 + c] = _mean(class_drift[in_class])
            held_y[k, 6 + c] = _mean((class_drift - rate_term)[in_class])
        held_xi[k] = _mean(np.ravel(r.common_noise)[steps - 1])

    spectrum_neurons = [np.arange(1, n_a + 1, 4), np.arange(n_a + 1, n + 1, 4)]   # 1-based, every fourth
    P_frozen = eifstdp.simparams(P_net, etaPlus=0, etaMinus=0, tBurn=t_burn_rep, tMax=t_burn_rep + frozen_span,
                                 snapInterval=np.inf)
    frozen_y, frozen_xi = np.zeros((n_rep, 9)), np.zeros(n_rep)
    widths = None
    for k in range(n_rep):
        r = eifstdp.plastnet(P_frozen, seed + 100 + k + 1, bias, noise_d, w_final, spikes=True,
                             refractory="steps")
        cov = eifstdp.plastnet_covariance(r.corrs, r.rates, P_frozen)
        widths = cov.widths
        frozen_y[k, :2] = [_mean(cov.counted_rates[:n_a]), _mean(cov.counted_rates[n_a:])]
        for b, neurons in enumerate(spectrum_neurons):
            spectrum = eifstdp.spike_power(r.z, neurons, P_frozen[ix["tBurn"]], P_frozen[ix["tMax"]], 500,
                                           f_max=0.2, average=True).s
            frozen_y[k, 2 + 2 * b: 4 + 2 * b] = [_mean(spectrum[in_band[0]]), _mean(spectrum[in_band[1]])]
        frozen_y[k, 6:9] = np.sum(cov.cov * widths, axis=1)
        frozen_xi[k] = _mean(np.ravel(r.common_noise)[counted_steps(P_frozen) - 1])

    held_names = (["rate, block A", "rate, block B"] + [f"drift, {c}" for c in CLASS_NAMES]
                  + [f"  of it from the correlations, {c}" for c in CLASS_NAMES])
    held_theory = np.concatenate([[_mean(T0.rates[:n_a]), _mean(T0.rates[n_a:])], T0.drift[0],
                                  T0.drift[2] + T0.drift[3]])
    frozen_names = ["rate, block A", "rate, block B"]
    frozen_theory = [_mean(Tend.rates[:n_a]), _mean(Tend.rates[n_a:])]
    band_names = ["2-20 Hz", "40-200 Hz"]
    for b, neurons in enumerate(spectrum_neurons):
        on_grid = np.interp(f_spike, np.ravel(Tend.freqs), Tend.spectrum[neurons - 1].mean(axis=0))
        for q in range(2):
            frozen_names.append(f"spectrum, block {'AB'[b]}, {band_names[q]}")
            frozen_theory.append(_mean(on_grid[in_band[q]]))
    frozen_names += [f"covariance area, pair ({a},{b})" for a, b in [(1, 2), (1, 3), (2, 3)]]
    frozen_theory = np.concatenate([frozen_theory, np.sum(Tend.covariance * widths, axis=1)])
    single_names, single_est, single_se, single_theory = [], [], [], []
    for k, mu in enumerate(single["mu"]):
        per_neuron = single["spectra"][k][:, in_band[1]].mean(axis=1)
        on_grid = np.interp(f_spike, np.ravel(single["T"].freqs), single["T"].spectrum[k])
        single_names.append(f"spectrum, mu = {mu:.1f}, {band_names[1]}")
        single_est.append(_mean(per_neuron))
        single_se.append(_std(per_neuron) / np.sqrt(per_neuron.size))
        single_theory.append(_mean(on_grid[in_band[1]]))
    held_est, held_se = _cv_fit(held_y, held_xi)
    frozen_est, frozen_se = _cv_fit(frozen_y, frozen_xi)
    groups = [
        (f"initial weights, held (learning rates x {held_scale:g}), {n_rep} seeds x {held_span / 1000:g} s",
         held_names, held_est, held_se, held_theory),
        (f"final weights of the plastic run, frozen, {n_rep} seeds x {frozen_span / 1000:g} s",
         frozen_names, frozen_est, frozen_se, frozen_theory),
        (f"unconnected neurons of the rate sweep, {single['spectra'][0].shape[0]} per input x "
         f"{single['span'] / 1000:g} s", single_names, np.array(single_est), np.array(single_se),
         np.array(single_theory))]

    print("\nNetwork theory (plastnet_theory, linear response) against replicate runs")
    print("  (rates and spectra in Hz; areas of the covariance over the lags of output 3, per s;\n"
          "   drifts in uA/cm^2 per s; the simulation +- one standard error over the seeds, with\n"
          "   the common noise as control variate; z = (simulation - theory) / standard error)")
    print("  %-44s %21s %10s %7s %7s" % ("quantity", "simulation", "theory", "ratio", "z"))
    z_rows: List[float] = []
    for title, names, est, se, theory in groups:
        print(f"  {title}:")
        with np.errstate(divide="ignore", invalid="ignore"):
            z = (est - theory) / se
            ratio = est / theory
        for q, name in enumerate(names):
            verdict = "no estimate" if not np.isfinite(z[q]) else ("differs" if abs(z[q]) > 3 else "within 3 SE")
            print("    %-42s %10.4g +- %-8.2g %10.4g %s %s  %s" % (
                name, 1000 * est[q], 1000 * se[q], 1000 * theory[q], _octave_number("%7.3f", ratio[q]),
                _octave_number("%+7.1f", z[q]), verdict))
        z_rows.extend(z)
    all_z = np.array(z_rows)
    print(f"  {int(np.sum(np.abs(all_z) <= 3))} of {all_z.size} rows within 3 SE of the theory.")
    if quick:
        print("  (A reduced run: its network fires at low rates and too briefly for these\n"
              "  ratios to mean much; the full study states where theory and simulation differ.)")
    else:
        held_ratio, frozen_ratio = held_est / held_theory, frozen_est / frozen_theory
        area_z = np.abs((frozen_est[6:9] - frozen_theory[6:9]) / frozen_se[6:9])
        print("  The theory takes the simulation's short refractory ramp; the Euler step (dt = %g ms)\n"
              "  still moves an unconnected neuron's rate (the first table compares it with the\n"
              "  continuum neuron of eif_stationary, full ramp)." % dt)
        print(("  At the initial weights the recurrent excitation amplifies every shift of a\n"
               "  neuron's rate: the held network fires %+.1f to %+.1f %% off the prediction, and the\n"
               "  drift, whose rate term goes with the product of two rates, is %.2f to %.2f times\n"
               "  the prediction; net of the rate term of the same runs, the correlations drive\n"
               "  %.2f to %.2f times the predicted drift (linear response is first order in\n"
               "  inputCorr = %g and in the coupling). At the final weights the block rates are\n"
               "  %+.1f and %+.1f %% off, the power below 20 Hz %.2f and %.2f times the prediction.") % (
            100 * (held_ratio[:2].min() - 1), 100 * (held_ratio[:2].max() - 1), held_ratio[2:6].min(),
            held_ratio[2:6].max(), held_ratio[6:10].min(), held_ratio[6:10].max(), P_net[ix["inputCorr"]],
            100 * (frozen_ratio[0] - 1), 100 * (frozen_ratio[1] - 1), frozen_ratio[2], frozen_ratio[4]))
        verdict = (f"within noise (at most {area_z.max():.1f} SE)" if np.all(area_z <= 3)
                   else f"beyond noise (up to {area_z.max():.1f} SE)")
        late = net["late_cov"]
        plastic_ratio = np.sum(late.c, axis=1) * P_net[ix["binWidth"]] / frozen_theory[6:9]
        print("  The three pairs' covariance areas, %.2f to %.2f times the prediction, are\n"
              "  %s; the plastic run's last %g s gives %.2f to %.2f,\n"
              "  its drifting weights and its noise." % (
                  frozen_ratio[6:9].min(), frozen_ratio[6:9].max(), verdict, late.span / 1000,
                  plastic_ratio.min(), plastic_ratio.max()))


def trajectory_study(quick: bool, seed: float, out_dir: Path, plt) -> None:
    """Section 8 of the Octave study: plastnet_trajectory's class means against
    replicate seeds of a smaller network with fast STDP (50 + 50 neurons, 10 %
    mask, 10 s after the burn-in; 10 + 10, 2 s, 3 seeds when quick), the band
    the standard error of the class mean over the seeds (same mask, other
    noise). Both take plastnet's default clock: the trajectory's theory has
    the full refractory ramp."""
    if quick:
        n_a, n_b, t_max, n_seeds, snap_every = 10, 10, 3000, 3, 500
    else:
        n_a, n_b, t_max, n_seeds, snap_every = 50, 50, 11000, 8, 1000
    t_burn = 1000
    n = n_a + n_b
    P = eifstdp.simparams(nA=n_a, nB=n_b, inputCorr=0.2, tMax=t_max, tBurn=t_burn, snapInterval=snap_every,
                          wMax=0.5, etaPlus=0.02, etaMinus=-0.021, tauPlus=20, tauMinus=20)
    mask = eifstdp.plastnet_uniform(seed + 7, n) < 0.10
    np.fill_diagonal(mask, False)
    w0 = 0.2 * mask
    bias = np.concatenate([2.0 * np.ones(n_a), 1.8 * np.ones(n_b)])
    noise_d = 16.0 * np.ones(n)
    blocks = class_blocks(n_a, n)
    dt = P[eifstdp.SIM_INDEX["dt"]]
    clock = time.monotonic()
    seed_means: List[List[List[float]]] = []
    for k in range(1, n_seeds + 1):
        snaps = eifstdp.plastnet(P, seed + 200 + k, bias, noise_d, w0).w_snaps
        # Octave's W(inClass) takes the synapses in column order.
        seed_means.append([[_mean(snaps[np.ix_(post, pre, [m])][:, :, 0].T[mask[np.ix_(post, pre)].T])
                          for m in range(snaps.shape[2])] for post, pre in blocks])
    sim_seconds = time.monotonic() - clock
    per_seed = np.array(seed_means)                                    # seeds x 4 x snapshots
    n_snap = per_seed.shape[2]
    n_steps, burn_steps = int(t_max / dt), int(t_burn / dt)
    stride = (n_steps - burn_steps) // n_snap
    times = (burn_steps + np.arange(n_snap) * stride + 1) * dt
    sim_mean = np.array([[_mean(per_seed[:, c, m]) for m in range(n_snap)] for c in range(4)])
    sim_se = np.array([[_std(per_seed[:, c, m]) for m in range(n_snap)] for c in range(4)]) / np.sqrt(n_seeds)
    clock = time.monotonic()
    R = eifstdp.plastnet_trajectory(P, bias, noise_d, w0, np.concatenate([[t_burn], times]), shot_noise=True,
                                    max_step=2000, weight_step=0.04, seed=seed)
    traj_seconds = time.monotonic() - clock
    predicted = R.mean[:, 1:]
    gap = predicted - sim_mean

    fig, ax = plt.subplots(figsize=(8, 5))
    for c in range(4):
        ax.fill_between(times / 1000, sim_mean[c] - sim_se[c], sim_mean[c] + sim_se[c], color=CLASS_COLOURS[c],
                        alpha=0.3, lw=0)
        ax.plot(times / 1000, sim_mean[c], "o", color=CLASS_COLOURS[c], ms=4, label=CLASS_NAMES[c])
        ax.plot(np.ravel(R.times) / 1000, R.mean[c], "-", color=CLASS_COLOURS[c], lw=2)
    ax.set(xlabel="time (s)", ylabel="mean weight ($\\mu$A/cm$^2$)", xlim=(0, t_max / 1000),
           title=f"{n_a} + {n_b} neurons: simulated class means (dots, band $\\pm$1 SE over {n_seeds} seeds),\n"
                 "predicted trajectory (lines)")
    ax.grid(True)
    ax.legend(loc="upper left")
    fig.savefig(out_dir / "fig7_trajectory.png", dpi=110)
    plt.close(fig)

    print(f"\nWeight trajectory (plastnet_trajectory) against {n_seeds} seeds, {n_a} + {n_b} neurons, "
          f"{(t_max - t_burn) / 1000:g} s")
    print("  %-8s %16s %10s %10s %10s" % ("class", "simulated end", "predicted", "max |gap|", "rms gap"))
    for c in range(4):
        print("  %-8s %8.4f +- %-5.2g %10.4f %10.4f %10.4f" % (
            CLASS_NAMES[c], sim_mean[c, -1], sim_se[c, -1], predicted[c, -1], np.max(np.abs(gap[c])),
            np.sqrt(_mean(gap[c] ** 2))))
    print(f"  {R.theory_calls} theory calls")
    print(f"  Time: the prediction {traj_seconds:.1f} s, the {n_seeds} seeds {sim_seconds:.1f} s")


def main(argv=None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a reduced network and short runs (a few seconds)")
    parser.add_argument("--seed", type=float, default=20240611, help="seed of the simulations (default 20240611)")
    parser.add_argument("--out", type=Path, default=ROOT / "out", help="folder of the figures (default out/)")
    parser.add_argument("--sweep", type=int, default=0, metavar="K", help="then sweep K seeds of the network")
    parser.add_argument("--workers", type=int, default=None, help="parallel workers of the sweep")
    parser.add_argument("--dask", metavar="ADDRESS", default=None,
                        help="sweep on the Dask scheduler at ADDRESS (e.g. tcp://127.0.0.1:8786)")
    parser.add_argument("--sweep-out", type=Path, default=None, help="folder of the sweep's points (resumable)")
    args = parser.parse_args(argv)
    run_study(args.quick, args.seed, args.out)
    if args.sweep > 0:
        points = sweep_seeds(range(1, args.sweep + 1), quick=args.quick, workers=args.workers, address=args.dask,
                             folder=args.sweep_out)
        rate_a = np.array([p["rate_a"] for p in points])
        print(f"\nSweep of {len(points)} seeds: block A {rate_a.mean():.2f} +- {rate_a.std(ddof=1):.2f} Hz; "
              "mean final weight " + ", ".join(
                  f"{name} {np.mean([p['class_mean'][c] for p in points]):.3f}" for c, name in enumerate(CLASS_NAMES)))


if __name__ == "__main__":
    main()
