#!/usr/bin/env python3
"""A stand-in for a libFuzzer target in the tests of scripts/fuzz-run.sh.

What it does comes from the name it is called by (a symbolic link):
  steady    prints a fuzzer's final statistics and ends with 0
  crashing  leaves a crash input under -artifact_prefix and ends with 77
  first     notes its process numbers in $FAKE_FUZZ_STATE and ends with 0
  later     notes that it started, ends with 0 once the recycler is done
  recycler  once the job of "first" has ended and "later" runs, makes the
            next process of this process-number space take the number of
            that job (the runner's shell is the only one that starts
            processes then), notes it and ends with 0
None of them starts a process: in the recycler's case every new process
is the runner's own.
"""
import os
import sys
import time

role = os.path.basename(sys.argv[0])
args = dict(a[1:].split("=", 1) for a in sys.argv[1:] if a.startswith("-") and "=" in a)
state = os.environ.get("FAKE_FUZZ_STATE", "")


def note(name, text=""):
    with open(os.path.join(state, name + ".tmp"), "w") as f:
        f.write(text)
    os.rename(os.path.join(state, name + ".tmp"), os.path.join(state, name))


def wait_for(condition):
    while not condition():
        time.sleep(0.02)


def stats(runs, cov):
    print(f"#{runs} DONE cov: {cov} ft: {cov * 2} corp: 1/1b exec/s: {runs}")
    print(f"stat::number_of_executed_units: {runs}")
    print("stat::peak_rss_mb: 30")


if role == "steady":
    stats(42, 7)
    sys.exit(0)
if role == "crashing":
    with open(args["artifact_prefix"] + "crash-0123abcd", "wb") as f:
        f.write(b"boom")
    print("==1== ERROR: libFuzzer: deadly signal")
    sys.exit(77)
if role == "first":
    note("first", f"{os.getpid()} {os.getppid()}")
    stats(5, 3)
    sys.exit(0)
if role == "later":
    note("later.started")
    wait_for(lambda: os.path.exists(os.path.join(state, "recycled")))
    stats(6, 3)
    sys.exit(0)
if role == "recycler":
    first = os.path.join(state, "first")
    wait_for(lambda: os.path.exists(first))
    pid, parent = (int(x) for x in open(first).read().split())
    # The runner's job is the process that started the target, unless the
    # runner's own shell (number 1 here) did.
    job = parent if parent != 1 else pid
    wait_for(lambda: not os.path.exists(f"/proc/{job}") and os.path.exists(os.path.join(state, "later.started")))
    last = "/proc/sys/kernel/ns_last_pid"
    with open(last, "w") as f:
        f.write(str(job - 1))
    wait_for(lambda: int(open(last).read()) != job - 1)
    note("recycled", f"{job} {open(last).read().strip()}")
    stats(7, 3)
    sys.exit(0)
sys.exit(f"fake_fuzzer: unknown role {role}")
