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
    rates = eifstdp.plastnet(P_rate, seed, bias_rate, noise_rate, np.zeros((n_rate, n_rate)), snapshots=False,
                             refractory="steps").rates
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
    net = eifstdp.plastnet(P_net, seed, s["bias"], s["noiseD"], s["w0"], refractory="steps")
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
    w_max = P_net[eifstdp.SIM_INDEX["wMax"]]
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.5))
    edges = np.linspace(0, w_max, 26)
    for c, (post, pre) in enumerate(blocks):
        axes[0].plot(snap_times / 1000, class_mean[:, c], "-", color=CLASS_COLOURS[c], lw=1.5, label=CLASS_NAMES[c])
        final = net.w_snaps[np.ix_(post, pre, [n_snap - 1])][:, :, 0][mask[np.ix_(post, pre)]]
        counts, _ = np.histogram(final, edges)
        axes[1].plot((edges[:-1] + edges[1:]) / 2, counts, "-o", color=CLASS_COLOURS[c], ms=3, label=CLASS_NAMES[c])
    axes[0].set(xlabel="time (s)", ylabel="mean weight ($\\mu$A/cm$^2$)", ylim=(0, w_max),
                title="STDP: mean weight by class (pre -> post)")
    axes[1].set(xlabel="weight ($\\mu$A/cm$^2$)", ylabel="number of synapses",
                title=f"Final weights at t = {snap_times[-1] / 1000:.0f} s (all started at 0.2)")
    for ax in axes:
        ax.grid(True)
        ax.legend()
    fig.savefig(out_dir / "fig4_weights.png", dpi=110)
    plt.close(fig)

    # 5. Cross-correlograms of the pairs (1,2), (1,3), (2,3), all in block A.
    n_bins = (net.corrs.shape[1] - 1) // 2
    lags = np.arange(-n_bins, n_bins + 1) * P_net[eifstdp.SIM_INDEX["binWidth"]]
    fig, ax = plt.subplots(figsize=(8, 5.5))
    for p, name in enumerate(["neurons 1 and 2", "neurons 1 and 3", "neurons 2 and 3"]):
        ax.plot(lags, 1e6 * net.corrs[p], "-", color=CLASS_COLOURS[p], lw=1.5, label=name)
    ax.axhline(0, color="k", ls=":")
    ax.set(xlabel="lag $\\tau$ = $t_{first} - t_{second}$ (ms)", ylabel="cross-covariance density C($\\tau$) (Hz$^2$)",
           xlim=(lags[0], lags[-1]), title=f"Cross-correlograms in block A (inputCorr = "
           f"{P_net[eifstdp.SIM_INDEX['inputCorr']]:g}, {(t_max_net - t_burn_net) / 1000:g} s after burn-in)")
    ax.grid(True)
    ax.legend(loc="upper right")
    fig.savefig(out_dir / "fig5_correlograms.png", dpi=110)
    plt.close(fig)

    counted_net = net.rates[:, 0] * t_max_net / (t_max_net - t_burn_net)
    print(f"\nPlastic network, {n_a} + {n_b} neurons, {t_max_net / 1000:g} s")
    print("  rate: block A %.2f Hz, block B %.2f Hz" % (1000 * _mean(counted_net[:n_a]), 1000 * _mean(counted_net[n_a:])))
    print("  mean weight (uA/cm^2), start -> end:" + "".join(
        "  %s %.3f -> %.3f" % (CLASS_NAMES[c], class_mean[0, c], class_mean[-1, c]) for c in range(4)))
    trajectory_study(quick, seed, out_dir, plt)
    print(f"Figures in {out_dir} ({time.monotonic() - clock:.0f} s)")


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
    per_seed = []
    for k in range(1, n_seeds + 1):
        snaps = eifstdp.plastnet(P, seed + 200 + k, bias, noise_d, w0).w_snaps
        # Octave's W(inClass) takes the synapses in column order.
        per_seed.append([[_mean(snaps[np.ix_(post, pre, [m])][:, :, 0].T[mask[np.ix_(post, pre)].T])
                          for m in range(snaps.shape[2])] for post, pre in blocks])
    sim_seconds = time.monotonic() - clock
    per_seed = np.array(per_seed)                                    # seeds x 4 x snapshots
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
