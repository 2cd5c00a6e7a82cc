#!/usr/bin/env python3
"""Side-by-side timings for bench/run: quorvane against its references.

Starts the loopback sessions stand-in (bench/standin), times quorvane next to curl,
`sleep 0.3` and /bin/true (taking turns run by run, medians), measures
peak memory, reads the Google Benchmark
kernels and prints one Markdown table. Everything stays on 127.0.0.1.
"""
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BENCH_BUILD_DIR", os.path.join(ROOT, "build-bench"))
# BENCH_QUORVANE measures another executable, such as the static one
# (bench/run --static).
QUORVANE = os.environ.get("BENCH_QUORVANE") or os.path.join(BUILD, "quorvane")
STATIC = bool(os.environ.get("BENCH_QUORVANE"))
MIB = 1024 * 1024


def session(rng, index, keys, pool):
    stats = {}
    for k in keys:
        stats[pool[k] if pool else f"metric_{k:06d}_score"] = {
            "n": rng.randrange(1, 500),
            "avg": rng.random(),
        }
    return {
        "id": f"3f2c9a1e-0000-4000-8000-{index:012d}",
        "name": f"experiment-{index}",
        "reference_dataset_id": "9b1d7c55-1111-4222-8333-444455556666",
        "tenant_id": "0d7e6f88-aaaa-4bbb-8ccc-ddddeeeeffff",
        "test_run_number": index,
        "total_cost": rng.random() * 10,
        "total_tokens": rng.randrange(1, 2_000_000),
        "latency_p50": rng.random() * 5,
        "latency_p99": rng.random() * 50,
        "run_count": rng.randrange(1, 1000),
        "feedback_stats": stats,
    }


def sessions_answer(mib):
    """`mib` MiB of answer: 14 190 sessions per 64 MiB, the first with
    100 000 feedback keys per 64 MiB, the others sharing a pool of keys."""
    rng = random.Random(mib)
    count = max(2, round(14190 * mib / 64))
    first_keys = max(1, round(100000 * mib / 64))
    pool = [f"{w}_{i:03d}" for i in range(400) for w in ("correctness",)]
    parts = [json.dumps(session(rng, 0, range(first_keys), None), separators=(",", ":"))]
    size = len(parts[0]) + 2
    target = mib * MIB
    rest = count - 1
    for i in range(1, count):
        # Fill the remaining bytes evenly over the remaining sessions.
        left = target - size
        per = max(300, left // max(1, count - i))
        n = max(1, (per - 330) // 45)
        keys = rng.sample(range(len(pool)), min(n, len(pool)))
        text = json.dumps(session(rng, i, keys, pool), separators=(",", ":"))
        parts.append(text)
        size += len(text) + 1
        rest -= 1
    return ("[" + ",".join(parts) + "]").encode()


def small_answer():
    rng = random.Random(20)
    return ("[" + json.dumps(session(rng, 0, range(20), None), separators=(",", ":")) +
            "]").encode()


def start_standin(bodies, work):
    """Starts bench/standin (built beside the benchmarks) on the bodies,
    written to files it loads into memory; returns the process and port."""
    folder = os.path.join(work, "bodies")
    os.makedirs(folder)
    for name, body in bodies.items():
        with open(os.path.join(folder, name + ".json"), "wb") as f:
            f.write(body)
    proc = subprocess.Popen([os.path.join(BUILD, "bench", "standin"), folder],
                            stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline())
    return proc, port


def spawn_once(argv, env):
    """Wall time (s) and resident peak (bytes) of one run of argv.

    posix_spawn shares this process's memory until the exec instead of
    copying it, so the child's peak is its own, not the harness's."""
    devnull = os.open(os.devnull, os.O_RDWR)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1),
                   (os.POSIX_SPAWN_DUP2, devnull, 2)]
        path = shutil.which(argv[0], path=env.get("PATH")) or argv[0]
        start = time.perf_counter()
        pid = os.posix_spawn(path, argv, env, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(devnull)
    return elapsed, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)


def interleaved(commands, runs, env, warmup=3, fresh=None):
    """Median wall time (s) of each command; the commands take turns, run
    by run, so that a change in the machine's load touches them alike.
    `fresh`, when given, is a directory emptied before every run (a CI job
    starts without a summary.html in place)."""
    times = [[] for _ in commands]
    for i in range(warmup + runs):
        for j, argv in enumerate(commands):
            if fresh:
                shutil.rmtree(fresh, ignore_errors=True)
            elapsed, _, _ = spawn_once(argv, env)
            if i >= warmup:
                times[j].append(elapsed)
    return [statistics.median(t) for t in times]


def peak_rss(argv, env):
    """Resident peak of one run of argv, in bytes, as GNU time reports it
    (its own small child starts the program, so the harness's memory does
    not count)."""
    with tempfile.NamedTemporaryFile(suffix=".txt") as out:
        _, _, code = spawn_once(["/usr/bin/time", "-o", out.name, "-f", "%M", *argv], env)
        if code != 0:
            raise RuntimeError(f"{argv} failed with status {code}")
        with open(out.name) as f:
            return int(f.read().split()[-1]) * 1024


def kernel(program, bench_filter):
    """Median real time (ms), throughput and memory counters of the Google
    Benchmark rows."""
    out = subprocess.run(
        [os.path.join(BUILD, "bench", program), f"--benchmark_filter={bench_filter}",
         "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True, timeout=900).stdout
    rows = []
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        rate = b.get("bytes_per_second")
        counters = {k: v for k, v in b.items() if k in ("peak_heap_x_answers", "answers_MiB")}
        rows.append((b["run_name"], b["real_time"] * unit, rate, counters))
    return rows


def architectures():
    """Debian architecture -> GNU triplet, from the table in cmake/architectures."""
    table = {}
    with open(os.path.join(ROOT, "cmake", "architectures")) as f:
        for line in f:
            words = line.split()
            if words and not words[0].startswith("#"):
                table[words[0]] = words[1]
    return table


def stripped_size(path, arch):
    with tempfile.TemporaryDirectory() as d:
        target = os.path.join(d, "q")
        subprocess.run([architectures()[arch] + "-strip", "-o", target, path], check=True)
        return os.path.getsize(target)


def main():
    runs = int(os.environ.get("BENCH_RUNS", "40"))
    work = tempfile.mkdtemp(prefix="quorvane-bench-")
    try:
        sizes = [1, 8, 64]
        bodies = {"small": small_answer(),
                  # 16 MiB of empty sessions: each one only checked.
                  "empties": b"[" + b",".join([b"{}"] * (16 * MIB // 3)) + b"]"}
        for mib in sizes:
            bodies[f"mib{mib}"] = sessions_answer(mib)
        server, port = start_standin(bodies, work)
        try:
            rows = measure(work, port, runs, sizes, bodies)
        finally:
            server.terminate()
            server.wait()
        print_table(rows)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure(work, port, runs, sizes, bodies):
    endpoint = f"http://127.0.0.1:{port}"
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("GITHUB_", "TORVIN_", "LANGCHAIN_", "PQX_", "EVALS_"))
           and k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    env["LANGCHAIN_ENDPOINT"] = endpoint
    env["LANGCHAIN_API_KEY"] = "bench-key"
    results = os.path.join(work, "results")

    def run_cmd(name, *child):
        return [QUORVANE, "--result-location", results, "--langsmith-experiment-name", name,
                "--", *child]

    rows = []
    # Start-up paths that never reach the network.
    t_true, t_help, t_bad = interleaved(
        [["/bin/true"], [QUORVANE, "--help"], [QUORVANE, "--no-such-flag"]], runs * 5, env)
    rows.append(("start-up: `/bin/true` (reference)", f"{t_true * 1e3:.2f} ms", "1.00x", ""))
    rows.append(("start-up: `quorvane --help`", f"{t_help * 1e3:.2f} ms",
                 f"{t_help / t_true:.2f}x `/bin/true`", "<= 3x"))
    rows.append(("start-up: parse error", f"{t_bad * 1e3:.2f} ms",
                 f"{t_bad / t_true:.2f}x `/bin/true`", "<= 3x"))

    # One small lookup after a 0.3 s child, next to curl's GET of the same URL.
    url = f"{endpoint}/api/v1/sessions?name=small"
    t_sleep, t_run, t_curl = interleaved(
        [["sleep", "0.3"], run_cmd("small", "sleep", "0.3"), ["curl", "-s", "-o", "/dev/null", url]],
        runs, env)
    added = t_run - t_sleep
    rows.append(("`curl -s -o /dev/null URL` (reference)", f"{t_curl * 1e3:.2f} ms", "1.00x", ""))
    rows.append(("time added beyond the child (`sleep 0.3`, 20-key session)",
                 f"{added * 1e3:.2f} ms", f"{added / t_curl:.2f}x curl", "<= 0.3x"))

    # Large answers: whole run with a child that ends at once.
    times = interleaved([run_cmd(f"mib{m}", "true") for m in sizes], max(5, runs // 4), env,
                        fresh=results)
    for mib, t in zip(sizes, times):
        body = len(bodies[f"mib{mib}"])
        shutil.rmtree(results, ignore_errors=True)
        rss = peak_rss(run_cmd(f"mib{mib}", "true"), env)
        rate = body / t / 1e6
        rows.append((f"{mib} MiB answer, whole run", f"{t * 1e3:.1f} ms",
                     f"{rate:.0f} MB/s, peak RSS {rss / body:.2f}x body ({rss / 1e6:.0f} MB)",
                     ">= 200 MB/s, <= 1.5x" if mib == 64 else ""))
    body = len(bodies["empties"])
    shutil.rmtree(results, ignore_errors=True)
    rss = peak_rss(run_cmd("empties", "true"), env)
    rows.append(("16 MiB answer of `{}` sessions, peak RSS", f"{rss / 1e6:.0f} MB",
                 f"{rss / body:.2f}x body", "about the body"))
    # Cost per added MiB between the sizes (the fixed cost of a run, start-up
    # and the lookup's round trip, falls out).
    slopes = [(times[i + 1] - times[i]) / (sizes[i + 1] - sizes[i]) for i in range(len(sizes) - 1)]
    rows.append(("linearity: cost per added MiB, 1->8 / 8->64 MiB",
                 " / ".join(f"{p * 1e3:.2f}" for p in slopes) + " ms", "", "linear"))

    # Binary sizes.
    if STATIC:
        # The static executables that scripts/build-static has built.
        for arch in architectures():
            path = (QUORVANE if arch == "amd64" else
                    os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(QUORVANE))),
                                 arch, "quorvane", "quorvane"))
            if os.path.exists(path):
                rows.append((f"stripped static executable, {arch}",
                             f"{stripped_size(path, arch) / 1e3:.0f} KB", "",
                             "<= 6 MB" if arch == "amd64" else ""))
    else:
        rows.append(("stripped binary, amd64", f"{stripped_size(QUORVANE, 'amd64') / 1e3:.0f} KB",
                     "", ""))
        armhf = os.path.join(ROOT, "build-bench-armhf", "quorvane")
        if os.path.exists(armhf):
            rows.append(("stripped binary, armhf",
                         f"{stripped_size(armhf, 'armhf') / 1e3:.0f} KB", "", ""))

    # Kernels from the Google Benchmark programs.
    for program, flt, target in (
            ("json_decode_bench", "BM_DecodeEvaluations|BM_DecodeFirstEvaluation", ""),
            ("render_bench", "BM_ConvertJSONToHTML/100000|BM_TraverseData/100000", ""),
            ("example_comparison_bench", "BM_CompareExamples", "< 50 ms, < 3x")):
        if not os.path.exists(os.path.join(BUILD, "bench", program)):
            continue
        for name, ms, rate, counters in kernel(program, flt):
            ratio = f"{rate / 1e6:.0f} MB/s" if rate else ""
            if "peak_heap_x_answers" in counters:
                ratio += (f", peak heap {counters['peak_heap_x_answers']:.2f}x the answers"
                          f" ({counters['answers_MiB']:.1f} MiB)")
            rows.append((f"kernel {program}: {name}", f"{ms:.1f} ms", ratio, target))
    return rows


def print_table(rows):
    print("| figure | time / size | ratio | target |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    sys.exit(main())
