"""Three minutes of the chaos soak (bench/chaos.py) with a fixed seed: the
real app against a demo service that fails, hangs, resets, redirects and goes
down, and a user who signs in, logs out, restarts and locks the keyring.

It passes when the soak finds no violation of what must hold whatever
happens (see bench/chaos.py). The soak prints the seed and every step, so a
failure replays with `bench/chaos.py --minutes 3 --seed <seed>`; its log and
the app's are in <e2e-output>/chaos-short/.
"""

import sys

import harness

sys.path.insert(0, str(harness.HERE.parent.parent / "bench"))
import chaos  # noqa: E402

SEED = 619  # its first three minutes hold most kinds of fault and of user step


def test_three_minutes_of_chaos_break_nothing(paths):
    print(f"chaos soak: seed {SEED}, 3 minutes")
    args = chaos.parse_arguments(["--minutes", "3", "--seed", str(SEED), "--app", str(paths.app),
                                  "--demo", str(paths.demo),
                                  "--out", str(paths.out / "chaos-short")])
    soak, status = chaos.run_soak(args)
    assert status != 2, f"the soak could not run to its end (seed {SEED}); see {args.out}"
    assert not soak.violations, "\n".join(soak.violations)
