"""Three minutes of the chaos soak (bench/chaos.py) with a fixed seed: the
real app against a demo service that fails, hangs, resets, redirects and goes
down, and a user who signs in, logs out, restarts and locks the keyring.

It passes when the soak finds no violation of what must hold whatever
happens (see bench/chaos.py), and the run did what makes that worth
something: every invariant checked at least once, a session saved during the
run seen, a logout delivered, enough quiet tick gaps judged, and most user
steps carried out (the soak reports each of these as a violation too). The soak prints the seed and every step, so a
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
    # What the soak's own judgement of the run rests on, restated here so
    # that a soak that stopped judging its run fails too.
    never = [name for name in chaos.INVARIANTS if not soak.checks[name]]
    assert not never, f"invariants never checked: {never}"
    assert soak.seen_saved - soak.saved_before_start, "no session saved during the run was seen"
    assert soak.logouts_delivered >= 1, "no logout was delivered"
    assert soak.stall_intervals >= chaos.QUIET_GAPS_PER_MINUTE * 3, \
        f"only {soak.stall_intervals} quiet tick gaps judged"
    missed = sum(soak.skipped[k] for k, _ in chaos.USER_STEPS) + sum(soak.failed.values())
    assert missed <= chaos.MISSED_USER_STEPS_SHARE * soak.user_steps, \
        f"{missed} of {soak.user_steps} user steps skipped or failed"
