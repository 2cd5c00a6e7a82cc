#!/usr/bin/env python3
"""Prints the reference values that tests/stats_test.cpp holds as literals,
computed here by other means than the tool's own code:

- Student's t quantiles: the regularized incomplete beta function by
  Lentz's continued fraction in 50-digit decimal arithmetic, inverted by
  bisection (the tool sums the distribution function's closed form for
  whole degrees of freedom and solves with Newton's method, or takes the
  Cornish-Fisher expansion for many degrees of freedom);
- the sign test's p: exact fractions of binomial coefficients;
- paired intervals: the statistics module's mean and stdev, with the t
  quantile from the table.

It takes about a minute: python3 tests/stats_values.py
"""
from decimal import Decimal as D, getcontext
import math
getcontext().prec = 50

def dexp(x): return x.exp()
def dln(x): return x.ln()

def lgamma_dec(x):
    # Lanczos is not precise enough; use Stirling with recurrence shift.
    x = D(x)
    shift = D(0)
    while x < 30:
        shift -= dln(x)
        x += 1
    # Stirling series
    s = (x - D('0.5')) * dln(x) - x + D('0.5') * dln(2 * pi())
    z = 1 / x
    z2 = z * z
    coef = [D(1)/12, -D(1)/360, D(1)/1260, -D(1)/1680, D(1)/1188, -D(691)/360360, D(1)/156, -D(3617)/122400]
    t = z
    for c in coef:
        s += c * t
        t *= z2
    return s + shift

_pi = None
def pi():
    global _pi
    if _pi is None:
        getcontext().prec += 5
        # Machin
        def arctan_inv(n):
            x = D(1) / n; n2 = n * n; s = x; k = 1; term = x
            while True:
                term /= -n2
                k += 2
                d = term / k
                if abs(d) < D(10) ** -(getcontext().prec + 2): break
                s += d
            return s
        p = 4 * (4 * arctan_inv(5) - arctan_inv(239))
        getcontext().prec -= 5
        _pi = +p
    return _pi

def betacf(a, b, x):
    tiny = D(10) ** -40
    qab = a + b; qap = a + 1; qam = a - 1
    c = D(1); d = 1 - qab * x / qap
    if abs(d) < tiny: d = tiny
    d = 1 / d; h = d
    for m in range(1, 100000):
        m2 = 2 * m
        aa = m * (b - m) * x / ((qam + m2) * (a + m2))
        d = 1 + aa * d
        if abs(d) < tiny: d = tiny
        c = 1 + aa / c
        if abs(c) < tiny: c = tiny
        d = 1 / d; h *= d * c
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2))
        d = 1 + aa * d
        if abs(d) < tiny: d = tiny
        c = 1 + aa / c
        if abs(c) < tiny: c = tiny
        d = 1 / d
        de = d * c
        h *= de
        if abs(de - 1) < D(10) ** -45: break
    return h

def ibeta(a, b, x):
    if x <= 0: return D(0)
    if x >= 1: return D(1)
    lbt = lgamma_dec(a + b) - lgamma_dec(a) - lgamma_dec(b) + a * dln(x) + b * dln(1 - x)
    bt = dexp(lbt)
    if x < (a + 1) / (a + b + 2):
        return bt * betacf(a, b, x) / a
    return 1 - bt * betacf(b, a, 1 - x) / b

def tcdf(t, v):
    v = D(v); t = D(t)
    x = v / (v + t * t)
    tail = ibeta(v / 2, D('0.5'), x) / 2
    return 1 - tail if t > 0 else tail

def tq(p, v):
    p = D(p)
    lo, hi = D(0), D(1)
    while tcdf(hi, v) < p: hi *= 2
    for _ in range(120):
        mid = (lo + hi) / 2
        if tcdf(mid, v) < p: lo = mid
        else: hi = mid
    return (lo + hi) / 2


LEVELS = ["0.8", "0.9", "0.95", "0.975", "0.99", "0.995", "0.999", "0.9995"]
DEGREES = [1, 2, 3, 4, 5, 7, 9, 10, 29, 99, 100, 998, 999, 1000, 1001, 9999, 100000, 10000000]


def sign_p(worse, better):
    from fractions import Fraction
    m = worse + better
    if worse == 0:
        return Fraction(1)
    return Fraction(sum(math.comb(m, k) for k in range(worse, m + 1)), 2 ** m)


def paired(differences, t):
    import statistics
    mean = statistics.mean(differences)
    se = statistics.stdev(differences) / math.sqrt(len(differences))
    return mean, se, mean - t * se, mean + t * se


def main():
    table = {}
    print("// Student's t quantiles: {p, df, t}")
    for p in LEVELS:
        for v in DEGREES:
            table[(p, v)] = tq(p, v)
            print("    {%s, %d, %.12f}," % (p, v, table[(p, v)]))
    print("// Sign test: {worse, better, p}")
    for w, b in [(5, 3), (15, 1), (0, 4), (3, 0), (30, 30), (31, 29), (40, 21), (1050, 950),
                 (600, 400), (5000, 5000), (4000, 6000)]:
        print("    {%d, %d, %.17g}," % (w, b, float(sign_p(w, b))))
    print("// Paired: mean, standard error, 95 % interval, one-sided 95 % upper bound")
    t975 = float(tq("0.975", 99))
    t95 = float(tq("0.95", 99))
    for worse, better in [(5, 3), (15, 1)]:
        d = [-1] * worse + [1] * better + [0] * (100 - worse - better)
        mean, se, low, high = paired(d, t975)
        print("    %d worse, %d better of 100: %.17g %.17g [%.17g, %.17g] %.17g" %
              (worse, better, mean, se, low, high, mean + t95 * se))


if __name__ == "__main__":
    main()
