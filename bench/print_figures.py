#!/usr/bin/env python3
"""Prints the figures as one table: the benchmark results (JSON written by
updater_bench with repetitions) and the footprint of the stripped release
programs in a folder written by scripts/release.sh (a trial release: no firmware
file is given).

    print_figures.py figures.json release-folder
"""
import json
import os
import subprocess
import sys

IMAGE_SIZE = 2097152
PROGRAMS = [("x64", "updater-x64-test-image.exe", "x86_64-w64-mingw32-objdump"),
            ("x86", "updater-x86-test-image.exe", "i686-w64-mingw32-objdump")]


def medians(results):
    """run name -> (median row, coefficient-of-variation row or None)."""
    rows = {}
    spread = {}
    for row in results["benchmarks"]:
        name = row.get("run_name", row["name"])
        if row.get("aggregate_name") == "median":
            rows[name] = row
        elif row.get("aggregate_name") == "cv":
            spread[name] = row
    if not rows:  # a single run: no aggregates
        rows = {row["name"]: row for row in results["benchmarks"]}
    return {name: (row, spread.get(name)) for name, row in rows.items()}


def microseconds(row):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[row["time_unit"]]
    return row["real_time"] * scale


def time_text(us, cv_row=None, key="real_time"):
    text = f"{us / 1000:,.2f} ms" if us >= 1000 else f"{us:,.1f} µs"
    if cv_row is not None:
        text += f" (±{cv_row[key] * 100:.0f}%)"
    return text


def imports(objdump, exe):
    out = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    return [line.split(":", 1)[1].strip() for line in out.splitlines() if "DLL Name:" in line]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        results = json.load(f)
    release = sys.argv[2]
    runs = medians(results)

    def run(name):
        for key, value in runs.items():
            if key.startswith(name):
                return value
        sys.exit(f"print_figures: no result for {name}")

    full, full_cv = run("UpdateFigures/default_drive")
    instant, instant_cv = run("UpdateFigures/instant_drive")
    check, check_cv = run("ImageCheck")

    table = [
        ("Whole update, START to final close, default simulated drive", None),
        ("real time per update", time_text(microseconds(full), full_cv)),
        ("drive commands per update", f"{full['commands']:,.0f}"),
        ("bytes the product copied per update", f"{full['copied_bytes']:,.0f}"),
        ("virtual time per update (simulated clock)", f"{full['virtual_ms'] / 1000:,.1f} s"),
        ("Product's own work: same run, drive that answers at once", None),
        ("real time per update, product's code only", time_text(instant["product_us"], instant_cv, "product_us")),
        ("real time per update, with the simulator and shell",
         time_text(microseconds(instant), instant_cv)),
        ("drive commands / bytes the product copied",
         f"{instant['commands']:,.0f} / {instant['copied_bytes']:,.0f}"),
        ("Floor: same run, buffers warm", None),
        (f"memcpy of {IMAGE_SIZE:,} bytes once (median of repeated copies)",
         time_text(instant["floor_us"], instant_cv, "floor_us")),
        ("product's code only / floor", f"{instant['product_us'] / instant['floor_us']:,.1f}×"),
        ("Image check before a flash (goal: under 10 ms)", None),
        (f"SHA-256 of the {IMAGE_SIZE:,}-byte image in place, compared with the recorded one",
         time_text(microseconds(check), check_cv)),
        ("Release updater.exe (optimised for size, stripped)", None),
    ]
    for arch, name, objdump in PROGRAMS:
        exe = os.path.join(release, name)
        size = os.path.getsize(exe)
        table.append((f"{arch}: size less the {IMAGE_SIZE:,}-byte image",
                      f"{size - IMAGE_SIZE:,} bytes ({size:,} in all)"))
        table.append((f"{arch}: imported DLLs", ", ".join(imports(objdump, exe))))

    context = results.get("context", {})
    repetitions = full.get("repetitions", 1)
    print(f"Figures on {context.get('host_name', '?')}: {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz, {context.get('date', '')[:10]}; "
          f"times are medians of {repetitions} runs (± their coefficient of variation)")
    print()
    rows = [(f"**{label}**", "") if value is None else (label, value) for label, value in table]
    left = max(len(label) for label, _ in rows)
    right = max(len(value) for _, value in rows)
    print(f"| {'figure':<{left}} | {'value':<{right}} |")
    print(f"|{'-' * (left + 2)}|{'-' * (right + 2)}|")
    for label, value in rows:
        print(f"| {label:<{left}} | {value:<{right}} |")

if __name__ == "__main__":
    main()
